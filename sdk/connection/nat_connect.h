// The NAT-traversal path of a connection: one traversal request handed to
// the NAT-traversal component ("uid.impl.nat2"; with use_nat2 0 the
// component "uid.impl.nat"), whose answer becomes the path's result.
//
// connect() reports exactly once through path_done_t, with path type 2,
// need_auth 1 and no text: the component's (error, socket) unchanged. When
// the component cannot be created or no socket can be made, the path fails
// at once with NAT_ERR_FAILED, so a counted path always reports.
//
// Every live object is counted (type_counter_t<nat_connect_t>): the
// multi-path manager starts no NAT path while k_max_live of them exist.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "sdk/connection/connect_path.h"
#include "sdk/connection/nat2_ref.h"
#include "sdk/connection/nat_ref.h"
#include "sdk/runtime/active_object.h"
#include "sdk/runtime/type_counter.h"

class nat_connect_t : public bas::active_object_tt<nat_connect_t>,
                      public type_counter_t<nat_connect_t> {
 public:
  // Live objects at which no further NAT path is started.
  static constexpr int64_t k_max_live = 1023;

  static nat_connect_t* create(int use_nat2 = 1) { return bio_new<nat_connect_t>(use_nat2); }
  explicit nat_connect_t(int use_nat2);
  ~nat_connect_t();

  void connect(const char* server1_host, uint16_t server1_port, const char* server2_host,
               uint16_t server2_port, const char* relay_host, uint16_t relay_port, int connect_type,
               const char* serial, const path_done_t& done);

  // The owner gave up: the component's answer, when it comes, is dropped
  // (a connected socket is closed) instead of reported.
  void cancel() { cancelled_->store(true, std::memory_order_release); }

  // The component's answer; touches nothing but its arguments, so it stays
  // valid after the connector is gone.
  static void i_on_connect(const path_done_t& done, int error, socket_r s);

 private:
  // The selected component's object.
  struct component_t {
    nat_r nat;
    nat2_r nat2;
    int use_nat2 = 1;
  };
  component_t* component_ = nullptr;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};
