/*
 * Implements the UDP socket object on Boost.Asio. open_udp, set_broadcast and join_multicast each
 * replace the socket through i_open_bound, under sock_lock_. send_to either sends to a numeric
 * address at once or resolves a name asynchronously and continues on the strand. Both paths end in
 * i_send_resolved, which checks for an open socket under the lock. A receive fills a sender
 * endpoint on the heap; i_on_recved turns it into text that deliver_text hands to the callback or
 * hook.
 */
#include <netinet/in.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <cerrno>
#include <memory>
#include <mutex>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/log.h"
#include "sdk/runtime/mem_text.h"
#include "sdk/runtime/net/udp_socket_impl.h"
#include "sdk/runtime/result_codes.h"

namespace bas {

namespace {
using boost::asio::ip::address;
using boost::asio::ip::address_v4;

// Local and group texts that are not numeric addresses (such as
// "localhost") stand for the unspecified address.
address parse_or_any(const char* text) {
  // A null text gives 0.0.0.0. "::1" parses as the IPv6 loopback; "localhost" does not parse, so
  // it also gives 0.0.0.0.
  if (!text) return address_v4::any();
  boost::system::error_code ec;
  address a = boost::asio::ip::make_address(text, ec);
  return ec ? address(address_v4::any()) : a;
}

// Hands cb a sender text it then owns. When the call is queued on the
// callback's strand, the queued call holds the text, so a call that never
// reaches a receiver (its callback cleared meanwhile) frees it instead of
// losing it.
template <class... A, class... V>
void deliver_text(const callback<void(char*, A...)>& cb, mem_text text, V... values) {
  strand_r s = cb.get_strand();
  // Without a strand the call runs inline, and an empty callback leaves the text to mem_text to
  // free.
  if (s.empty()) {
    if (!cb.empty()) cb.i_call(text.detach(), values...);
    return;
  }
  // The text moves into one shared holder. The queued call detaches it when it runs; otherwise the
  // holder's last release frees it.
  callback<void()> queued([cb, t = std::make_shared<mem_text>(std::move(text)), values...] {
    if (!cb.empty()) cb.i_call(t->detach(), values...);
  });
  s.post(queued.get());
}
}  // namespace

udp_socket_t::~udp_socket_t() { delete sock; }

void udp_socket_t::i_dispose() {
  // Runs with sock_lock_ held by i_open_bound; afterwards sock is null.
  if (!sock) return;
  boost::system::error_code ec;
  if (sock->is_open()) sock->close(ec);
  delete sock;
  sock = nullptr;
}

bool udp_socket_t::i_open_bound(const endpoint& local, const char* what, bool reuse) {
  // Caller holds sock_lock_.
  i_dispose();
  auto* s = new udp_socket(io_service_of(this));
  boost::system::error_code ec;
  s->open(local.protocol(), ec);
  // Address reuse counts only when set before the bind: a socket of a
  // closed search that is still going away then does not hold the port.
  if (!ec && reuse) s->set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) s->bind(local, ec);
  // Any failure in open, reuse or bind lands here, and sock stays null. Only a call that passes
  // what is logged, so open_udp logs its failures while set_broadcast and join_multicast fail
  // silently.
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
  std::lock_guard<std::mutex> g(sock_lock_);
  return i_open_bound(endpoint(parse_or_any(local), port), "open", true);
}

bool udp_socket_t::set_broadcast(const char* local, unsigned port) {
  std::lock_guard<std::mutex> g(sock_lock_);
  // Binds without address reuse. The port is narrowed to 16 bits, so 70000 becomes 4464. A failing
  // broadcast option returns false but keeps the bound socket.
  if (!i_open_bound(endpoint(parse_or_any(local), static_cast<unsigned short>(port)), nullptr))
    return false;
  boost::system::error_code ec;
  sock->set_option(boost::asio::socket_base::broadcast(true), ec);
  return !ec;
}

bool udp_socket_t::join_multicast(const char* local, unsigned short port, const char* group) {
  std::lock_guard<std::mutex> g(sock_lock_);
  if (!i_open_bound(endpoint(parse_or_any(local), port), nullptr, true)) return false;
  boost::system::error_code ec;
  sock->set_option(boost::asio::ip::multicast::join_group(parse_or_any(group)), ec);
  return !ec;
}

bool udp_socket_t::leave_multicast(const char* group) {
  std::lock_guard<std::mutex> g(sock_lock_);
  if (!sock) return false;
  boost::system::error_code ec;
  sock->set_option(boost::asio::ip::multicast::leave_group(parse_or_any(group)), ec);
  return !ec;
}

void udp_socket_t::close_udp() {
  std::lock_guard<std::mutex> g(sock_lock_);
  // The socket is closed but kept, so a later recv_from starts on the closed socket instead of
  // taking the no-socket path.
  if (!sock) return;
  boost::system::error_code ec;
  sock->close(ec);
}

void udp_socket_t::i_send_failed(callback_m* cb, int err, bool use_hook) {
  // Bytes are reported as 0. Resolve failures pass use_hook false, so one without a callback is
  // dropped; a send on a socket that is not open also reaches the send hook.
  if (cb)
    callback<void(unsigned, unsigned)>::adopt(cb)(static_cast<unsigned>(err), 0u);
  else if (use_hook)
    send_hook(err, 0);
}

