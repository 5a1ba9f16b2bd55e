/*
 * Runs one NAT-traversal path. The constructor creates only the handle of the component chosen by
 * use_nat2, and connect() hands a fresh socket and a completion to it, then reports through
 * report_path when the answer comes. The completion captures done, the socket and the shared
 * cancel flag, but never this, so the answer may arrive after the connector is destroyed. cancel()
 * only sets that flag, and the completion reads it before it reports anything.
 */
#include "sdk/connection/nat_connect.h"

#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/timed_connect.h"

nat_connect_t::nat_connect_t(int use_nat2) : component_(new component_t) {
  component_->use_nat2 = use_nat2;
  if (use_nat2)
    component_->nat2.create();  // empty when no traversal component is registered
  else
    component_->nat.create();
}

nat_connect_t::~nat_connect_t() {
  component_->nat2.release();
  component_->nat.release();
  delete component_;
}

void nat_connect_t::connect(const char* server1_host, uint16_t server1_port,
                            const char* server2_host, uint16_t server2_port, const char* relay_host,
                            uint16_t relay_port, int connect_type, const char* serial,
                            const path_done_t& done) {
  // Only the component chosen in the constructor is checked, because the other handle was never
  // created.
  bool ready = component_->use_nat2 ? !component_->nat2.empty() : !component_->nat.empty();
  socket_r raw;
  if (!ready || !raw.create()) {
    report_path(done, NAT_ERR_FAILED, socket_r(), CONNECT_PATH_TYPE_NAT, 1, nullptr);
    return;
  }
  // The component keeps a plain handle: the completion holds the socket
  // until the answer has been passed on.
  retained<socket_r> sock = retained<socket_r>::adopt(raw);
  bas::callback<void(int, socket_r)> cb(
      [done, sock, cancelled = cancelled_](int error, socket_r s) {
        // The acquire load pairs with the release store in cancel(), so a cancel made before the
        // answer arrives is seen here.
        if (cancelled->load(std::memory_order_acquire)) {
          if (error == 0 && !s.empty()) close_socket_on_strand(s);
          return;
        }
        i_on_connect(done, error, s);
      });
  // connect_type is passed as nat2's policy, and the 16-bit ports widen to its 32-bit ones. The
  // call's result is not used, because a refused attempt is also reported through cb.
  if (component_->use_nat2)
    component_->nat2.connect(*sock, serial, server1_host, server1_port, server2_host, server2_port,
                             relay_host, relay_port, connect_type, cb.get());
  else
    component_->nat.connect(*sock, serial, server1_host, server1_port, server2_host, server2_port,
                            relay_host, relay_port, connect_type, cb.get());
}

void nat_connect_t::i_on_connect(const path_done_t& done, int error, socket_r s) {
  report_path(done, error, s, CONNECT_PATH_TYPE_NAT, 1, nullptr);
}
