// The multi-path connection manager (manager kind 1).
//
// One connect starts every allowed path at once: the direct connector to
// the device's two addresses, the relay connector to the relay server, and
// the NAT connector through the first traversal server. Each path's result
// goes to the front as one authenticate::qv_sock_info_t record; when no
// path has reported within multi_path_timeout_ms, one record {error -1, no
// socket, type 0} says so, and the paths' own results still follow. The
// manager chooses nothing and closes no socket: the front's policy does.
//
//   connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_MULTI_PATH);
//   m->set_connect_info(info);
//   if (m->path_count() > 0) m->connect(front_done.get(), &login, true, true, true);
//   m->dispose();
//
// Reference counted: pending paths and the deadline hold references, so
// the manager outlives its owner until they have run.
#pragma once
#include <cstdint>
#include <mutex>

#include "sdk/connection/connect_manager.h"
#include "sdk/connection/direct_connect.h"
#include "sdk/connection/nat_connect.h"
#include "sdk/connection/relay_connect.h"
#include "sdk/connection/sock_info.h"

class connect2_device_t : public connect_manager_t, public bio_base_t<connect2_device_t> {
 public:
  using done_t = authenticate::sock_done_t;
  // What connect_via_relay reports: (error, socket, value1, value2).
  using relay_done_t = bas::callback<void(int, socket_r, int, int)>;

  connect2_device_t();
  ~connect2_device_t() override;

  // Direct when a device address is present, relay when the relay server
  // is, NAT when the first traversal server is and fewer than
  // nat_connect_t::k_max_live NAT connectors live; each only while its
  // switch is on. The NAT decision holds for the next connect: a counted
  // NAT path that cannot start then reports a failed record, so the front
  // gets one result per counted path. Called from the thread that then
  // calls connect.
  int path_count() override;
  // done is a done_t record; the login record is handed to the relay path.
  void connect(callback_m* done, const auth_info_t* login, bool use_relay, bool use_direct,
               bool use_nat) override;
  // A relay connect without login record, reported to a relay_done_t.
  void connect_via_relay(const char* host, uint16_t port, callback_m* done) override;
  void dispose() override { release(); }
  // Closes the direct attempts, stops the relay chain and drops the NAT
  // answer; no record is delivered afterwards.
  void cancel() override;

  void i_on_connect(const done_t& done, int error, socket_r s, int type, int need_auth,
                    const char* text);
  void on_timeout(const done_t& done);
  void i_on_rly_connect(const relay_done_t& done, int error, socket_r s, int type, int need_auth,
                        const char* text);

 private:
  bool direct_possible() const;
  bool nat_possible() const;
  bool relay_possible() const;

  retained<direct_connect_t*> direct_;
  retained<nat_connect_t*> nat_;
  retained<relay_connect_t*> relay_;
  bool nat_counted() const;

  std::mutex lock_;
  timer_r timer_;
  bool done_ = false;       // a path result has been forwarded
  bool cancelled_ = false;  // under lock_
  int nat_decision_ = -1;   // -1 none yet, else whether path_count counted NAT
};
