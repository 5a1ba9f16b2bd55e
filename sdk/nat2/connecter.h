// A session connecter: one TCP connection of the traversal layer to the
// traversal server (an active socket on the client's I/O queue) with a
// timer entry on the client's timer heap and everything one traversal
// attempt learns. The record lives in its own pool and dies with it.
//
// Connecters are used from the client's event thread. connecter_destroy
// may be called from another thread: it takes the client's lock, so it
// never runs beside a callback of the event thread.
//
// One attempt has one result: connecter_report lets the first result of a
// link reach the client's completion function and closes the descriptor of
// any later one. A traversal attempt that runs on its own thread holds the
// link (connecter_hold); destroying a held link closes its socket and
// stops its timers at once and frees the record when the attempt lets go.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#include "sdk/nat2/pj2/ioqueue.h"
#include "sdk/nat2/pj2/os.h"
#include "sdk/nat2/pj2/pool.h"
#include "sdk/nat2/pj2/timer_heap.h"
#include "sdk/nat2/xstun_client.h"
#include "sdk/nat2/xstun_msg.h"

constexpr size_t CONNECTER_POOL_INITIAL = 4096;
constexpr size_t CONNECTER_POOL_INCREMENT = 1024;
constexpr size_t CONNECTER_RELAY_ADDR_MAX = 46;

struct connecter {
  pj2::pool_t* pool;
  char* name;
  pj2::sock_t sock;
  pj2::activesock_t* asock;
  sockaddr_in rem_addr;
  sockaddr_in local_addr;
  sockaddr_in mapped_addr;
  xstun_client_t* client;
  int sock_type;
  pj2::timer_entry timer;
  char sn[XSTUN_SN_MAX];       // zero-padded, not always terminated
  char peer_sn[XSTUN_SN_MAX];  // zero-padded, not always terminated
  trav_info_t own_info;
  trav_info_t peer_info;
  sockaddr_in first_mapped_addr;
  int32_t predict_stage;
  pj2::time_val start_time;
  pj2::time_val connect_time;
  int64_t clock_offset_ms;
  int64_t time_path_ms;
  char relay_addr[CONNECTER_RELAY_ADDR_MAX + 1];
  uint16_t relay_port;
  int32_t policy;
  xstun_msg report_msg;
  void* owner;
  // The keep-alive's own entry: the deadline stays armed beside it.
  pj2::timer_entry keepalive;
  // Under the client's lock: a result was reported; a traversal attempt
  // holds the record; the record goes when the attempt lets go.
  int reported;
  int held;
  int destroy_pending;
};

// Null on failure (logged); nothing it opened stays open.
connecter* connecter_new(xstun_client_t* client, const char* name, const sockaddr_in& remote,
                         const sockaddr_in* bind_addr, int sock_type, const pj2::activesock_cb* cb);
// 0 when the connect is under way (its completion comes through the
// callbacks), else the status of the failed step.
int connecter_connect(connecter* c);
// Closes the connection and connects again to rem_addr from the same
// local address. 0 or -1.
int connecter_reconnect(connecter* c, const pj2::activesock_cb* cb);
void connecter_destroy(connecter* c);
// The first result of the link goes to the client's completion function;
// a later one only closes sock (when valid).
void connecter_report(connecter* c, pj2::sock_t sock, trav_status_t status);
void connecter_hold(connecter* c);
// Lets go of a held link, destroying it when that was asked for meanwhile.
void connecter_unhold(connecter* c);
void connecter_set_sn(connecter* c, const char* sn);
void connecter_set_user_data(connecter* c, void* owner);
void* connecter_get_user_data(connecter* c);
void connecter_set_relay(connecter* c, const char* addr, uint16_t port, int32_t policy);
int connecter_get_local_delta(connecter* c);
int connecter_get_peer_delta(connecter* c);
