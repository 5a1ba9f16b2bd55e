/*
 * Wraps the BSD socket calls for IPv4 so that each returns a pj2 status: 0 on success,
 * PJ2_EPENDING where a non-blocking call would block, or the errno of the failure. Address helpers
 * parse and format dotted-quad text with a port. sock_poll runs poll and maps its readiness back
 * onto the caller's items.
 */
#include "sdk/nat2/pj2/sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pj2 {

status_t sockaddr_in_init(sockaddr_in* addr, const char* text, uint16_t port) {
  if (!addr || !text) return PJ2_EINVAL;
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return PJ2_EINVAL;
  std::memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  addr->sin_port = htons(port);
  addr->sin_addr = a;
  return PJ2_SUCCESS;
}

status_t sockaddr_parse(sockaddr_in* addr, const char* text) {
  if (!addr || !text) return PJ2_EINVAL;
  const char* colon = std::strrchr(text, ':');
  if (!colon || colon == text || colon - text > 15 || colon[1] == '\0') return PJ2_EINVAL;
  char host[16] = {};
  std::memcpy(host, text, static_cast<size_t>(colon - text));
  char* end = nullptr;
  errno = 0;
  long port = std::strtol(colon + 1, &end, 10);
  if (errno != 0 || *end != '\0' || port < 0 || port > 65535 || colon[1] == '-' ||
      colon[1] == '+' || colon[1] == ' ')
    return PJ2_EINVAL;
  return sockaddr_in_init(addr, host, static_cast<uint16_t>(port));
}

const char* inet_ntop4(uint32_t addr_net, char* buf, size_t size) {
  if (!buf || size == 0) return "";
  in_addr a{};
  a.s_addr = addr_net;
  // On failure buf becomes an empty string, so callers can still print it.
  if (!inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(size))) buf[0] = '\0';
  return buf;
}

std::string sockaddr_text(const sockaddr_in& addr) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop4(addr.sin_addr.s_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(addr.sin_port));
}

status_t sock_socket(int type, sock_t* out) {
  if (!out) return PJ2_EINVAL;
  *out = INVALID_SOCK;
  // SOCK_CLOEXEC keeps the descriptor out of processes started with exec.
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return last_error();
  *out = s;
  return PJ2_SUCCESS;
}

status_t sock_close(sock_t sock) {
  // A negative descriptor is refused without calling close.
  if (sock < 0) return PJ2_EINVAL;
  return ::close(sock) == 0 ? PJ2_SUCCESS : last_error();
}

status_t sock_setsockopt_int(sock_t sock, int level, int name, int value) {
  return ::setsockopt(sock, level, name, &value, sizeof value) == 0 ? PJ2_SUCCESS : last_error();
}

status_t sock_set_nonblocking(sock_t sock) {
  int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return last_error();
  return PJ2_SUCCESS;
}

status_t sock_bind(sock_t sock, const sockaddr_in& addr) {
  return ::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? PJ2_SUCCESS
                                                                                  : last_error();
}

status_t sock_listen(sock_t sock, int backlog) {
  return ::listen(sock, backlog) == 0 ? PJ2_SUCCESS : last_error();
}

status_t sock_connect(sock_t sock, const sockaddr_in& addr) {
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
    return PJ2_SUCCESS;
  // On a non-blocking socket, EINPROGRESS means the connect goes on in the background;
  // sock_pending_error reads its outcome later.
  return errno == EINPROGRESS ? PJ2_EPENDING : last_error();
}

status_t sock_pending_error(sock_t sock) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_error();
  // Returns SO_ERROR itself: 0 after a successful connect, else the errno of the failure, which
  // fits the status scheme.
  return err;
}

status_t sock_getsockname(sock_t sock, sockaddr_in* addr) {
  if (!addr) return PJ2_EINVAL;
  socklen_t len = sizeof *addr;
  return ::getsockname(sock, reinterpret_cast<sockaddr*>(addr), &len) == 0 ? PJ2_SUCCESS
                                                                           : last_error();
}

status_t sock_accept(sock_t sock, sock_t* out, sockaddr_in* from) {
  if (!out) return PJ2_EINVAL;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Only close-on-exec is set on the new descriptor. On Linux an accepted socket does not inherit
  // O_NONBLOCK, so it is blocking.
  int s = ::accept4(sock, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  *out = s;
  if (s < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? PJ2_EPENDING : last_error();
  if (from) *from = a;
  return PJ2_SUCCESS;
}

status_t sock_send(sock_t sock, const void* data, size_t* len) {
  if (!len) return PJ2_EINVAL;
  // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE, which
  // by default ends the process.
  ssize_t n = ::send(sock, data, *len, MSG_NOSIGNAL);
  if (n < 0) {
    *len = 0;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? PJ2_EPENDING : last_error();
  }
  *len = static_cast<size_t>(n);
  return PJ2_SUCCESS;
}

status_t sock_recv(sock_t sock, void* buf, size_t* len) {
  if (!len) return PJ2_EINVAL;
  ssize_t n = ::recv(sock, buf, *len, 0);
  if (n < 0) {
    *len = 0;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? PJ2_EPENDING : last_error();
  }
  *len = static_cast<size_t>(n);
  return PJ2_SUCCESS;
}

status_t sock_poll(poll_item* items, size_t count, int timeout_ms, int* ready) {
  if (!ready || (count && !items)) return PJ2_EINVAL;
  *ready = 0;
  std::vector<pollfd> fds;
  std::vector<size_t> which;
  for (size_t i = 0; i < count; ++i) {
    items[i].readable = items[i].writable = false;
    // Items without a descriptor or without any interest are skipped. which records the item index
    // of each pollfd.
    if (items[i].sock < 0 || (!items[i].want_read && !items[i].want_write)) continue;
    short ev = 0;
    if (items[i].want_read) ev |= POLLIN;
    if (items[i].want_write) ev |= POLLOUT;
    fds.push_back(pollfd{items[i].sock, ev, 0});
    which.push_back(i);
  }
  // With no items, this just sleeps for timeout_ms.
  int n = ::poll(fds.data(), fds.size(), timeout_ms);
  if (n < 0) return last_error();
  for (size_t k = 0; k < fds.size(); ++k) {
    short r = fds[k].revents;
    if (!r) continue;
    poll_item& it = items[which[k]];
    // An error or a hang-up marks the item ready in each direction it wanted, so the caller's next
    // call reports the failure. POLLNVAL is not treated this way.
    bool fault = (r & (POLLERR | POLLHUP)) != 0;
    it.readable = it.want_read && ((r & POLLIN) || fault);
    it.writable = it.want_write && ((r & POLLOUT) || fault);
    // ready counts items, not directions: an item that is both readable and writable adds 1.
    if (it.readable || it.writable) ++*ready;
  }
  return PJ2_SUCCESS;
}

}  // namespace pj2
