// A stand-in for the NAT-traversal component under "uid.impl.nat2", for
// the connection tests only: it connects the caller's socket to a port the
// test names on 127.0.0.1 (as if the traversal had found the device
// there), or fails with the test's error, and records what it was asked.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/nat2_ref.h"
#include "sdk/runtime/net/connector.h"

namespace conntest {

class nat2_double_t;

struct nat2_script_t {
  std::mutex m;
  uint16_t port = 0;  // 0: fail with `error`
  int error = NAT_ERR_FAILED;
  bool hold = false;  // keep requests until release()
  int connects = 0;
  std::string sn, server1;
  int32_t port1 = 0;
  int32_t policy = -1;

  void set(uint16_t to_port, int err = NAT_ERR_FAILED, bool hold_requests = false) {
    std::lock_guard<std::mutex> g(m);
    port = to_port;
    error = err;
    hold = hold_requests;
  }
  // A test's start: nothing asked yet, nothing held.
  void reset() {
    std::vector<held_t> dropped;
    {
      std::lock_guard<std::mutex> g(m);
      port = 0;
      error = NAT_ERR_FAILED;
      hold = false;
      connects = 0;
      sn.clear();
      server1.clear();
      port1 = 0;
      policy = -1;
      dropped.swap(held);
    }
  }
  int connect_count() {
    std::lock_guard<std::mutex> g(m);
    return connects;
  }
  // Requests kept while holding; release() connects them to `to_port`.
  struct held_t {
    retained<nat2_double_t*> owner;
    socket_r socket;  // the caller's completion holds it
    bas::callback<void(int, socket_r)> done;
  };
  std::vector<held_t> held;
  size_t held_count() {
    std::lock_guard<std::mutex> g(m);
    return held.size();
  }
  void release(uint16_t to_port);
};

inline nat2_script_t& nat2_script() {
  static nat2_script_t s;
  return s;
}

class nat2_double_t : public bio_base_t<nat2_double_t> {
 public:
  nat2_double_t() = default;
  ~nat2_double_t() {
    if (connector_) {
      connector_.close();
      connector_.release();
    }
  }

  void connect_to(socket_r s, uint16_t port, callback_m* cb) {
    connector_.connect(s, "127.0.0.1", port, cb);
  }

  static bool connect(void* h, socket_r& s, const char* sn, const char* server1, int32_t port1,
                      const char*, int32_t, const char*, int32_t, int32_t policy, callback_m* cb) {
    return static_cast<nat2_double_t*>(h)->i_connect(s, sn, server1, port1, policy, cb);
  }

 private:
  bool i_connect(socket_r& s, const char* sn, const char* server1, int32_t port1, int32_t policy,
                 callback_m* cb) {
    nat2_script_t& script = nat2_script();
    uint16_t port;
    int error;
    connector_.create();  // on demand: most objects in the tests never connect
    connector_.open(connector_.get_strand());
    {
      std::lock_guard<std::mutex> g(script.m);
      ++script.connects;
      script.sn = sn ? sn : "";
      script.server1 = server1 ? server1 : "";
      script.port1 = port1;
      script.policy = policy;
      port = script.port;
      error = script.error;
      if (script.hold) {
        script.held.push_back({this, s, bas::callback<void(int, socket_r)>(cb)});
        return true;
      }
    }
    if (port != 0) {
      connector_.connect(s, "127.0.0.1", port, cb);
      return true;
    }
    // Failures arrive later, on another thread, as the component's do.
    bas::callback<void(int, socket_r)> done(cb);
    bas::callback<void()> fail([done, s, error] { done(error, s); });
    connector_.get_strand().post(fail.get());
    return true;
  }

  connector_r connector_;
};

inline void nat2_script_t::release(uint16_t to_port) {
  std::vector<held_t> h;
  {
    std::lock_guard<std::mutex> g(m);
    hold = false;
    h.swap(held);
  }
  for (held_t& e : h) e.owner->connect_to(e.socket, to_port, e.done.get());
}

// Registers the stand-in (once; later calls change nothing). The SDK's own
// component registers first, while the library loads: its records then
// take the stand-in's functions, so these suites never traverse for real.
inline void register_nat2_double() {
  static bio_plain_chain_t<nat2_vtbl_t> chain;
  static std::once_flag once;
  std::call_once(once, [] {
    bio_fill_and_register<nat2_double_t>(
        chain, nat2_r::uid, [](nat2_vtbl_t& v) { v.connect = &nat2_double_t::connect; });
    bio_vtbl_t* live = bio_registry_find(nat2_r::uid);
    if (!live || live == &chain.primary.hdr) return;
    reinterpret_cast<nat2_vtbl_t*>(live)->connect = chain.primary.connect;
    bio_object_vtbl_t* obj = bio_object_record(live, nat2_r::method_count);
    obj->create = chain.object.create;
    obj->retain = chain.object.retain;
    obj->release = chain.object.release;
  });
}

}  // namespace conntest
