/*
 * Creates, reconnects and tears down connecter records, each allocated in a pool of its own from
 * the client's pool factory. connecter_new opens a bound socket and wraps it in an active socket
 * on the client's I/O queue. connecter_connect starts the connect and stores the local address,
 * which connecter_reconnect binds again. Destroy, report, hold and unhold share the client's lock
 * and the reported, held and destroy_pending flags, so a held record outlives connecter_destroy
 * until connecter_unhold releases its pool.
 */
#include "sdk/nat2/connecter.h"

#include <netinet/tcp.h>

#include <cstring>
#include <mutex>
#include <string>

#include "sdk/runtime/log.h"

namespace {

std::string err_text(pj2::status_t st) { return pj2::strerror(st); }

// A socket with the options every connecter socket has, always bound. Without
// a bind address it takes a port of its own from bind() rather than letting
// connect() pick one: connect() may share its port with other connections to
// other peers, and a reconnect must be able to bind that port again.
pj2::status_t open_socket(int type, const sockaddr_in* bind_addr, pj2::sock_t* out) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (!bind_addr) bind_addr = &any;
  pj2::sock_t s;
  pj2::status_t st = pj2::sock_socket(type, &s);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func pj_sock_socket err %s", __LINE__, err_text(st).c_str());
    return st;
  }
  // SO_REUSEPORT and SO_REUSEADDR let a reconnect bind the local address of the socket it has just
  // closed; TCP_NODELAY is set only on stream sockets, and the first failing option ends the
  // chain.
  st = pj2::sock_setsockopt_int(s, SOL_SOCKET, SO_REUSEPORT, 1);
  if (st == pj2::PJ2_SUCCESS && type == SOCK_STREAM)
    st = pj2::sock_setsockopt_int(s, IPPROTO_TCP, TCP_NODELAY, 1);
  if (st == pj2::PJ2_SUCCESS) st = pj2::sock_setsockopt_int(s, SOL_SOCKET, SO_REUSEADDR, 1);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func pj_sock_setsockopt err:%s ", __LINE__, err_text(st).c_str());
    pj2::sock_close(s);
    return st;
  }
  st = pj2::sock_bind(s, *bind_addr);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func pj_sock_bind err:%s ", __LINE__, err_text(st).c_str());
    pj2::sock_close(s);
    return st;
  }
  *out = s;
  return pj2::PJ2_SUCCESS;
}

// The raw descriptor is closed directly only when no active socket wraps it; both fields are then
// cleared, so a repeated call closes nothing.
void close_active(connecter* c) {
  if (c->asock) {
    pj2::activesock_close(c->asock);
  } else if (c->sock != pj2::INVALID_SOCK) {
    pj2::sock_close(c->sock);
  }
  c->asock = nullptr;
  c->sock = pj2::INVALID_SOCK;
}

}  // namespace

connecter* connecter_new(xstun_client_t* client, const char* name, const sockaddr_in& remote,
                         const sockaddr_in* bind_addr, int sock_type,
                         const pj2::activesock_cb* cb) {
  if (!client) return nullptr;
  pj2::pool_t* pool =
      client->factory->create_pool("connecter%p", CONNECTER_POOL_INITIAL, CONNECTER_POOL_INCREMENT);
  if (!pool) return nullptr;
  auto* c = pool->zalloc_of<connecter>();
  if (!c) {
    pool->release();
    return nullptr;
  }
  bio_log("connecter_new \n");
  c->pool = pool;
  c->sock = pj2::INVALID_SOCK;
  c->client = client;
  c->sock_type = sock_type;
  c->rem_addr = remote;
  c->name = pool->strdup(name ? name : "");
  // Both entries get set up, with no callback, before any failure path can reach
  // connecter_destroy, which cancels them.
  pj2::timer_entry_init(&c->timer, 0, c, nullptr);
  pj2::timer_entry_init(&c->keepalive, 0, c, nullptr);

  pj2::sock_t s;
  if (open_socket(sock_type, bind_addr, &s) != pj2::PJ2_SUCCESS) {
    connecter_destroy(c);
    return nullptr;
  }
  c->sock = s;
  pj2::status_t st = pj2::activesock_create(client->ioqueue, s, sock_type, cb, c, &c->asock);
  // c->sock already holds s, so the destroy's close_active closes the descriptor that has no
  // active socket yet.
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func pj_activesock_create err %s", __LINE__, err_text(st).c_str());
    connecter_destroy(c);
    return nullptr;
  }
  return c;
}

