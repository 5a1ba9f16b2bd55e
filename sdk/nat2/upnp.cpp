#include "sdk/nat2/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/nat2/connecter.h"
#include "sdk/nat2/nat2_settings.h"
#include "sdk/runtime/log.h"

namespace {

constexpr size_t k_upnp_pool_initial = 10240;
constexpr size_t k_small_pool = 1024;
constexpr const char* k_no_addr = "0.0.0.0";
constexpr const char* k_no_port = "0";

// A mapping this process added, kept until the gateway confirms its
// deletion or its lease has run out: a gateway that stops answering for a
// while must not keep a forward to this host nobody removes.
struct held_t {
  std::string control_url;
  std::string service;
  std::string ext_port;
  int64_t expires_ms = 0;  // monotonic; 0 = permanent
};

struct reader_t {
  std::unique_ptr<pj2::thread_t> thread;
  bool done = false;
};

struct upnp_state_t {
  xstun_client_t* client = nullptr;
  pj2::pool_t* pool = nullptr;
  pj2::lock_t lock{"upnp_lock"};  // over the two texts
  char ext_addr[UPNP_ADDR_MAX + 1] = {};
  char ext_port[UPNP_PORT_TEXT_MAX + 1] = {};

  // Stop flag and the waits it cuts short; the worker's end; the worker's
  // handle, which a stop and the exit handler both reach for.
  std::mutex wait_m;
  std::condition_variable wait_cv;
  bool stop = false;
  bool worker_running = false;
  bool finished = false;
  // The exit handler let the worker run on to the end of the process: what
  // it uses (pool, client, listener) is never freed under it.
  bool let_go = false;
  // Read at exit, when the settings may be gone.
  int exit_wait_ms = 0;
  std::unique_ptr<pj2::thread_t> worker;

  // Mappings this process added and has not yet seen removed, and whether
  // the worker is asking a gateway for one right now.
  std::mutex held_m;
  std::list<held_t> held;
  bool adding = false;

