/*
 * Runs one traversal attempt on a detached thread of its own. nat_trav_new builds the attempt in a
 * pool from the client's factory. It makes a listener and the predicted sockets bound to the
 * control link's old local port, plus an unbound UPnP socket when the peer offers a UPnP port.
 * nat_trav_start_thread runs nat_trav_thread, which calls nat_trav_start: nonblocking connects to
 * the predicted ports and the UPnP address, then polling until a socket connects, one is accepted,
 * or the window ends. A winner goes to the owner through connecter_report; then the owner is
 * unheld and the attempt destroyed, which closes every other socket.
 */
#include "sdk/nat2/nat_trav.h"

#include <netinet/tcp.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "sdk/nat2/nat2_settings.h"
#include "sdk/runtime/log.h"

namespace {

constexpr size_t k_pool_initial = 4096;
constexpr size_t k_pool_increment = 1024;

// Attempts made by nat_trav_new and not yet passed to nat_trav_destroy; nat_trav_live reads it.
std::atomic<int> g_live{0};

// Closes only a valid descriptor and always leaves the slot invalid, so a second call on the same
// slot closes nothing.
void close_slot(pj2::sock_t* slot) {
  if (*slot != pj2::INVALID_SOCK) pj2::sock_close(*slot);
  *slot = pj2::INVALID_SOCK;
}

// A socket whose connect failed (refused, reset) can never win: it leaves
// the wait, which would otherwise find it writable on every pass.
bool connected_now(pj2::sock_t* slot) {
  if (pj2::sock_pending_error(*slot) == pj2::PJ2_SUCCESS) return true;
  close_slot(slot);
  return false;
}

void nat_trav_thread(nat_trav_t* t) {
  bio_log("TRAV WILL BE START AFTER %lld:%lld\n", static_cast<long long>(t->start_wait_sec),
          static_cast<long long>(t->start_wait_msec));
  // The wait is clamped to [0, NAT_TRAV_START_WAIT_MAX_MS] and written back normalised: 2 s and
  // 1500 ms become 3 s and 500 ms when under the maximum.
  int64_t wait_ms = t->start_wait_sec * 1000 + t->start_wait_msec;
  if (wait_ms < 0) wait_ms = 0;
  if (wait_ms > NAT_TRAV_START_WAIT_MAX_MS) wait_ms = NAT_TRAV_START_WAIT_MAX_MS;
  t->start_wait_sec = wait_ms / 1000;
  t->start_wait_msec = wait_ms % 1000;

  if (t->sync_mode == NAT_TRAV_SYNC_BEFORE_START)
    pj2::thread_sleep(static_cast<unsigned>(nat2_settings().trav_start_pause_ms));
  // The result is kept in winner so that nat_trav_destroy leaves that descriptor open.
  pj2::sock_t winner = nat_trav_start(t);
  t->winner = winner;
  if (winner != pj2::INVALID_SOCK) {
    bio_log("---------------------------------------OK OK OK\n");
    // From here the descriptor is the receiver's (or closed, when the
    // link's deadline has ended the attempt first).
    connecter_report(t->owner, winner, TRAV_STATUS_CONNECTED);
  }
  // The attempt is destroyed last because t, and t->owner with it, live in the attempt's pool,
  // which destroy releases.
  connecter_unhold(t->owner);
  nat_trav_destroy(t);
}

}  // namespace

pj2::sock_t trv_socket_tcp(const sockaddr_in* local) {
  pj2::sock_t s;
  pj2::status_t st = pj2::sock_socket(SOCK_STREAM, &s);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("trv_socket_tcp,%-4d: func pj_sock_socket  err.%s\n ", __LINE__,
            pj2::strerror(st).c_str());
    return pj2::INVALID_SOCK;
  }
  // A null local is the UPnP socket: the system picks its port, and no reuse options are needed.
  if (local) {
    // The control link's old port: shared with what is left of the link.
    pj2::sock_setsockopt_int(s, SOL_SOCKET, SO_REUSEPORT, 1);
    pj2::sock_setsockopt_int(s, SOL_SOCKET, SO_REUSEADDR, 1);
    st = pj2::sock_bind(s, *local);
    if (st != pj2::PJ2_SUCCESS) {
      bio_log("%-4d: func pj_sock_bind err:%s ", __LINE__, pj2::strerror(st).c_str());
      pj2::sock_close(s);
      return pj2::INVALID_SOCK;
    }
    pj2::sock_setsockopt_int(s, IPPROTO_TCP, TCP_NODELAY, 1);
  }
  // A blocking socket still works, only its connect waits: use it anyway.
  if (pj2::sock_set_nonblocking(s) != pj2::PJ2_SUCCESS)
    bio_log("%-4d: func _jsocket_set_nonblocking err ", __LINE__);
  return s;
}

