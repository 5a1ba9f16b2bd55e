#include "sdk/nat2/nat2.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

#include "sdk/nat2/ctrling.h"
#include "sdk/nat2/nat2_result_codes.h"
#include "sdk/nat2/nat2_settings.h"
#include "sdk/nat2/xstun_client.h"
#include "sdk/runtime/log.h"
#include "sdk/runtime/times.h"

namespace {

// Shared by every object of the process; never freed, so late threads of
// the traversal layer always find it.
struct process_t {
  // Thread registration with the traversal layer and the client's creation.
  std::mutex lock;
  xstun_client_t* client = nullptr;
  // Host name -> dotted address, filled by resolution and never emptied.
  std::mutex cache_lock;
  std::map<std::string, std::string> cache;
};

process_t& process() {
  static process_t* p = new process_t;
  return *p;
}

void register_thread_locked(const char* name) {
  // No destructor: registering one waits for the loader on first use.
  static_assert(std::is_trivially_destructible_v<pj2::thread_desc_t>);
  thread_local pj2::thread_desc_t desc;
  if (!pj2::thread_is_registered()) pj2::thread_register(name, &desc);
}

void register_thread(const char* name) {
  std::lock_guard<std::mutex> g(process().lock);
  register_thread_locked(name);
}

void copy_text(char* to, size_t max, const char* from) {
  std::memset(to, 0, max + 1);
  if (from) std::memcpy(to, from, strnlen(from, max));
}

bool is_dotted(const char* text) {
  for (const char* p = text; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
  return true;
}

// The first IPv4 address of a host name, through the cache.
bool resolve(const std::string& host, std::string* addr) {
  process_t& p = process();
  {
    std::lock_guard<std::mutex> g(p.cache_lock);
    auto it = p.cache.find(host);
    if (it != p.cache.end()) {
      *addr = it->second;
      return true;
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  char text[32] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(res);
  if (!ok) return false;
  *addr = text;
  std::lock_guard<std::mutex> g(p.cache_lock);
  p.cache.emplace(host, *addr);
  return true;
}

int64_t now_ms() { return bas::times_t::get_sys_millseconds(); }

}  // namespace

const char* nat2_policy_text(int32_t policy) {
  switch (policy) {
    case 0:
      return "default policy(upnp -> relay -> simul)";
    case 1:
      return "controlling connects controlled's upnp address";
    case 2:
      return "controlled connects controlling's upnp address";
    case 3:
      return "controlling passive open, controlled active connect";
    case 4:
      return "controlled passive open, controlling active connect";
    case 5:
      return "controlling and controlled simultaneous open";
    case 6:
      return "upnp -> relay";
    case 7:
      return "upnp -> simul";
    case 50:
      return "upnp -> simul -> relay";
    case 51:
      return "upnp -> relay -> simul";
    default:
      return "unknown connect policy";
  }
}

xstun_client_t* nat2_client() {
  std::lock_guard<std::mutex> g(process().lock);
  return process().client;
}

nat2_t::nat2_t() = default;

nat2_t::~nat2_t() = default;

nat2_t* nat2_t::bio_create() {
  nat2_t* self = bio_new<nat2_t>();
  // The last release then hands the destruction to this strand, never to
  // a thread of the traversal layer.
  self->get_strand();
  process_t& p = process();
  std::lock_guard<std::mutex> g(p.lock);
  register_thread_locked("nat2_caller");
  if (!p.client) {
    p.client =
        xstun_client_create(&nat2_t::connected_to_peer, nullptr, nat2_settings().upnp_enabled);
    // Without a client, connects fail at once; a later object tries again.
    if (!p.client) bio_log("nat2: traversal client cannot be created\n");
  }
  return self;
}

bool nat2_t::connect(void* h, socket_r& s, const char* sn, const char* server1, int32_t port1,
                     const char* server2, int32_t port2, const char* server3, int32_t port3,
                     int32_t policy, callback_m* cb) {
  return static_cast<nat2_t*>(h)->i_connect(s, sn, server1, port1, server2, port2, server3, port3,
                                            policy, cb);
}

bool nat2_t::i_connect(socket_r s, const char* sn, const char* server1, int32_t port1,
                       const char* server2, int32_t port2, const char* server3, int32_t port3,
                       int32_t policy, callback_m* cb) {
  register_thread("nat2_caller");
  if (busy_.exchange(true)) {
    // One attempt per object: this one is refused, from another thread as
    // every result is, and the running attempt keeps its callback.
    bio_log("nat2: connect refused, an attempt is running\n");
    bas::callback<void(int, socket_r)> done(cb);
    bas::callback<void()> refuse([done, s] { done(NAT2_ERR_FAILED, s); });
    get_strand().post(refuse.get());
    return false;
  }
  bio_log("nat2 connect %s policy %d: %s\n", sn ? sn : "", policy, nat2_policy_text(policy));
  {
    std::lock_guard<std::mutex> g(m_);
    policy_ = policy;
    copy_text(sn_, NAT2_SN_MAX, sn);
    copy_text(server1_, NAT2_SERVER_MAX, server1);
    port1_ = port1;
    copy_text(server2_, NAT2_SERVER_MAX, server2);
    port2_ = port2;
    copy_text(server3_, NAT2_SERVER_MAX, server3);
    port3_ = port3;
    socket_ = s;
    done_ = bas::callback<void(int, socket_r)>(cb);
    start_ms_ = end_ms_ = 0;
    reported_ = false;
  }
  // The attempt's own reference, taken before its thread can run, and the
  // worker's, held to its last step: the worker is detached, so nothing is
  // left to join when it ends, at the end of the process included.
  retain();
  retain();
  std::unique_ptr<pj2::thread_t> worker;
  pj2::status_t st = pj2::thread_t::create(
      "nat2_connect",
      [this] {
        i_do_connect();
        release();
      },
      0, &worker);
  if (st != pj2::PJ2_SUCCESS) {
    release();
    i_finish(NAT2_ERR_FAILED, pj2::INVALID_SOCK, false);
    release();
    return true;
  }
  worker->detach();
  return true;
}

bool nat2_t::i_server_address() {
  std::string host, port_text;
  int32_t port;
  {
    std::lock_guard<std::mutex> g(m_);
    host = server1_;
    port = port1_;
  }
  // A bare name is never looked up.
  if (host.find('.') == std::string::npos) {
    bio_log("nat2: server %s is no address\n", host.c_str());
    return false;
  }
  std::string addr = host;
  if (!is_dotted(host.c_str()) && !resolve(host, &addr)) {
    bio_log("nat2: server %s cannot be resolved\n", host.c_str());
    return false;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s:%d", addr.c_str(), port);
  sockaddr_in a{};
  if (pj2::sockaddr_parse(&a, text) != pj2::PJ2_SUCCESS) {
    bio_log("nat2: server address %s does not parse\n", text);
    return false;
  }
  std::lock_guard<std::mutex> g(m_);
  server_addr_ = a;
  return true;
}

void nat2_t::i_do_connect() {
  register_thread("nat2_connect");
  xstun_client_t* client = nat2_client();
  bool started = false;
  if (client && i_server_address()) {
    const nat2_settings_t cfg = nat2_settings();
    const view_t v = i_view();
    // The event thread sees the link only once it is complete.
    std::lock_guard<pj2::lock_t> g(client->lock);
    // The system picks the local port at bind time, among ports whose
    // every other user lets it be shared: the link and the attempt bind it
    // again later. A port picked by connect may carry a stale connection
    // of someone else's that refuses those binds.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    connecter* link = ctrling_new(client, &any, v.server, cfg.link_deadline_ms);
    if (link) {
      connecter_set_user_data(link, this);
      connecter_set_sn(link, v.sn);
      connecter_set_relay(link, NAT2_RELAY_ADDR, NAT2_RELAY_PORT, v.policy);
      {
        std::lock_guard<std::mutex> gm(m_);
        start_ms_ = now_ms();
      }
      if (connecter_connect(link) == 0) {
        started = true;
      } else {
        connecter_destroy(link);
      }
    }
  }
  if (!started) {
    i_finish(NAT2_ERR_FAILED, pj2::INVALID_SOCK, false);
    release();
  }
}

nat2_t::view_t nat2_t::i_view() {
  std::lock_guard<std::mutex> g(m_);
  view_t v;
  v.server = server_addr_;
  std::memcpy(v.sn, sn_, sizeof v.sn);
  v.policy = policy_;
  v.start = start_ms_;
  return v;
}

bool nat2_t::i_finish(int code, pj2::sock_t sock, bool attach) {
  if (reported_.exchange(true)) {
    if (sock != pj2::INVALID_SOCK) pj2::sock_close(sock);
    return false;
  }
  bas::callback<void(int, socket_r)> done;
  socket_r s;
  {
    std::lock_guard<std::mutex> g(m_);
    done = std::move(done_);
    s = socket_;
    socket_ = socket_r();
  }
  if (attach) {
    if (s.empty()) {
      code = NAT2_ERR_NO_SOCKET;
    } else if (s.attach_socket(sock) != 0) {
      code = NAT2_ERR_FAILED;
    } else {
      sock = pj2::INVALID_SOCK;  // the socket object owns it now
    }
  }
  if (sock != pj2::INVALID_SOCK) pj2::sock_close(sock);
  busy_ = false;
  // Results come from the traversal layer's threads, which hold its lock:
  // the caller's callback runs on this object's strand instead, where a
  // slow one holds up nothing of the layer.
  bas::callback<void()> deliver([done, code, s] { done(code, s); });
  get_strand().post(deliver.get());
  return true;
}

void nat2_t::connected_to_peer(connecter* link, pj2::sock_t sock, trav_status_t status, void*) {
  register_thread("nat2_result");
  auto* self = static_cast<nat2_t*>(connecter_get_user_data(link));
  if (!self) {
    // An inbound UPnP connection (or a result without an attempt): nobody
    // here uses it.
    if (sock != pj2::INVALID_SOCK) pj2::sock_close(sock);
    return;
  }
  self->i_on_result(link, sock, status);
}

void nat2_t::i_on_result(connecter* link, pj2::sock_t sock, trav_status_t status) {
  const view_t v = i_view();
  const bool first = status == TRAV_STATUS_CONNECTED ? i_finish(0, sock, true)
                                                     : i_finish(NAT2_ERR_FAILED, sock, false);
  if (first) {
    const int64_t end = now_ms();
    {
      std::lock_guard<std::mutex> g(m_);
      end_ms_ = end;
    }
    const nat2_settings_t cfg = nat2_settings();
    connecter* report = ctrling_report_new(
        link->client, v.server, cfg.report_deadline_ms, v.sn, "127.0.0.1", "127.0.0.1",
        connecter_get_local_delta(link), connecter_get_peer_delta(link),
        static_cast<uint32_t>(end - v.start), 1, static_cast<uint32_t>(status));
    if (report && connecter_connect(report) != 0) connecter_destroy(report);
  }
  connecter_destroy(link);
  if (first) release();
}

namespace {
bio_plain_chain_t<nat2_vtbl_t> s_nat2_chain;
}  // namespace

void register_nat2_interfaces() {
  bio_fill_and_register<nat2_t>(s_nat2_chain, nat2_r::uid,
                                [](nat2_vtbl_t& v) { v.connect = &nat2_t::connect; });
}

namespace {
void (*s_register_fn)() = [] { register_nat2_interfaces(); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