void udp_socket_t::send_to(const char* host, unsigned short port, const void* data, unsigned length,
                           callback_m* cb) {
  // Taken before any early return, because every path below ends in i_send_failed or i_on_sended,
  // and both adopt this reference.
  if (cb) callback_m_retain(cb);
  if (!host || !*host) {
    i_send_failed(cb, static_cast<int>(BIO_ERR_RESOLVE), false);
    return;
  }
  boost::system::error_code ec;
  address to = boost::asio::ip::make_address(host, ec);
  if (!ec) {
    i_send_resolved(to, port, data, length, cb);
    return;
  }
  // A name is looked up by the resolver's own thread, so a slow answer
  // holds up no SDK worker; the send starts from the object's strand.
  auto resolver = std::make_shared<boost::asio::ip::udp::resolver>(io_service_of(this));
  retained<strand_r> strand = hold_strand();
  // Asks for IPv4 results with an empty service. The port comes from the caller, and only the
  // first result is used.
  resolver->async_resolve(boost::asio::ip::udp::v4(), host, "",
                          boost::asio::bind_executor(
                              asio_strand_of(strand.get()),
                              [self = retained<udp_socket_t*>(this), resolver, port, data, length,
                               cb](const boost::system::error_code& e,
                                   boost::asio::ip::udp::resolver::results_type results) {
                                if (e || results.empty()) {
                                  self->i_send_failed(cb, static_cast<int>(BIO_ERR_RESOLVE), false);
                                  return;
                                }
                                self->i_send_resolved(results.begin()->endpoint().address(), port,
                                                      data, length, cb);
                              }));
}

void udp_socket_t::i_send_resolved(const address& to, unsigned short port, const void* data,
                                   unsigned length, callback_m* cb) {
  // The unspecified address is no destination: it would reach this machine.
  if (to.is_unspecified()) {
    i_send_failed(cb, static_cast<int>(BIO_ERR_RESOLVE), false);
    return;
  }
  retained<strand_r> strand = hold_strand();
  {
    // The check and the start of the send happen under the lock, so a close or reopen on another
    // thread cannot swap sock between them.
    std::lock_guard<std::mutex> g(sock_lock_);
    if (sock && sock->is_open()) {
      sock->async_send_to(
          boost::asio::buffer(data, length), endpoint(to, port),
          boost::asio::bind_executor(
              asio_strand_of(strand.get()),
              [self = retained<udp_socket_t*>(this), cb](
                  const boost::system::error_code& e, size_t n) { self->i_on_sended(cb, e, n); }));
      return;
    }
  }
  // Reached after the lock is released, for a socket that is missing or closed.
  i_send_failed(cb, BIO_ERR_NOT_OPEN, true);
}

void udp_socket_t::i_on_sended(callback_m* cb, const boost::system::error_code& ec, size_t bytes) {
  int err = ec.value();
  // There is no error hook here: a failure goes only to the callback or the send hook.
  if (cb)
    callback<void(unsigned, unsigned)>::adopt(cb)(static_cast<unsigned>(err),
                                                  static_cast<unsigned>(bytes));
  else
    send_hook(err, static_cast<int>(bytes));
}

void udp_socket_t::recv_from(void* data, unsigned length, callback_m* cb) {
  auto* sender = new endpoint(address_v4::any(), 0);
  if (cb) callback_m_retain(cb);
  retained<strand_r> strand = hold_strand();
  {
    std::lock_guard<std::mutex> g(sock_lock_);
    // Only a null sock takes the path below; a closed socket still starts the receive, which then
    // fails.
    if (sock) {
      sock->async_receive_from(
          boost::asio::buffer(data, length), *sender,
          boost::asio::bind_executor(asio_strand_of(strand.get()),
                                     [self = retained<udp_socket_t*>(this), sender, cb](
                                         const boost::system::error_code& e, size_t n) {
                                       self->i_on_recved(sender, cb, e, n);
                                     }));
      return;
    }
  }
  // Nothing to receive on: the completion reports a closed socket.
  post_member(&udp_socket_t::i_on_recved, sender, cb,
              boost::system::error_code(EBADF, boost::system::system_category()), size_t{0});
}

void udp_socket_t::i_on_recved(endpoint* sender, callback_m* cb,
                               const boost::system::error_code& ec, size_t bytes) {
  boost::system::error_code ignored;
  // Read before sender is deleted. The callback gets bytes as unsigned and the hook gets them as
  // int.
  std::string from = sender->address().to_string(ignored);
  delete sender;
  int err = ec.value();
  // The text belongs to whoever receives it; a cleared callback gets none.
  if (cb) {
    auto c = callback<void(char*, int, unsigned)>::adopt(cb);
    if (!c.empty())
      deliver_text(c, mem_text(mem_strdup(from.c_str())), err, static_cast<unsigned>(bytes));
  } else if (!recv_hook.empty()) {
    deliver_text(recv_hook, mem_text(mem_strdup(from.c_str())), err, static_cast<int>(bytes));
  }
}

}  // namespace bas
