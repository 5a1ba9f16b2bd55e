#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/log.h"
#include "sdk/runtime/net/connector_impl.h"
#include "sdk/runtime/net/resolve.h"
#include "sdk/runtime/net/socket_impl.h"
#include "sdk/runtime/result_codes.h"

namespace bas {

void connector_t::connect(socket_r& s, const char* host, unsigned short port, callback_m* cb) {
  callback<void(int, socket_r)> done(cb);
  retained<socket_r> extra(s);
  if (s.empty()) {
    done(EBADF, socket_r());
    return;
  }

  addrinfo* list = nullptr;
  if (!host || getaddrinfo(host, nullptr, nullptr, &list) != 0) {
    done(static_cast<int>(BIO_ERR_RESOLVE), socket_r());
    return;
  }
  char v4[INET6_ADDRSTRLEN] = {};
  char v6[INET6_ADDRSTRLEN] = {};
  // The whole list is scanned: the last address of each family wins.
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      std::memset(v4, 0, sizeof v4);
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, v4, sizeof v4);
    } else if (a->ai_family == AF_INET6) {
      std::memset(v6, 0, sizeof v6);
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, v6, sizeof v6);
    }
  }
  freeaddrinfo(list);
  bio_log("++++++connect to server(ipv4:%s ipv6:%s)++++++\n", v4, v6);

  boost::system::error_code ec;
  boost::asio::ip::address addr = boost::asio::ip::make_address(v6[0] ? v6 : v4, ec);
  if (ec) addr = boost::asio::ip::address_v4::any();
  boost::asio::ip::tcp::endpoint peer(addr, port);

  auto* so = static_cast<socket_t*>(s.h);
  so->get_socket().async_connect(
      peer, boost::asio::bind_executor(
                asio_strand_of(get_strand()),
                [self = retained<connector_t*>(this), extra, done](const boost::system::error_code& e) {
                  self->i_handle_connect(e, extra, done);
                }));
}

void connector_t::i_handle_connect(const boost::system::error_code& ec,
                                   const retained<socket_r>& extra,
                                   const callback<void(int, socket_r)>& cb) {
  socket_r s = extra.get();
  if (!ec) {
    boost::system::error_code ignored;
    static_cast<socket_t*>(s.h)->get_socket().set_option(boost::asio::ip::tcp::no_delay(true),
                                                         ignored);
  }
  deliver_with_socket(cb, s, ec.value(), s);
}

int connector_t::connect_il(socket_r& s, const char* host, unsigned short port) {
  if (s.empty()) return EBADF;
  if (!host) return static_cast<int>(BIO_ERR_RESOLVE);
  boost::system::error_code ec;
  boost::asio::ip::address addr = boost::asio::ip::make_address(host, ec);
  if (ec || addr == boost::asio::ip::address(boost::asio::ip::address_v4::any())) {
    char text[INET6_ADDRSTRLEN];
    if (!net_lookup_ipv4(host, text, sizeof text)) return static_cast<int>(BIO_ERR_RESOLVE);
    addr = boost::asio::ip::make_address(text, ec);
    if (ec) return ec.value();
  }
  static_cast<socket_t*>(s.h)->get_socket().connect(boost::asio::ip::tcp::endpoint(addr, port), ec);
  return ec.value();
}

}  // namespace bas