int trv_sock_listen(pj2::sock_t sock) {
  if (sock == pj2::INVALID_SOCK) return -1;
  pj2::status_t st = pj2::sock_listen(sock, NAT_TRAV_LISTEN_BACKLOG);
  if (st == pj2::PJ2_SUCCESS) return 0;
  // A listen that would block is reported as pending rather than as failure, so the caller keeps
  // the listener.
  if (st == EAGAIN) return pj2::PJ2_EPENDING;
  bio_log("trv_sock_connect,%-4d: func pj_sock_listen  err.%s\n ", __LINE__,
          pj2::strerror(st).c_str());
  return -1;
}

int trv_sock_connect(pj2::sock_t sock, const char* addr, uint16_t port) {
  if (sock == pj2::INVALID_SOCK) return -1;
  sockaddr_in a{};
  pj2::status_t st = pj2::sockaddr_in_init(&a, addr, port);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("trv_sock_connect,%-4d: func pj_sockaddr_init  err.%s\n ", __LINE__,
            pj2::strerror(st).c_str());
    return -1;
  }
  st = pj2::sock_connect(sock, a);
  // On a nonblocking socket the usual outcome is pending; only a hard error returns -1 and gets
  // the slot closed.
  if (st == pj2::PJ2_SUCCESS) return 0;
  if (st == pj2::PJ2_EPENDING) return pj2::PJ2_EPENDING;
  bio_log("trv_sock_connect,%-4d: func pj_sock_connect  err.%s\n ", __LINE__,
          pj2::strerror(st).c_str());
  return -1;
}

nat_trav_t* nat_trav_new(xstun_client_t* client, const trav_info_t* peer, const sockaddr_in* local,
                         connecter* owner) {
  if (!client || !peer || !local) return nullptr;
  pj2::pool_t* pool = client->factory->create_pool("connecter%p", k_pool_initial, k_pool_increment);
  if (!pool) return nullptr;
  auto* t = pool->zalloc_of<nat_trav_t>();
  if (!t) {
    pool->release();
    return nullptr;
  }
  // Slots are set invalid before any socket is made, so that a failed trv_socket_tcp leaves
  // nothing for destroy to close twice.
  for (pj2::sock_t& s : t->predict) s = pj2::INVALID_SOCK;
  t->upnp = t->listen = t->accepted = t->winner = pj2::INVALID_SOCK;
  t->listen = trv_socket_tcp(local);
  // One predicted socket when the peer's NAT keeps its port (delta 0), otherwise
  // NAT_TRAV_MAX_PREDICT sockets; nat_trav_start uses the same rule.
  const int count = peer->predict_delta != 0 ? NAT_TRAV_MAX_PREDICT : 1;
  for (int i = 0; i < count; ++i) t->predict[i] = trv_socket_tcp(local);
  if (peer->upnp.port != 0) t->upnp = trv_socket_tcp(nullptr);
  std::memcpy(&t->peer, peer, sizeof t->peer);
  // The peer's texts are cut at their last byte, so logging and address parsing never run past a
  // buffer.
  for (trav_transport_t* tr :
       {&t->peer.local, &t->peer.predict, &t->peer.relay_server, &t->peer.relay, &t->peer.upnp})
    tr->addr[sizeof tr->addr - 1] = '\0';
  if (owner) std::memcpy(t->sn, owner->sn, sizeof t->sn);
  t->client = client;
  t->pool = pool;
  t->owner = owner;
  g_live.fetch_add(1);
  return t;
}

int nat_trav_start_thread(nat_trav_t* t) {
  if (!t) return pj2::PJ2_EINVAL;
  std::unique_ptr<pj2::thread_t> th;
  pj2::status_t st = pj2::thread_t::create(
      "nat_trav_thread", [t] { nat_trav_thread(t); }, 0, &th);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%s:%s", "fail", pj2::strerror(st).c_str());
    return st;
  }
  th->detach();
  return 0;
}

