// Connection managers: what tries the paths to one device.
//
//   connect_manager_t* m = connect_manager_t::create(info.manager_kind);
//   if (!m) -> no such kind: the connection fails at once (CONN_ERR_FAILED)
//   m->set_connect_info(info);            // clears the switches the mask forbids
//   if (m->path_count() > 0) m->connect(done, &login, true, true, true);
//   ...
//   m->dispose();                         // the owner's reference
//
// Managers are reference counted: dispose() drops the owner's reference,
// and pending attempts keep the manager alive until they have reported.
//
// Kind 0, connect_device_t, tries one path at a time (a direct TCP connect
// to device address 1, then NAT traversal after a deadline) and reports
// (int error, socket_r, int 0) through bas::callback<void (int, socket_r, int)>;
// its path count is 0, so a front that goes by the count never starts it.
#pragma once
#include <cstdint>
#include <mutex>

#include "sdk/connection/nat_ref.h"
#include "sdk/connection/timed_connect.h"
#include "sdk/protocol/connect_info.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/connector.h"
#include "sdk/runtime/timer.h"

class connect_manager_t {
 public:
  // Kind 0 connect_device_t, kind 1 connect2_device_t; none for any other
  // kind.
  static connect_manager_t* create(int kind);

  virtual ~connect_manager_t() = default;

  // Copies the record, then clears the direct, NAT and relay switches whose
  // bit of the path mask is 0. A cleared switch stays cleared.
  void set_connect_info(const connect_info_t& info);

  // Starts the paths; done's signature depends on the kind.
  virtual void connect(callback_m* done, const auth_info_t* login, bool use_relay, bool use_direct,
                       bool use_nat);
  virtual void connect_via_relay(const char* host, uint16_t port, callback_m* done);
  // Paths a connect would start now.
  virtual int path_count() { return 0; }
  // The owner gave up (logout): running paths end now and report nothing
  // more. The single-path manager is never started by the front, so it has
  // nothing to stop.
  virtual void cancel() {}
  // Drops the owner's reference.
  virtual void dispose() = 0;

  const connect_info_t& connect_info() const { return info_; }
  bool direct_switch() const { return direct_on_; }
  bool nat_switch() const { return nat_on_; }
  bool relay_switch() const { return relay_on_; }

 protected:
  connect_manager_t() = default;

  connect_info_t info_;
  bool direct_on_ = true;
  bool nat_on_ = true;
  bool relay_on_ = true;
};

class connect_device_t : public connect_manager_t, public bio_base_t<connect_device_t> {
 public:
  using done_t = bas::callback<void(int, socket_r, int)>;

  connect_device_t();
  ~connect_device_t() override;

  // Login record and switches are not used.
  void connect(callback_m* done, const auth_info_t* login, bool use_relay, bool use_direct,
               bool use_nat) override;
  void dispose() override { release(); }

  void i_on_connect(uint32_t attempt, const done_t& done, int error, socket_r s);
  void i_on_timeout(uint32_t attempt, const done_t& done, const retained<socket_r>& s);

 private:
  // Starts the direct (nat false) or NAT attempt of the running connect.
  void i_attempt(const done_t& done, bool nat);
  void i_nat_connect(socket_r& s, const bas::callback<void(int, socket_r)>& cb);

  connect_tools_t tools_;
  nat_r nat_;
  std::mutex lock_;
  uint32_t attempt_ = 0;  // the running attempt; older completions are ignored
  bool done_ = false;
  bool nat_tried_ = false;
};
