#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/log.h"
#include "sdk/runtime/net/connector_impl.h"
#include "sdk/runtime/net/resolve.h"
#include "sdk/runtime/net/socket_impl.h"
#include "sdk/runtime/result_codes.h"

namespace bas {

namespace {
using boost::asio::ip::address;
using boost::asio::ip::tcp;

// The numeric texts of the addresses a host stands for: the last of each
// family wins.
struct address_texts_t {
  char v4[INET6_ADDRSTRLEN] = {};
  char v6[INET6_ADDRSTRLEN] = {};

  void add(const address& a) {
    boost::system::error_code ec;
    // Through the bare bytes: the text carries no scope, as inet_ntop's.
    std::string text = a.is_v6() ? boost::asio::ip::address_v6(a.to_v6().to_bytes()).to_string(ec)
                                 : a.to_string(ec);
    if (ec) return;
    char* into = a.is_v6() ? v6 : v4;
    std::memset(into, 0, INET6_ADDRSTRLEN);
    std::strncpy(into, text.c_str(), INET6_ADDRSTRLEN - 1);
  }

  // IPv6 before IPv4. An unspecified address is no destination: it would
  // reach whatever listens on this machine.
  bool choose(address* out) const {
    boost::system::error_code ec;
    address a = boost::asio::ip::make_address(v6[0] ? v6 : v4, ec);
    if (ec || a.is_unspecified()) return false;
    *out = a;
    return true;
  }
};

// Picks one of the addresses found, logs them and starts the connect.
void connect_chosen(connector_t* self, const address_texts_t& texts, unsigned short port,
                    uint64_t closes, const retained<socket_r>& extra,
                    const callback<void(int, socket_r)>& cb) {
  address addr;
  if (!texts.choose(&addr)) {
    cb(static_cast<int>(BIO_ERR_RESOLVE), socket_r());
    return;
  }
  bio_log("++++++connect to server(ipv4:%s ipv6:%s)++++++\n", texts.v4, texts.v6);
  socket_r s = extra.get();
  retained<strand_r> strand = self->hold_strand();
  bool started = static_cast<socket_t*>(s.h)->start_connect(
      tcp::endpoint(addr, port), closes,
      boost::asio::bind_executor(
          asio_strand_of(strand.get()),
          [keep = retained<connector_t*>(self), extra, cb](const boost::system::error_code& e) {
            keep->i_handle_connect(e, extra, cb);
          }));
  if (!started) deliver_with_socket(cb, s, static_cast<int>(BIO_ERR_ABORTED), s);
}
}  // namespace

void connector_t::connect(socket_r& s, const char* host, unsigned short port, callback_m* cb) {
  callback<void(int, socket_r)> done(cb);
  if (s.empty()) {
    done(EBADF, socket_r());
    return;
  }
  if (!host || !*host) {
    done(static_cast<int>(BIO_ERR_RESOLVE), socket_r());
    return;
  }
  retained<socket_r> extra(s);
  const uint64_t closes = static_cast<socket_t*>(s.h)->close_count();

  boost::system::error_code ec;
  address numeric = boost::asio::ip::make_address(host, ec);
  if (!ec) {
    // A numeric text needs no lookup; it takes the same choice as a
    // lookup's answer of one address.
    address_texts_t texts;
    texts.add(numeric);
    connect_chosen(this, texts, port, closes, extra, done);
    return;
  }

  // A name is looked up by the resolver's own thread: a slow answer holds
  // up no SDK worker, and the caller's deadline (closing the socket) still
  // ends the attempt. The answer is handled on the connector's strand.
  auto resolver = std::make_shared<tcp::resolver>(io_service_of(this));
  retained<strand_r> strand = hold_strand();
  resolver->async_resolve(
      host, "",
      boost::asio::bind_executor(
          asio_strand_of(strand.get()),
          [self = retained<connector_t*>(this), resolver, port, closes, extra, done](
              const boost::system::error_code& e, tcp::resolver::results_type results) {
            self->i_handle_resolve(e, results, port, closes, extra, done);
          }));
}

void connector_t::i_handle_resolve(const boost::system::error_code& ec,
                                   const tcp::resolver::results_type& results, unsigned short port,
                                   uint64_t closes, const retained<socket_r>& extra,
                                   const callback<void(int, socket_r)>& cb) {
  socket_r s = extra.get();
  if (static_cast<socket_t*>(s.h)->close_count() != closes) {
    deliver_with_socket(cb, s, static_cast<int>(BIO_ERR_ABORTED), s);
    return;
  }
  if (ec || results.empty()) {
    cb(static_cast<int>(BIO_ERR_RESOLVE), socket_r());
    return;
  }
  address_texts_t texts;
  for (const auto& entry : results) texts.add(entry.endpoint().address());
  connect_chosen(this, texts, port, closes, extra, cb);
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
  address addr = boost::asio::ip::make_address(host, ec);
  if (ec || addr == address(boost::asio::ip::address_v4::any())) {
    char text[INET6_ADDRSTRLEN];
    if (!net_lookup_ipv4(host, text, sizeof text)) return static_cast<int>(BIO_ERR_RESOLVE);
    addr = boost::asio::ip::make_address(text, ec);
    if (ec) return ec.value();
  }
  // Never the unspecified address: it would reach a local listener.
  if (addr.is_unspecified()) return static_cast<int>(BIO_ERR_RESOLVE);
  static_cast<socket_t*>(s.h)->get_socket().connect(tcp::endpoint(addr, port), ec);
  return ec.value();
}

}  // namespace bas