int connecter_connect(connecter* c) {
  if (!c || !c->asock) return pj2::PJ2_EINVAL;
  c->start_time = pj2::gettimeofday();
  pj2::status_t st = pj2::activesock_start_connect(c->asock, c->rem_addr);
  if (st != pj2::PJ2_SUCCESS && st != pj2::PJ2_EPENDING) {
    bio_log("%-4d: func pj_activesock_start_connect err %s", __LINE__, err_text(st).c_str());
    return st;
  }
  // Read once the connect is under way; connecter_reconnect binds this same address again.
  st = pj2::sock_getsockname(c->sock, &c->local_addr);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func pj_sock_getsockname err %s", __LINE__, err_text(st).c_str());
    return st;
  }
  return 0;
}

int connecter_reconnect(connecter* c, const pj2::activesock_cb* cb) {
  if (!c) return -1;
  close_active(c);
  pj2::sock_t s;
  // Binding local_addr keeps the local port of the closed connection, and the new callbacks
  // replace the old ones.
  if (open_socket(c->sock_type, &c->local_addr, &s) != pj2::PJ2_SUCCESS) return -1;
  pj2::status_t st = pj2::activesock_create(c->client->ioqueue, s, c->sock_type, cb, c, &c->asock);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func pj_activesock_create err:%s ", __LINE__, err_text(st).c_str());
    // No active socket was made, so the bare descriptor is closed here; c->sock is still invalid
    // from close_active.
    pj2::sock_close(s);
    c->asock = nullptr;
    return -1;
  }
  c->sock = s;
  if (connecter_connect(c) != 0) {
    close_active(c);
    return -1;
  }
  return 0;
}

void connecter_destroy(connecter* c) {
  // Records without a pool of their own (the UPnP reader's) are not ours.
  if (!c || !c->pool) return;
  // Without a client there is no lock or timer heap, so the record is closed and its pool released
  // at once.
  if (!c->client) {
    close_active(c);
    c->pool->release();
    return;
  }
  // Never beside a callback of the event thread (which holds this lock
  // while callbacks run, and may be the caller).
  std::lock_guard<pj2::lock_t> g(c->client->lock);
  close_active(c);
  pj2::timer_heap_cancel(c->client->timer_heap, &c->timer);
  pj2::timer_heap_cancel(c->client->timer_heap, &c->keepalive);
  // The socket and timers are already stopped; connecter_unhold releases the pool once it sees
  // destroy_pending.
  if (c->held) {
    c->destroy_pending = 1;
    return;
  }
  c->pool->release();
}

void connecter_report(connecter* c, pj2::sock_t sock, trav_status_t status) {
  if (!c || !c->client) {
    if (sock != pj2::INVALID_SOCK) pj2::sock_close(sock);
    return;
  }
  xstun_client_t* client = c->client;
  std::lock_guard<pj2::lock_t> g(client->lock);
  // Only the first result passes, and none once a destroy was asked for; the socket of a dropped
  // result is closed here.
  if (c->reported || c->destroy_pending || !client->complete) {
    if (sock != pj2::INVALID_SOCK) pj2::sock_close(sock);
    return;
  }
  c->reported = 1;
  // The completion function runs with the client's lock held.
  client->complete(c, sock, status, client->user_data);
}

void connecter_hold(connecter* c) {
  if (!c || !c->client) return;
  std::lock_guard<pj2::lock_t> g(c->client->lock);
  c->held = 1;
}

void connecter_unhold(connecter* c) {
  if (!c || !c->client) return;
  std::lock_guard<pj2::lock_t> g(c->client->lock);
  c->held = 0;
  // The pool, and the record in it, is released under the lock, so c is gone when this returns.
  if (c->destroy_pending) c->pool->release();
}

void connecter_set_sn(connecter* c, const char* sn) {
  if (!c) return;
  std::memset(c->sn, 0, sizeof c->sn);
  // At most sizeof sn bytes are copied, so a full-length serial number has no terminating zero.
  if (sn) std::memcpy(c->sn, sn, strnlen(sn, sizeof c->sn));
}

void connecter_set_user_data(connecter* c, void* owner) {
  if (c) c->owner = owner;
}

void* connecter_get_user_data(connecter* c) { return c ? c->owner : nullptr; }

void connecter_set_relay(connecter* c, const char* addr, uint16_t port, int32_t policy) {
  if (!c) return;
  std::memset(c->relay_addr, 0, sizeof c->relay_addr);
  // relay_addr is one byte longer than strncpy may write and was zeroed, so a 46-character address
  // fills bytes 0 to 45 and byte 46 stays 0.
  if (addr) std::strncpy(c->relay_addr, addr, CONNECTER_RELAY_ADDR_MAX);
  c->relay_port = port;
  c->policy = policy;
}

int connecter_get_local_delta(connecter* c) { return c ? c->own_info.predict_delta : 0; }

int connecter_get_peer_delta(connecter* c) { return c ? c->peer_info.predict_delta : 0; }
