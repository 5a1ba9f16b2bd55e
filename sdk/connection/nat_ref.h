// Handle of the component looked up under "uid.impl.nat", which the
// single-path manager asks for its NAT-traversal attempt. Nothing in this
// system registers that uid, so create() fails and the manager's NAT step
// fails at once; a component registered under it later is used as is.
#pragma once
#include <cstdint>

#include "sdk/runtime/bio.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/socket.h"

struct nat_vtbl_t {
  bio_vtbl_t hdr;
  // Connects `s` to the device named by sn through the traversal servers
  // (and the relay), then calls cb as bas::callback<void (int error,
  // socket_r)>. The result is not looked at.
  bool (*connect)(void* h, socket_r& s, const char* sn, const char* server1, uint16_t port1,
                  const char* server2, uint16_t port2, const char* relay, uint16_t relay_port,
                  int connect_type, callback_m* cb);
};

class nat_r : public bio_ref_tt<nat_r, nat_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.nat";
  using bio_ref_tt::bio_ref_tt;

  bool connect(socket_r& s, const char* sn, const char* server1, uint16_t port1,
               const char* server2, uint16_t port2, const char* relay, uint16_t relay_port,
               int connect_type, callback_m* cb) const {
    return vtbl()->connect(h, s, sn, server1, port1, server2, port2, relay, relay_port,
                           connect_type, cb);
  }
};
