/*
 * Creates a manager by kind and implements the single-path manager connect_device_t. Each attempt
 * gets a new number in attempt_, so completions and deadlines from older attempts are ignored.
 * connect starts with NAT or direct, depending on connect type. i_attempt opens a socket, arms a
 * single_path_timeout_ms deadline and starts the step. The first result of the current attempt is
 * delivered by i_on_connect. i_on_timeout closes the socket and then either reports a time-out or
 * moves on to NAT.
 */
#include "sdk/connection/connect_manager.h"

#include "sdk/connection/connect2_device.h"
#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/connection/timed_connect.h"
#include "sdk/runtime/net/socket_impl.h"
#include "sdk/runtime/result_codes.h"

connect_manager_t* connect_manager_t::create(int kind) {
  switch (kind) {
    case CONNECT_MANAGER_SINGLE_PATH:
      return bio_new<connect_device_t>();
    case CONNECT_MANAGER_MULTI_PATH:
      return bio_new<connect2_device_t>();
    default:
      return nullptr;
  }
}

void connect_manager_t::set_connect_info(const connect_info_t& info) {
  info_ = info;
  // Example: a mask with only the direct bit set clears the NAT and relay switches and leaves
  // direct as it was.
  if ((info.path_mask & CONNECT_PATH_DIRECT) == 0) direct_on_ = false;
  if ((info.path_mask & CONNECT_PATH_NAT) == 0) nat_on_ = false;
  if ((info.path_mask & CONNECT_PATH_RELAY) == 0) relay_on_ = false;
}

// The base versions ignore the call and never invoke done; connect_device_t does not override
// connect_via_relay, so on kind 0 a relay connect reports nothing.
void connect_manager_t::connect(callback_m*, const auth_info_t*, bool, bool, bool) {}

void connect_manager_t::connect_via_relay(const char*, uint16_t, callback_m*) {}

namespace {
// Connect types that start with NAT traversal.
bool nat_first(int connect_type) { return connect_type == 6 || connect_type == 7; }
// Connect types that never fall back to NAT traversal.
bool no_nat_fallback(int connect_type) {
  return connect_type == 0 || connect_type == 512 || connect_type == CONNECT_TYPE_LAN_LOGIN;
}
}  // namespace

connect_device_t::connect_device_t() {
  nat_.create();  // fails when no NAT component is registered; never waits
}

connect_device_t::~connect_device_t() { nat_.release(); }

void connect_device_t::connect(callback_m* done, const auth_info_t*, bool, bool, bool) {
  // Types for which nat_first holds go straight to the NAT step; all others start with a direct
  // connect.
  bool nat = nat_first(info_.connect_type);
  i_attempt(done_t(done), nat);
}

void connect_device_t::i_attempt(const done_t& done, bool nat) {
  uint32_t attempt;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The new number makes every pending completion or deadline of the previous attempt stale.
    attempt = ++attempt_;
    done_ = false;
    nat_tried_ = nat;
  }
  // Reached only from i_on_timeout after a direct attempt. Example: type 0 times out on direct,
  // then stops here with CONN_ERR_TIMEOUT instead of trying NAT.
  if (nat && !nat_first(info_.connect_type) && no_nat_fallback(info_.connect_type)) {
    // The direct attempt timed out and this connect type has no NAT step.
    {
      std::lock_guard<std::mutex> g(lock_);
      done_ = true;
      nat_tried_ = false;
    }
    if (tools_.timer) tools_.timer.cancel();
    done(CONN_ERR_TIMEOUT, socket_r(), 0);
    return;
  }
  socket_r raw;
  // The failure is reported at once; no deadline is armed, so nothing else reports for this
  // attempt.
  if (!tools_.ready() || !raw.create()) {
    {
      std::lock_guard<std::mutex> g(lock_);
      done_ = true;
    }
    done(CONN_ERR_FAILED, socket_r(), 0);
    return;
  }
  // The deadline holds its own reference to the socket so it can close it after the connect's
  // frame is gone.
  retained<socket_r> s = retained<socket_r>::adopt(raw);
  bas::callback<void(int, socket_r)> cb = bas::make_callback<void(int, socket_r)>(
      this, &connect_device_t::i_on_connect, attempt, done);
  tools_.timer.wait(connection_settings().single_path_timeout_ms,
              bas::make_callback<void()>(this, &connect_device_t::i_on_timeout, attempt, done, s));
  if (nat)
    i_nat_connect(*s, cb);
  else
    tools_.connector.connect(*s, info_.device_addr.host, info_.device_addr.port, cb.get());
}

void connect_device_t::i_nat_connect(socket_r& s, const bas::callback<void(int, socket_r)>& cb) {
  // nat_ is empty when create found no NAT component; the callback then fails synchronously.
  if (nat_.empty()) {
    cb(CONN_ERR_FAILED, socket_r());  // no NAT component: the step fails at once
    return;
  }
  nat_.connect(s, info_.sn, info_.nat_server.host, info_.nat_server.port, info_.nat_server2.host,
               info_.nat_server2.port, info_.relay_server.host, info_.relay_server.port,
               info_.connect_type, cb.get());
}

void connect_device_t::i_on_connect(uint32_t attempt, const done_t& done, int error, socket_r s) {
  if (error == BIO_ERR_ABORTED) return;  // our deadline closed the socket
  {
    std::lock_guard<std::mutex> g(lock_);
    // Stale attempt, or the deadline already reported: the result is dropped.
    if (attempt != attempt_ || done_) return;
    done_ = true;
    nat_tried_ = false;
  }
  tools_.timer.cancel();
  if (error != 0)
    done(error, socket_r(), 0);
  else
    bas::deliver_with_socket(done, s, 0, s, 0);
}

void connect_device_t::i_on_timeout(uint32_t attempt, const done_t& done,
                                    const retained<socket_r>& s) {
  bool was_nat;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A completion that already reported, or a newer attempt, makes this deadline a no-op.
    if (attempt != attempt_ || done_) return;
    done_ = true;
    was_nat = nat_tried_;
  }
  close_socket_on_strand(*s);  // the pending connect completes aborted and is ignored
  // After NAT the time-out is final; after direct, the same done gets a second, NAT, attempt with
  // a fresh deadline.
  if (was_nat)
    done(CONN_ERR_TIMEOUT, socket_r(), 0);
  else
    i_attempt(done, true);
}
