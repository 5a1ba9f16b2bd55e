// The traversal engine: once the control link knows the device's
// transports, one attempt on a thread of its own listens on the link's old
// local port and, from that same port, connects to the device's public
// address at one or three predicted ports, plus the device's UPnP mapping
// when it has one. The first socket to connect within the window wins and
// is reported to the traversal client with status 0; the rest are closed.
//
// The attempt copies what it needs at creation (the peer's transports and
// the link's serial number), so it never reads the link while the link's
// deadline may end it; it reaches the link only through connecter_report
// and connecter_unhold, which serialise with that deadline.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#include "sdk/nat2/connecter.h"
#include "sdk/nat2/pj2/pool.h"
#include "sdk/nat2/pj2/sock.h"
#include "sdk/nat2/xstun_client.h"
#include "sdk/nat2/xstun_msg.h"

constexpr int NAT_TRAV_MAX_PREDICT = 3;
constexpr int NAT_TRAV_LISTEN_BACKLOG = 10;
// The logged start wait is clamped into 0 .. this.
constexpr int64_t NAT_TRAV_START_WAIT_MAX_MS = 500;
// Synchronisation modes: a pause before each predicted connect, or one
// before the whole attempt.
constexpr int NAT_TRAV_SYNC_EACH_CONNECT = 1;
constexpr int NAT_TRAV_SYNC_BEFORE_START = 2;

struct nat_trav_t {
  xstun_client_t* client;
  int64_t start_wait_sec;
  int64_t start_wait_msec;
  pj2::pool_t* pool;
  pj2::sock_t predict[NAT_TRAV_MAX_PREDICT];
  pj2::sock_t upnp;
  pj2::sock_t listen;
  pj2::sock_t accepted;
  pj2::sock_t winner;
  // The device's transports, ports in host byte order.
  trav_info_t peer;
  connecter* owner;
  int32_t sync_mode;
  // The owner's serial-number field, sent as the UPnP greeting.
  char sn[XSTUN_SN_MAX];
};

// Null when the local address is missing or no memory is left. Sockets
// that cannot be made stay -1; the attempt goes on with the others.
nat_trav_t* nat_trav_new(xstun_client_t* client, const trav_info_t* peer, const sockaddr_in* local,
                         connecter* owner);
// 0, or the thread library's error (the attempt is then not run and stays
// the caller's).
int nat_trav_start_thread(nat_trav_t* t);
// The winning descriptor, or -1 when nothing connected in the window.
pj2::sock_t nat_trav_start(nat_trav_t* t);
// Closes every socket but the winner and frees the attempt.
void nat_trav_destroy(nat_trav_t* t);

// An IPv4 TCP socket, non-blocking; with a local address bound to it with
// SO_REUSEPORT and TCP_NODELAY. -1 on failure.
pj2::sock_t trv_socket_tcp(const sockaddr_in* local);
// 0, PJ2_EPENDING or -1.
int trv_sock_listen(pj2::sock_t sock);
int trv_sock_connect(pj2::sock_t sock, const char* addr, uint16_t port);

// Attempts alive (created and not yet destroyed), for diagnostics and
// tests.
int nat_trav_live();