  // Connection readers, capped; finished ones are joined when the next
  // one starts and all of them at stop; at exit they are let go.
  std::mutex readers_m;
  std::list<reader_t> readers;
  int active_readers = 0;
  bool readers_let_go = false;
};

upnp_state_t& state() {
  static upnp_state_t* s = [] {
    auto* p = new upnp_state_t;
    std::strcpy(p->ext_addr, k_no_addr);
    std::strcpy(p->ext_port, k_no_port);
    return p;
  }();
  return *s;
}

bool stopping() {
  std::lock_guard<std::mutex> g(state().wait_m);
  return state().stop;
}

// Waits ms unless the stop flag is set first; true when stopping.
bool wait_or_stop(int ms) {
  upnp_state_t& s = state();
  std::unique_lock<std::mutex> l(s.wait_m);
  return s.wait_cv.wait_for(l, std::chrono::milliseconds(ms > 0 ? ms : 0), [&] { return s.stop; });
}

std::mt19937& rng() {
  // No destructor: registering one waits for the loader on first use.
  static_assert(std::is_trivially_destructible_v<std::mt19937>);
  thread_local std::mt19937 r(static_cast<unsigned>(pj2::gettimeofday().msec) ^
                              static_cast<unsigned>(pj2::ticks_ms()));
  return r;
}

void random_external_port(char* out) {
  // 0 is no port: pick from 1 up.
  int port = 1 + static_cast<int>(rng()() % (UPNP_EXTERNAL_PORT_LIMIT - 1));
  std::snprintf(out, UPNP_PORT_TEXT_MAX + 1, "%d", port);
}

void close_listener(xstun_client_t* client, pj2::activesock_t** listener) {
  if (!*listener) return;
  // Not beside an accept callback of the event thread.
  std::lock_guard<pj2::lock_t> g(client->lock);
  pj2::activesock_close(*listener);
  *listener = nullptr;
}

struct read_ctx_t {
  pj2::sock_t sock;
  xstun_client_t* client;
  pj2::pool_t* pool;
  reader_t* reader;
};

// Reads the serial a device sends on the mapped port and reports the
// connection; a connection that sends nothing in time is closed.
void upnp_read_sn(read_ctx_t* ctx) {
  xstun_client_t* client = ctx->client;
  pj2::sock_t sock = ctx->sock;
  char buf[UPNP_SN_READ_MAX] = {};
  ssize_t n = -1;
  pollfd p{sock, POLLIN, 0};
  if (::poll(&p, 1, nat2_settings().upnp_read_deadline_ms) == 1)
    n = ::recv(sock, buf, sizeof buf, 0);
  if (n <= 0) {
    pj2::sock_close(sock);
  } else {
    pj2::pool_t* con = client->factory->create_pool("con_upnp", k_small_pool, k_small_pool);
    connecter* rec = con ? con->zalloc_of<connecter>() : nullptr;
    if (!rec) {
      pj2::sock_close(sock);
    } else {
      // An ownerless record: it names the device and nothing else. It is
      // valid during the report only.
      rec->sock = pj2::INVALID_SOCK;
      rec->client = client;
      std::memcpy(rec->sn, buf, static_cast<size_t>(n));
      std::memcpy(rec->peer_sn, buf, static_cast<size_t>(n));
      if (client->complete) {
        client->complete(rec, sock, TRAV_STATUS_UPNP_INBOUND, client->user_data);
      } else {
        pj2::sock_close(sock);
      }
    }
    pj2::pool_release(con);
  }
  upnp_state_t& s = state();
  pj2::pool_t* pool = ctx->pool;
  {
    std::lock_guard<std::mutex> g(s.readers_m);
    ctx->reader->done = true;
    --s.active_readers;
  }
  pool->release();
}

void reap_readers_locked(upnp_state_t& s) {
  for (auto it = s.readers.begin(); it != s.readers.end();) {
    if (it->done) {
      it->thread->join();
      it = s.readers.erase(it);
    } else {
      ++it;
    }
  }
}

bool start_reader(xstun_client_t* client, pj2::sock_t sock) {
  upnp_state_t& s = state();
  std::lock_guard<std::mutex> g(s.readers_m);
  reap_readers_locked(s);
  int cap = nat2_settings().upnp_max_readers;
  if (s.active_readers >= cap) {
    bio_log("upnp: %d connections already reading, one more closed\n", s.active_readers);
    return false;
  }
  pj2::pool_t* pool = client->factory->create_pool("upnp_read_sn", k_small_pool, k_small_pool);
  auto* ctx = pool ? pool->zalloc_of<read_ctx_t>() : nullptr;
  if (!ctx) {
    pj2::pool_release(pool);
    return false;
  }
  s.readers.emplace_back();
  reader_t* r = &s.readers.back();
  ctx->sock = sock;
  ctx->client = client;
  ctx->pool = pool;
  ctx->reader = r;
  if (pj2::thread_t::create(
          "upnp_read_sn", [ctx] { upnp_read_sn(ctx); }, 0, &r->thread) != pj2::PJ2_SUCCESS) {
    s.readers.pop_back();
    pool->release();
    return false;
  }
  if (s.readers_let_go) r->thread->detach();
  ++s.active_readers;
  return true;
}

bool upnp_on_accept_complete(pj2::activesock_t* asock, pj2::sock_t newsock, const sockaddr_in*) {
  auto* client = static_cast<xstun_client_t*>(pj2::activesock_get_user_data(asock));
  if (!start_reader(client, newsock)) pj2::sock_close(newsock);
  return true;
}

// The gateway of the current cycle, kept until the next discovery so that
// a stop during the pause can still remove what is held there.
struct gateway_t {
  UPNPDev* devlist = nullptr;
  UPNPUrls urls{};
  IGDdatas data{};
  bool have_urls = false;
  char lanaddr[16] = {};

