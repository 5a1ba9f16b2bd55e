#include <netinet/in.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <cerrno>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/log.h"
#include "sdk/runtime/net/resolve.h"
#include "sdk/runtime/net/udp_socket_impl.h"
#include "sdk/runtime/result_codes.h"

namespace bas {

namespace {
using boost::asio::ip::address;
using boost::asio::ip::address_v4;

// Local and group texts that are not numeric addresses (such as
// "localhost") stand for the unspecified address.
address parse_or_any(const char* text) {
  if (!text) return address_v4::any();
  boost::system::error_code ec;
  address a = boost::asio::ip::make_address(text, ec);
  return ec ? address(address_v4::any()) : a;
}

bool is_unspecified_v4(const address& a) { return a.is_v4() && a.to_v4() == address_v4::any(); }
}  // namespace

udp_socket_t::~udp_socket_t() { delete sock; }

void udp_socket_t::i_dispose() {
  if (!sock) return;
  boost::system::error_code ec;
  if (sock->is_open()) sock->close(ec);
  delete sock;
  sock = nullptr;
}

bool udp_socket_t::i_open_bound(const endpoint& local, const char* what) {
  i_dispose();
  auto* s = new udp_socket(io_service_of(this));
  boost::system::error_code ec;
  s->open(local.protocol(), ec);
  if (!ec) s->bind(local, ec);
  if (ec) {
    if (what) {
      bio_log("udp socket: %s %s:%u failed: %s\n", what, local.address().to_string().c_str(),
              static_cast<unsigned>(local.port()), ec.message().c_str());
    }
    delete s;
    return false;
  }
  sock = s;
  return true;
}

bool udp_socket_t::open_udp(const char* local, unsigned short port) {
  if (!i_open_bound(endpoint(parse_or_any(local), port), "open")) return false;
  boost::system::error_code ec;
  sock->set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec) bio_log("udp socket: address reuse failed: %s\n", ec.message().c_str());
  return true;
}

bool udp_socket_t::set_broadcast(const char* local, unsigned port) {
  if (!i_open_bound(endpoint(parse_or_any(local), static_cast<unsigned short>(port)), nullptr))
    return false;
  boost::system::error_code ec;
  sock->set_option(boost::asio::socket_base::broadcast(true), ec);
  return !ec;
}

bool udp_socket_t::join_multicast(const char* local, unsigned short port, const char* group) {
  if (!i_open_bound(endpoint(parse_or_any(local), port), nullptr)) return false;
  boost::system::error_code ec;
  sock->set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec) return false;
  sock->set_option(boost::asio::ip::multicast::join_group(parse_or_any(group)), ec);
  return !ec;
}

bool udp_socket_t::leave_multicast(const char* group) {
  if (!sock) return false;
  boost::system::error_code ec;
  sock->set_option(boost::asio::ip::multicast::leave_group(parse_or_any(group)), ec);
  return !ec;
}

void udp_socket_t::close_udp() {
  if (!sock) return;
  boost::system::error_code ec;
  sock->close(ec);
}

void udp_socket_t::i_send_failed(callback_m* cb, int err, bool use_hook) {
  if (cb)
    callback<void(unsigned, unsigned)>::adopt(cb)(static_cast<unsigned>(err), 0u);
  else if (use_hook)
    send_hook(err, 0);
}

void udp_socket_t::send_to(const char* host, unsigned short port, const void* data,
                           unsigned length, callback_m* cb) {
  if (cb) callback_m_retain(cb);
  boost::system::error_code ec;
  address to = host ? boost::asio::ip::make_address(host, ec) : address();
  if (!host || ec || is_unspecified_v4(to)) {
    // A name, or 0.0.0.0: looked up once. A lookup that gives the
    // unspecified address back is no destination either.
    char text[INET6_ADDRSTRLEN];
    bool found = net_lookup_ipv4(host, text, sizeof text);
    if (found) to = boost::asio::ip::make_address(text, ec);
    if (!found || ec || is_unspecified_v4(to)) {
      i_send_failed(cb, static_cast<int>(BIO_ERR_RESOLVE), false);
      return;
    }
  }
  if (!sock || !sock->is_open()) {
    i_send_failed(cb, BIO_ERR_NOT_OPEN, true);
    return;
  }
  sock->async_send_to(
      boost::asio::buffer(data, length), endpoint(to, port),
      boost::asio::bind_executor(asio_strand_of(get_strand()),
                                 [self = retained<udp_socket_t*>(this), cb](
                                     const boost::system::error_code& e, size_t n) {
                                   self->i_on_sended(cb, e, n);
                                 }));
}

void udp_socket_t::i_on_sended(callback_m* cb, const boost::system::error_code& ec, size_t bytes) {
  int err = ec.value();
  if (cb)
    callback<void(unsigned, unsigned)>::adopt(cb)(static_cast<unsigned>(err),
                                                   static_cast<unsigned>(bytes));
  else
    send_hook(err, static_cast<int>(bytes));
}

void udp_socket_t::recv_from(void* data, unsigned length, callback_m* cb) {
  auto* sender = new endpoint(address_v4::any(), 0);
  if (cb) callback_m_retain(cb);
  get_strand();
  if (!sock) {
    // Nothing to receive on: the completion reports a closed socket.
    post_member(&udp_socket_t::i_on_recved, sender, cb,
                boost::system::error_code(EBADF, boost::system::system_category()), size_t{0});
    return;
  }
  sock->async_receive_from(
      boost::asio::buffer(data, length), *sender,
      boost::asio::bind_executor(asio_strand_of(get_strand()),
                                 [self = retained<udp_socket_t*>(this), sender, cb](
                                     const boost::system::error_code& e, size_t n) {
                                   self->i_on_recved(sender, cb, e, n);
                                 }));
}

void udp_socket_t::i_on_recved(endpoint* sender, callback_m* cb,
                               const boost::system::error_code& ec, size_t bytes) {
  boost::system::error_code ignored;
  std::string from = sender->address().to_string(ignored);
  delete sender;
  int err = ec.value();
  if (cb) {
    // The text belongs to whoever receives it; a cleared callback gets none.
    auto c = callback<void(char*, int, unsigned)>::adopt(cb);
    if (!c.empty()) c(mem_strdup(from.c_str()), err, static_cast<unsigned>(bytes));
  } else if (!recv_hook.empty()) {
    recv_hook(mem_strdup(from.c_str()), err, static_cast<int>(bytes));
  }
}

}  // namespace bas