pj2::sock_t nat_trav_start(nat_trav_t* t) {
  if (!t) return pj2::INVALID_SOCK;
  if (trv_sock_listen(t->listen) == -1) close_slot(&t->listen);

  int delta = t->peer.predict_delta;
  // Only deltas above 1 are capped; zero or a negative delta is used as given. With delta 1 and
  // predict.port 40000 the connects go to 40001, 40002 and so on; with delta 0 the single one goes
  // to 40000.
  if (delta > 1) delta = 1;
  const int count = delta == 0 ? 1 : NAT_TRAV_MAX_PREDICT;
  const nat2_settings_t cfg = nat2_settings();
  for (int i = 0; i < count; ++i) {
    if (t->sync_mode == NAT_TRAV_SYNC_EACH_CONNECT)
      pj2::thread_sleep(static_cast<unsigned>(cfg.trav_connect_pause_ms));
    // The mask keeps the sum inside 16 bits, so 65535 + 1 becomes 0.
    const int port = (t->peer.predict.port + delta * (i + 1)) & 0xFFFF;
    if (trv_sock_connect(t->predict[i], t->peer.predict.addr, static_cast<uint16_t>(port)) == -1)
      close_slot(&t->predict[i]);
  }
  if (t->peer.upnp.port > 0 && t->upnp != pj2::INVALID_SOCK) {
    int st = trv_sock_connect(t->upnp, t->peer.upnp.addr, t->peer.upnp.port);
    bio_log("______________upnp connect %.*s:%d status=%d\n",
            static_cast<int>(strnlen(t->peer.upnp.addr, sizeof t->peer.upnp.addr)),
            t->peer.upnp.addr, t->peer.upnp.port, st);
    if (st == -1) close_slot(&t->upnp);
  }

  // One budget covers every pass: each pass subtracts its own elapsed time, so repeated wake-ups
  // cannot stretch the window.
  int64_t remaining = cfg.trav_window_ms;
  for (;;) {
    // Slots: listener, UPnP, then the predicted sockets by index.
    pj2::poll_item items[2 + NAT_TRAV_MAX_PREDICT];
    items[0].sock = t->listen;
    items[0].want_read = true;
    items[1].sock = t->upnp;
    items[1].want_write = true;
    for (int i = 0; i < count; ++i) {
      items[2 + i].sock = t->predict[i];
      items[2 + i].want_write = true;
    }
    const int64_t began = pj2::ticks_ms();
    int ready = 0;
    pj2::status_t st =
        pj2::sock_poll(items, 2 + static_cast<size_t>(count), static_cast<int>(remaining), &ready);
    if (st != pj2::PJ2_SUCCESS) {
      bio_log("%-4d: func nat_trav_statr pj_sock_select error,stop trav\n ", __LINE__);
      return pj2::INVALID_SOCK;
    }
    if (ready == 0) {
      bio_log("%-4d: func nat_trav_statr pj_sock_select timeout,stop trav\n ", __LINE__);
      return pj2::INVALID_SOCK;
    }
    if (items[0].readable) {
      sockaddr_in from{};
      // An accepted connection wins at once, before the UPnP and predicted sockets are checked.
      if (pj2::sock_accept(t->listen, &t->accepted, &from) == pj2::PJ2_SUCCESS) {
        bio_log("%-4d: TRAV OK!!!,TRV SOCKET ACCEPTED\n ", __LINE__);
        return t->accepted;
      }
      // A failed accept must not leave a stale value that destroy would close.
      t->accepted = pj2::INVALID_SOCK;
    }
    if (items[1].writable && connected_now(&t->upnp)) {
      bio_log("%-4d: TRAV OK!!!,UPNP SOCKET CONNECTED\n ", __LINE__);
      size_t len = sizeof t->sn;
      pj2::status_t sent = pj2::sock_send(t->upnp, t->sn, &len);
      // The UPnP socket wins only once the whole serial buffer is sent; on a short or failed send
      // it is closed and the others keep waiting.
      if (sent == pj2::PJ2_SUCCESS && len == sizeof t->sn) return t->upnp;
      bio_log("%s:%s", "pj_sock_send fail", pj2::strerror(sent).c_str());
      close_slot(&t->upnp);
    }
    for (int i = 0; i < count; ++i) {
      if (items[2 + i].writable && connected_now(&t->predict[i])) {
        bio_log("%-4d: TRAV OK!!!,TRV SOCKET CONNECTED[%d]\n ", __LINE__, i);
        return t->predict[i];
      }
    }
    remaining -= pj2::ticks_ms() - began;
    if (remaining <= 0) return pj2::INVALID_SOCK;
  }
}

void nat_trav_destroy(nat_trav_t* t) {
  if (!t) return;
  bio_log("%-4d: nat_trav_destory.\n ", __LINE__);
  // Every slot except the winner is closed; the winner already belongs to the receiver.
  for (pj2::sock_t* s :
       {&t->predict[0], &t->predict[1], &t->predict[2], &t->upnp, &t->listen, &t->accepted}) {
    if (*s != t->winner) close_slot(s);
  }
  t->pool->release();
  g_live.fetch_sub(1);
}

int nat_trav_live() { return g_live.load(); }