  void clear() {
    if (devlist) freeUPNPDevlist(devlist);
    devlist = nullptr;
    if (have_urls) FreeUPNPUrls(&urls);
    have_urls = false;
  }
  bool holds(const held_t& h) const {
    return have_urls && urls.controlURL && h.control_url == urls.controlURL &&
           h.service == data.first.servicetype;
  }
};

// Whether a gateway may hold a mapping of this process that is still in
// force, or is being asked for one.
bool holds_mapping(upnp_state_t& s) {
  std::lock_guard<std::mutex> g(s.held_m);
  if (s.adding) return true;
  const int64_t now = pj2::ticks_ms();
  for (const held_t& h : s.held)
    if (h.expires_ms == 0 || h.expires_ms > now) return true;
  return false;
}

void remember(upnp_state_t& s, const gateway_t& gw, const char* ext_port, int lease_s) {
  int64_t expires = lease_s > 0 ? pj2::ticks_ms() + int64_t{lease_s} * 1000 : 0;
  std::lock_guard<std::mutex> g(s.held_m);
  for (held_t& h : s.held) {
    if (gw.holds(h) && h.ext_port == ext_port) {
      h.expires_ms = expires;
      return;
    }
  }
  s.held.push_back({gw.urls.controlURL, gw.data.first.servicetype, ext_port, expires});
}

void forget(upnp_state_t& s, const gateway_t& gw, const char* ext_port) {
  std::lock_guard<std::mutex> g(s.held_m);
  s.held.remove_if([&](const held_t& h) { return gw.holds(h) && h.ext_port == ext_port; });
}

// Removes from the gateway every mapping held there, except `keep`;
// forgets those it confirms gone and those whose lease has run out.
void release_held(upnp_state_t& s, const gateway_t& gw, const char* keep) {
  std::vector<held_t> todo;
  {
    std::lock_guard<std::mutex> g(s.held_m);
    const int64_t now = pj2::ticks_ms();
    s.held.remove_if([&](const held_t& h) { return h.expires_ms != 0 && h.expires_ms <= now; });
    for (const held_t& h : s.held)
      if (gw.holds(h) && (!keep || h.ext_port != keep)) todo.push_back(h);
  }
  for (const held_t& h : todo) {
    int r = UPNP_DeletePortMapping(gw.urls.controlURL, gw.data.first.servicetype,
                                   h.ext_port.c_str(), "TCP", nullptr);
    bio_log("UPNP  UPNP_DeletePortMapping(ext:%s) ret:%d\n", h.ext_port.c_str(), r);
    if (r == UPNPCOMMAND_SUCCESS || r == UPNP_ERR_NO_SUCH_ENTRY) forget(s, gw, h.ext_port.c_str());
  }
}

int add_mapping(const gateway_t& gw, const char* ext_port, const char* internal_port,
                int* lease_s) {
  return upnp_add_mapping(gw.urls.controlURL, gw.data.first.servicetype, ext_port, internal_port,
                          gw.lanaddr, lease_s);
}

// Asks the gateway for the mapping (or its renewal) and holds it once
// added; the request counts as a mapping held meanwhile. No answer, and no
// request, when the worker is stopping: a stop seen here is one the exit
// handler also judged by.
std::optional<int> add_held(upnp_state_t& s, const gateway_t& gw, const char* ext_port,
                            const char* internal_port, int* lease_s) {
  {
    std::lock_guard<std::mutex> g(s.held_m);
    if (stopping()) return std::nullopt;
    s.adding = true;
  }
  const int r = add_mapping(gw, ext_port, internal_port, lease_s);
  // Held before the exit handler can see no request under way.
  if (r == UPNPCOMMAND_SUCCESS) remember(s, gw, ext_port, *lease_s);
  std::lock_guard<std::mutex> g(s.held_m);
  s.adding = false;
  return r;
}

void finish_worker(upnp_state_t& s) {
  std::lock_guard<std::mutex> g(s.wait_m);
  s.finished = true;
  s.wait_cv.notify_all();
}

void upnp_proc(xstun_client_t* client) {
  upnp_state_t& s = state();
  gateway_t gw;
  pj2::activesock_t* listener = nullptr;
  char internal_port[UPNP_PORT_TEXT_MAX + 1] = {};
  char external_port[UPNP_PORT_TEXT_MAX + 1] = {};
  bool first_port = true;

  while (!stopping()) {
    if (gw.devlist) {
      if (wait_or_stop(nat2_settings().upnp_cycle_pause_ms)) break;
      gw.clear();
      close_listener(client, &listener);
    }
    const nat2_settings_t cfg = nat2_settings();
    int err = 0;
    gw.devlist =
        upnpDiscover(cfg.upnp_discover_wait_ms, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &err);
    if (!gw.devlist) {
      bio_log("upnpDiscover:%s", "fail");
      continue;
    }
    std::memset(gw.lanaddr, 0, sizeof gw.lanaddr);
    int igd = UPNP_GetValidIGD(gw.devlist, &gw.urls, &gw.data, gw.lanaddr, sizeof gw.lanaddr);
    if (igd != 1 && igd != 2) {
      if (igd != 0) FreeUPNPUrls(&gw.urls);
      bio_log("UPNP_GetValidIGD:%s", "fail");
      continue;
    }
    gw.have_urls = true;
    // What an earlier cycle left here goes before anything new is added.
    release_held(s, gw, nullptr);
    uint16_t lport = 0;
    listener = upnp_listen(s.pool, client, &lport);
    if (!listener) break;
    std::snprintf(internal_port, sizeof internal_port, "%u", lport);
    if (first_port && cfg.upnp_first_external_port > 0 && cfg.upnp_first_external_port < 65536) {
      std::snprintf(external_port, sizeof external_port, "%d", cfg.upnp_first_external_port);
    } else {
      random_external_port(external_port);
    }
    first_port = false;
    int lease_s = cfg.upnp_lease_s > 0 ? cfg.upnp_lease_s : 0;

    while (!stopping()) {
      char extip[40] = {};
      int r = UPNP_GetExternalIPAddress(gw.urls.controlURL, gw.data.first.servicetype, extip);
      if (r != UPNPCOMMAND_SUCCESS) {
        bio_log("UPNP_GetExternalIPAddress fail:%d", r);
        break;
      }
      if (!extip[0]) {
        bio_log("no extern_ip next\n");
        break;
      }
      const std::optional<int> added = add_held(s, gw, external_port, internal_port, &lease_s);
      if (!added) break;
      r = *added;
      if (r == UPNP_ERR_CONFLICT) {
        bio_log("INFO: add upnp port mapping (%s, %s, %s) conflict", external_port, gw.lanaddr,
                internal_port);
        random_external_port(external_port);
        if (wait_or_stop(nat2_settings().upnp_conflict_pause_ms)) break;
        continue;
      }
      if (r != UPNPCOMMAND_SUCCESS) {
        bio_log("UPNP_AddPortMapping fail:%s", strupnperror(r));
        break;
      }
      // A finite lease is renewed at its half, by adding the same mapping
      // again.
      int64_t renew_at = lease_s > 0 ? pj2::ticks_ms() + int64_t{lease_s} * 500 : 0;
      for (;;) {
        char int_client[16] = {}, int_port[6] = {}, desc[80] = {}, enabled[4] = {},
             duration[16] = {};
        r = UPNP_GetSpecificPortMappingEntry(gw.urls.controlURL, gw.data.first.servicetype,
                                             external_port, "TCP", nullptr, int_client, int_port,
                                             desc, enabled, duration);
        if (r != UPNPCOMMAND_SUCCESS) {
          bio_log("INFO: add upnp port mapping (%s, %s, %s) conflict", external_port, gw.lanaddr,
                  internal_port);
          upnp_set_mapped_addr(k_no_addr, k_no_port);
          // Only the gateway's own word makes the mapping gone; otherwise
          // it stays held until it is removed or its lease runs out.
          if (r == UPNP_ERR_NO_SUCH_ENTRY) forget(s, gw, external_port);
          break;
        }
        if (renew_at != 0 && pj2::ticks_ms() >= renew_at) {
          if (add_held(s, gw, external_port, internal_port, &lease_s) != UPNPCOMMAND_SUCCESS) break;
          renew_at = pj2::ticks_ms() + int64_t{lease_s} * 500;
        }
        bio_log("UPNP IP:%s,port:%s\n", extip, external_port);
        upnp_set_mapped_addr(extip, external_port);
        if (wait_or_stop(nat2_settings().upnp_verify_period_ms)) break;
      }
    }
  }

  upnp_set_mapped_addr(k_no_addr, k_no_port);
  release_held(s, gw, nullptr);
  gw.clear();
  close_listener(client, &listener);
  finish_worker(s);
}

// Lets the connection readers go at the end of the process: the finished
// ones are joined, the others (and any that start later) detached.
void let_readers_go(upnp_state_t& s) {
  std::lock_guard<std::mutex> g(s.readers_m);
  s.readers_let_go = true;
  for (reader_t& r : s.readers) {
    if (r.done) {
      r.thread->join();
    } else {
      r.thread->detach();
    }
  }
}

// At a normal end of the process: a worker that may hold a mapping removes
// it, for a bounded time; one that holds none (a discovery on a network
// without a gateway, say) has nothing to take off and is let go at once.
// Everything used here is never destroyed.
void upnp_at_exit() {
  upnp_state_t& s = state();
  {
    std::lock_guard<std::mutex> g(s.wait_m);
    if (!s.worker_running) return;
    s.stop = true;
  }
  s.wait_cv.notify_all();
  // Judged after the stop: from here on the worker asks for no mapping.
  const bool holds = holds_mapping(s);
  std::unique_lock<std::mutex> l(s.wait_m);
  if (holds)
    s.wait_cv.wait_for(l, std::chrono::milliseconds(s.exit_wait_ms), [&] { return s.finished; });
  // A stop on another thread has taken the worker and joins it.
  if (!s.worker) return;
  if (s.finished) {
    // Its last step is done: the join only waits for the thread's return.
    std::unique_ptr<pj2::thread_t> worker = std::move(s.worker);
    s.worker_running = false;
    l.unlock();
    worker->join();
  } else {
    // Left to the end of the process: nobody will join it, and a later
    // stop leaves alone what it uses.
    s.let_go = true;
    s.worker->detach();
    l.unlock();
  }
  let_readers_go(s);
}

}  // namespace

