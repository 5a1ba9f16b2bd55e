// IPv4 socket helpers of the event-loop layer: thin, status-returning
// wrappers of the system calls, and a readiness wait on poll() (never
// select(), whose descriptor limit the traversal can pass).
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/nat2/pj2/os.h"
#include "sdk/nat2/pj2/pj2_status.h"

namespace pj2 {

using sock_t = int;
constexpr sock_t INVALID_SOCK = -1;

// Dotted IPv4 text only (no names). PJ2_EINVAL for anything else.
status_t sockaddr_in_init(sockaddr_in* addr, const char* text, uint16_t port);
// "a.b.c.d:port".
status_t sockaddr_parse(sockaddr_in* addr, const char* text);
// Dotted text of an address in network byte order (at least 16 bytes).
const char* inet_ntop4(uint32_t addr_net, char* buf, size_t size);
std::string sockaddr_text(const sockaddr_in& addr);  // "a.b.c.d:port"

// A new close-on-exec IPv4 socket of `type` (SOCK_STREAM, SOCK_DGRAM).
status_t sock_socket(int type, sock_t* out);
status_t sock_close(sock_t sock);
status_t sock_setsockopt_int(sock_t sock, int level, int name, int value);
status_t sock_set_nonblocking(sock_t sock);
status_t sock_bind(sock_t sock, const sockaddr_in& addr);
status_t sock_listen(sock_t sock, int backlog);
// PJ2_EPENDING while a non-blocking connect is in progress.
status_t sock_connect(sock_t sock, const sockaddr_in& addr);
// The pending error of the socket (SO_ERROR) as a status, 0 when none.
status_t sock_pending_error(sock_t sock);
status_t sock_getsockname(sock_t sock, sockaddr_in* addr);
// *out is INVALID_SOCK and the status PJ2_EPENDING when nothing waits.
status_t sock_accept(sock_t sock, sock_t* out, sockaddr_in* from);
// *len: bytes to send in, bytes sent out.
status_t sock_send(sock_t sock, const void* data, size_t* len);
// *len: room in, bytes received out (0 at end of stream).
status_t sock_recv(sock_t sock, void* buf, size_t* len);

// One socket of a readiness wait. A failed connect counts as writable and
// a reset connection as readable, as select() would report them.
struct poll_item {
  sock_t sock = INVALID_SOCK;
  bool want_read = false;
  bool want_write = false;
  bool readable = false;
  bool writable = false;
};

// Waits up to timeout_ms (negative: without limit) for any item to be
// ready. *ready: number of ready items, 0 on time-out. Items with an
// invalid socket are left out.
status_t sock_poll(poll_item* items, size_t count, int timeout_ms, int* ready);

}  // namespace pj2
