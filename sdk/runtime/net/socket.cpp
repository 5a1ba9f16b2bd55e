/*
 * Implements the TCP socket object on Boost.Asio. The object holds a transport socket that is
 * created on first use, offers blocking transfers on the calling thread, and offers asynchronous
 * ones whose completions are bound to the object's strand. Each asynchronous start retains its
 * callback, and its buffer if there is one. The completion step passes the callback to i_complete,
 * which reports (error, bytes) to that callback or to the matching hook, and also to the error
 * hook on failure. close_lock_ orders close_socket against peer_ended and start_connect, and
 * counts the closes.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/net/socket_impl.h"
#include "sdk/runtime/result_codes.h"

namespace bas {

namespace {
// One (pointer, length) entry per span of the buffer, in chain order.
template <class Entry>
std::vector<Entry> buffer_entries(buffer* b) {
  std::vector<Entry> entries;
  buffer_reader_t r(b, 0);
  // Walks the chain from offset 0, advancing by each span just taken; get_span yields a null
  // pointer past the last span, which ends the loop. A buffer without spans gives an empty list.
  for (;;) {
    char* p = nullptr;
    int n = 0;
    r.get_span(&p, &n);
    if (!p) break;
    entries.emplace_back(p, static_cast<size_t>(n));
    r.advance(n);
  }
  return entries;
}
}  // namespace

socket_t::~socket_t() { delete sock; }

socket_t::tcp_socket& socket_t::get_socket() {
  if (!sock) {
    // The strand is obtained before the transport socket exists. The new socket is unopened, so a
    // transfer on it fails with a bad-descriptor error until a connect or attach opens it.
    get_strand();
    sock = new tcp_socket(io_service_of(this));
  }
  return *sock;
}

int socket_t::attach_socket(int fd) {
  // Refuses whenever a wrapper exists, including an unopened one from get_socket or one that
  // close_socket closed, because sock is never reset.
  if (sock) return BIO_ERR_ALREADY_ATTACHED;
  int on = 1;
  ioctl(fd, FIONBIO, &on);
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // The family passed to assign follows the descriptor's local address: IPv6 only when getsockname
  // succeeds and reports AF_INET6, and IPv4 otherwise.
  bool v6 = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            local.ss_family == AF_INET6;
  get_strand();
  auto* s = new tcp_socket(io_service_of(this));
  boost::system::error_code ec;
  s->assign(v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), fd, ec);
  // On failure the wrapper is deleted and sock stays null; the descriptor was not taken, so it
  // remains the caller's.
  if (ec) {
    delete s;
    return ec.value();
  }
  sock = s;
  return 0;
}

void socket_t::close_socket() {
  std::lock_guard<std::mutex> g(close_lock_);
  // Counted even without a transport socket, so start_connect refuses any connect whose count was
  // read before this call.
  ++closes_;
  if (!sock) return;
  boost::system::error_code ec;
  // Pending transfers are cancelled before the shutdown: a shutdown alone
  // could let a waiting receive finish as an end of stream instead.
  sock->cancel(ec);
  // Errors are ignored. The wrapper is only closed, not freed, so later calls see a closed socket
  // rather than none.
  sock->shutdown(tcp_socket::shutdown_both, ec);
  sock->close(ec);
}

void socket_t::get_peer_addr(char* text, size_t capacity, unsigned short* port) {
  boost::asio::ip::tcp::endpoint peer;
  boost::system::error_code ec;
  if (sock) peer = sock->remote_endpoint(ec);
  if (ec) peer = boost::asio::ip::tcp::endpoint();
  if (port) *port = peer.port();
  if (!text || capacity == 0) return;
  std::string s = peer.address().to_string(ec);
  size_t n = s.size() < capacity ? s.size() : capacity - 1;
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
}

bool socket_t::peer_ended() {
  // Under the close lock: a close on another thread never frees the
  // descriptor under the look.
  std::lock_guard<std::mutex> g(close_lock_);
  if (!sock || !sock->is_open()) return true;
  char c = 0;
  for (;;) {
    // Peeks one byte without blocking; EINTR is retried. An orderly end (0), a waiting byte, or
    // any error other than would-block all answer true.
    ssize_t n = ::recv(sock->native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Nothing waiting and no error: still open and idle.
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

void socket_t::set_no_delay(bool on) {
  if (!sock) return;
  boost::system::error_code ec;
  sock->set_option(boost::asio::ip::tcp::no_delay(on), ec);
}

int socket_t::set_send_buffer_size(unsigned size) {
  // Returns EBADF without a socket; otherwise the option's error value, which is 0 on success.
  if (!sock) return EBADF;
  boost::system::error_code ec;
  sock->set_option(boost::asio::socket_base::send_buffer_size(static_cast<int>(size)), ec);
  return ec.value();
}

int socket_t::set_send_low_watermark(unsigned size) {
  // Linux does not let SO_SNDLOWAT be changed: the caller gets ENOPROTOOPT.
  if (!sock) return EBADF;
  boost::system::error_code ec;
  sock->set_option(boost::asio::socket_base::send_low_watermark(static_cast<int>(size)), ec);
  return ec.value();
}

size_t socket_t::write(const void* data, unsigned length) {
  if (!sock) return 0;
  boost::system::error_code ec;
  // Blocks until length bytes are written or an error stops it. The error is dropped, and the
  // count written before it is returned.
  return boost::asio::write(*sock, boost::asio::buffer(data, length), ec);
}

unsigned socket_t::write_buffer(buffer* b) {
  if (!sock) return 0;
  boost::system::error_code ec;
  return static_cast<unsigned>(
      boost::asio::write(*sock, buffer_entries<boost::asio::const_buffer>(b), ec));
}

size_t socket_t::read(void* data, unsigned length) {
  if (!sock) return 0;
  boost::system::error_code ec;
  return boost::asio::read(*sock, boost::asio::buffer(data, length), ec);
}

unsigned socket_t::read_buffer(buffer* b) {
  if (!sock) return 0;
  boost::system::error_code ec;
  return static_cast<unsigned>(
      boost::asio::read(*sock, buffer_entries<boost::asio::mutable_buffer>(b), ec));
}

// Returns after the first read that delivers anything; the result is 0 on error, at end of stream,
// or for a zero length.
size_t socket_t::read_some(void* data, unsigned length) {
  if (!sock) return 0;
  boost::system::error_code ec;
  return sock->read_some(boost::asio::buffer(data, length), ec);
}

template <class F>
auto socket_t::on_strand(F step) {
  // Held while the executor is copied: a close running on the strand may
  // drop the socket's own reference meanwhile.
  retained<strand_r> s = hold_strand();
  return boost::asio::bind_executor(
      asio_strand_of(s.get()),
      [self = retained<socket_t*>(this), step](const boost::system::error_code& ec, size_t n) {
        step(self.get(), ec, n);
      });
}

void socket_t::send(const void* data, unsigned length, callback_m* cb) {
  // This is the reference the completion step adopts. get_socket creates an unopened socket if
  // there is none.
  if (cb) callback_m_retain(cb);
  boost::asio::async_write(get_socket(), boost::asio::buffer(data, length),
                           on_strand([cb](socket_t* s, const boost::system::error_code& ec,
                                          size_t n) { s->i_on_sended(cb, ec, n); }));
}

void socket_t::send_buffer(buffer* b, callback_m* cb) {
  if (cb) callback_m_retain(cb);
  // Stays retained until i_on_buffer_sended releases it after the completion, so the spans remain
  // valid while the write is pending.
  buffer::retain(b);
  boost::asio::async_write(get_socket(), buffer_entries<boost::asio::const_buffer>(b),
                           on_strand([cb, b](socket_t* s, const boost::system::error_code& ec,
                                             size_t n) { s->i_on_buffer_sended(cb, b, ec, n); }));
}

void socket_t::recv(void* data, unsigned length, callback_m* cb) {
  if (cb) callback_m_retain(cb);
  boost::asio::async_read(get_socket(), boost::asio::buffer(data, length),
                          on_strand([cb](socket_t* s, const boost::system::error_code& ec,
                                         size_t n) { s->i_on_recved(cb, ec, n); }));
}

void socket_t::recv_some(void* data, unsigned length, callback_m* cb) {
  if (cb) callback_m_retain(cb);
  get_socket().async_read_some(boost::asio::buffer(data, length),
                               on_strand([cb](socket_t* s, const boost::system::error_code& ec,
                                              size_t n) { s->i_on_recved(cb, ec, n); }));
}

void socket_t::i_complete(callback_m* cb, const callback<void(int, int)>& hook,
                          const boost::system::error_code& ec, size_t bytes) {
  // The callback's own call gets the values as unsigned and the hook gets them as int. The error
  // hook runs after either, and only for a nonzero value.
  int err = ec.value();
  if (cb) {
    callback<void(unsigned, unsigned)>::adopt(cb)(static_cast<unsigned>(err),
                                                  static_cast<unsigned>(bytes));
  } else {
    hook(err, static_cast<int>(bytes));
  }
  if (err != 0) error_hook(err);
}

void socket_t::i_on_sended(callback_m* cb, const boost::system::error_code& ec, size_t bytes) {
  i_complete(cb, send_hook, ec, bytes);
}

void socket_t::i_on_buffer_sended(callback_m* cb, buffer* b, const boost::system::error_code& ec,
                                  size_t bytes) {
  i_complete(cb, send_hook, ec, bytes);
  buffer::release(b);
}

void socket_t::i_on_recved(callback_m* cb, const boost::system::error_code& ec, size_t bytes) {
  i_complete(cb, recv_hook, ec, bytes);
}

}  // namespace bas

int _jsocket_set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags == -1) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int set_reuse_port(int fd, int value) {
  return setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &value, sizeof value);
}

int set_tcp_no_delay(int fd, int value) {
  // Only exactly 1 turns the option on; 2 or -1 turn it off.
  int on = value == 1 ? 1 : 0;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