int upnp_init(xstun_client_t* client, bool start_thread) {
  if (!client) return -1;
  upnp_state_t& s = state();
  if (s.client) {
    bio_log("upnp_init: %s\n", "fail, in use by another client");
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(s.wait_m);
    s.stop = false;
    s.finished = false;
    s.worker_running = false;
    s.exit_wait_ms = nat2_settings().upnp_exit_wait_ms;
  }
  upnp_set_mapped_addr(k_no_addr, k_no_port);
  s.pool = client->factory->create_pool("upnp", k_upnp_pool_initial, k_small_pool);
  if (!s.pool) {
    bio_log("upnp_init: %s\n", "pool fail");
    return -1;
  }
  s.client = client;
  std::unique_ptr<pj2::thread_t> worker;
  if (start_thread && pj2::thread_t::create(
                          "upnp_proc", [client] { upnp_proc(client); }, UPNP_THREAD_STACK,
                          &worker) != pj2::PJ2_SUCCESS) {
    bio_log("upnp_init: %s\n", "thread fail");
    s.pool->release();
    s.pool = nullptr;
    s.client = nullptr;
    return -1;
  }
  if (start_thread) {
    std::lock_guard<std::mutex> g(s.wait_m);
    s.worker = std::move(worker);
    s.worker_running = true;
    // An end that skips the exit handlers (see the app's) still takes its
    // mappings off.
    static bool exit_handler =
        std::atexit(&upnp_at_exit) == 0 && std::at_quick_exit(&upnp_at_exit) == 0;
    if (!exit_handler) bio_log("upnp_init: %s\n", "no exit handler");
  }
  return 0;
}

