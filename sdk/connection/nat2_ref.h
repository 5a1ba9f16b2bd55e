// Handle of the NAT-traversal component "uid.impl.nat2", which the NAT
// connector asks to bring the phone and a device together.
//
// connect() hands the component an empty socket object; the component
// connects it on threads of its own and reports exactly once through cb,
// as bas::callback<void (int error, socket_r)>: 0 with the socket now
// holding the connection, or an error code. It returns true when the
// attempt was taken (its outcome, failure included, comes through cb), and
// false when the object already runs an attempt: that call is refused, and
// cb hears NAT2_ERR_FAILED from another thread, never inside the call.
#pragma once
#include <cstdint>

#include "sdk/runtime/bio.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/socket.h"

struct nat2_vtbl_t {
  bio_vtbl_t hdr;
  bool (*connect)(void* h, socket_r& s, const char* sn, const char* server1, int32_t port1,
                  const char* server2, int32_t port2, const char* server3, int32_t port3,
                  int32_t policy, callback_m* cb);
};

class nat2_r : public bio_ref_tt<nat2_r, nat2_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.nat2";
  using bio_ref_tt::bio_ref_tt;

  bool connect(socket_r& s, const char* sn, const char* server1, int32_t port1,
               const char* server2, int32_t port2, const char* server3, int32_t port3,
               int32_t policy, callback_m* cb) const {
    return vtbl()->connect(h, s, sn, server1, port1, server2, port2, server3, port3, policy, cb);
  }
};
