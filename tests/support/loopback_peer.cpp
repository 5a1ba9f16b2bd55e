/*
 * A loopback TCP peer and port helpers. A tcp_peer holds at most one connection in conn_. accept,
 * connect and the destructor close any earlier connection first, and release_connection hands the
 * descriptor over instead. The listener lives apart in listen_, so one port can accept again and
 * again. Sends and receives loop over partial transfers and EINTR.
 */
#include "tests/support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qvtest {

namespace {
sockaddr_in loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// 0 when getsockname fails, which callers treat as failure.
unsigned short bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// Retries poll on EINTR with the full timeout again. False on timeout or error; a negative ms
// waits without limit.
bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// Resets fd to -1, so a repeated call does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

tcp_peer::~tcp_peer() {
  close_connection();
  close_fd(listen_);
}

// Binding port 0 lets the kernel choose, and the chosen port is read back. An earlier listener is
// closed first.
bool tcp_peer::listen() {
  close_fd(listen_);
  listen_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listen_ < 0) return false;
  sockaddr_in a = loopback(0);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
    return false;
  port_ = bound_port(listen_);
  return port_ != 0;
}

// Waits up to ms for a pending connection before accepting, so the accept call does not block.
bool tcp_peer::accept(int ms) {
  close_connection();
  if (listen_ < 0 || !wait_readable(listen_, ms)) return false;
  conn_ = ::accept(listen_, nullptr, nullptr);
  return conn_ >= 0;
}

bool tcp_peer::connect(unsigned short port) {
  close_connection();
  conn_ = socket(AF_INET, SOCK_STREAM, 0);
  if (conn_ < 0) return false;
  sockaddr_in a = loopback(port);
  if (::connect(conn_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close_fd(conn_);
    return false;
  }
  return true;
}

bool tcp_peer::send_all(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(conn_, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    // A zero return or a non-EINTR error gives false; bytes already sent remain sent.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool tcp_peer::send_bytewise(const void* data, size_t n) {
  int on = 1;
  // TCP_NODELAY stops the one-byte sends from being coalesced by Nagle's algorithm, so they can
  // leave as separate segments.
  setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const char* p = static_cast<const char*>(data);
  for (size_t i = 0; i < n; ++i) {
    if (!send_all(p + i, 1)) return false;
  }
  return true;
}

// One deadline covers every read. Returns the bytes got, which is fewer than n on timeout, end of
// stream or error.
size_t tcp_peer::recv_exact(void* data, size_t n, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    // The time left is recomputed on each pass, so later reads get only what remains of ms.
    if (left <= 0 || !wait_readable(conn_, static_cast<int>(left))) break;
    ssize_t r = ::recv(conn_, p + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// The string is shrunk to the count actually received.
std::string tcp_peer::recv_exact(size_t n, int ms) {
  std::string s(n, '\0');
  s.resize(recv_exact(s.data(), n, ms));
  return s;
}

// MSG_PEEK leaves any waiting data unread. True only when the next read would be end of stream;
// pending data gives false.
bool tcp_peer::wait_closed(int ms) {
  char c;
  if (!wait_readable(conn_, ms)) return false;
  return ::recv(conn_, &c, 1, MSG_PEEK) == 0;
}

void tcp_peer::shutdown_write() {
  if (conn_ >= 0) ::shutdown(conn_, SHUT_WR);
}

void tcp_peer::close_connection() { close_fd(conn_); }

// The caller now owns the descriptor; neither close_connection nor the destructor touches it.
int tcp_peer::release_connection() {
  int fd = conn_;
  conn_ = -1;
  return fd;
}

unsigned short tcp_peer::local_port() const { return conn_ >= 0 ? bound_port(conn_) : 0; }

// Binds a socket of the given type to a kernel-chosen loopback port and closes it at once. Returns
// that port number, or 0 on failure.
unsigned short free_port(int type) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in a = loopback(0);
  unsigned short port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = bound_port(fd);
  ::close(fd);
  return port;
}

// The socket stays bound but does not listen, keeping the port taken while this object lives. With
// shared, SO_REUSEADDR and SO_REUSEPORT let sockets with the same options bind the port too. port_
// stays 0 on failure.
held_port::held_port(bool shared) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (shared) {
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  }
  sockaddr_in a = loopback(0);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = bound_port(fd_);
}

held_port::~held_port() { close_fd(fd_); }

}  // namespace qvtest