bool upnp_stop(xstun_client_t* client) {
  upnp_state_t& s = state();
  if (!client || s.client != client) return true;
  std::unique_ptr<pj2::thread_t> worker;
  {
    std::lock_guard<std::mutex> g(s.wait_m);
    // The process is ending and the worker still runs: its pool, listener
    // and readers stay as they are.
    if (s.let_go) return false;
    s.stop = true;
    worker = std::move(s.worker);
  }
  s.wait_cv.notify_all();
  if (worker) worker->join();
  worker.reset();
  {
    std::lock_guard<std::mutex> g(s.wait_m);
    s.worker_running = false;
  }
  std::list<reader_t> readers;
  {
    std::lock_guard<std::mutex> g(s.readers_m);
    readers.swap(s.readers);
  }
  for (reader_t& r : readers) r.thread->join();
  pj2::pool_release(s.pool);
  s.pool = nullptr;
  s.client = nullptr;
  return true;
}

int upnp_add_mapping(const char* control_url, const char* service, const char* ext_port,
                     const char* internal_port, const char* lan_addr, int* lease_s) {
  auto add = [&](int lease) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", lease > 0 ? lease : 0);
    int r = UPNP_AddPortMapping(control_url, service, ext_port, internal_port, lan_addr, nullptr,
                                "TCP", nullptr, text);
    bio_log("UPNP  UPNP_AddPortMapping(ext:%s,local:%s:%s,) ret:%d\n", ext_port, lan_addr,
            internal_port, r);
    return r;
  };
  int r = add(*lease_s);
  if (r == UPNP_ERR_ONLY_PERMANENT && *lease_s > 0) {
    // This gateway keeps only permanent mappings: one it is, removed when
    // the worker stops.
    *lease_s = 0;
    r = add(0);
  }
  return r;
}

int upnp_get_mapped_addr(char* addr_out, uint16_t* port_out) {
  if (!addr_out || !port_out) return -1;
  upnp_state_t& s = state();
  std::lock_guard<pj2::lock_t> g(s.lock);
  std::memcpy(addr_out, s.ext_addr, sizeof s.ext_addr);
  *port_out = static_cast<uint16_t>(std::atoi(s.ext_port));
  return 0;
}

int upnp_set_mapped_addr(const char* addr, const char* port) {
  if (!addr || !port) return -1;
  upnp_state_t& s = state();
  std::lock_guard<pj2::lock_t> g(s.lock);
  std::memset(s.ext_addr, 0, sizeof s.ext_addr);
  std::memset(s.ext_port, 0, sizeof s.ext_port);
  std::strncpy(s.ext_addr, addr, UPNP_ADDR_MAX);
  std::strncpy(s.ext_port, port, UPNP_PORT_TEXT_MAX);
  return 0;
}

pj2::activesock_t* upnp_listen(pj2::pool_t*, xstun_client_t* client, uint16_t* port_out) {
  if (!client || !port_out) return nullptr;
  pj2::sock_t s;
  if (pj2::sock_socket(SOCK_STREAM, &s) != pj2::PJ2_SUCCESS) return nullptr;
  uint16_t port = 0;
  bool bound = false;
  for (int i = 0; i < UPNP_LISTEN_BIND_TRIES && !bound; ++i) {
    port = static_cast<uint16_t>(UPNP_LISTEN_PORT_MIN +
                                 rng()() % (UPNP_LISTEN_PORT_MAX - UPNP_LISTEN_PORT_MIN + 1));
    sockaddr_in a{};
    pj2::sockaddr_in_init(&a, "0.0.0.0", port);
    bound = pj2::sock_bind(s, a) == pj2::PJ2_SUCCESS;
  }
  if (!bound) {
    pj2::sock_close(s);
    bio_log("%s:%s", "pj_sock_bind_random", "fail");
    return nullptr;
  }
  if (pj2::sock_listen(s, UPNP_LISTEN_BACKLOG) != pj2::PJ2_SUCCESS) {
    pj2::sock_close(s);
    bio_log("%s:%s", "pj_sock_listen", "fail");
    return nullptr;
  }
  pj2::activesock_cb cb;
  cb.on_accept_complete = &upnp_on_accept_complete;
  pj2::activesock_t* asock = nullptr;
  if (pj2::activesock_create(client->ioqueue, s, SOCK_STREAM, &cb, client, &asock) !=
      pj2::PJ2_SUCCESS) {
    pj2::sock_close(s);
    return nullptr;
  }
  if (pj2::activesock_start_accept(asock) != pj2::PJ2_SUCCESS) {
    std::lock_guard<pj2::lock_t> g(client->lock);
    pj2::activesock_close(asock);
    return nullptr;
  }
  *port_out = port;
  return asock;
}
