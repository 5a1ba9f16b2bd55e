// A device session against the simulated device, with shortened timings,
// for the session suites: it logs in for real (the device answers the
// login with its own version), or through a scripted authentication where
// a scripted sequence of reports is the point.
#pragma once
#include <memory>
#include <string>

#include "sdk/connection/connection_settings.h"
#include "sdk/protocol/async_waiter.h"
#include "sdk/protocol/pu_proxy.h"
#include "sdk/runtime/result_codes.h"
#include "sim/device/sim_auth.h"
#include "tests/sdk/protocol/netport_test_support.h"

namespace sessiontest {

using namespace netporttest;
using qvsim::auth_report_t;
using qvsim::auth_run_t;

// Timings short enough for tests; each test states what it relies on.
inline session_settings_t fast_settings() {
  session_settings_t s;
  s.heartbeat_period_ms = 40;
  // Long enough that a loaded machine never drops a link by accident; the
  // heartbeat suite shortens it.
  s.heartbeat_liveness_ms = 2000;
  s.start_deadline_ms = 3000;
  s.retry_delay_ms = 100;
  s.check_period_ms = 50;
  s.waiter_timeout_ms = k_wait_ms;
  return s;
}

// The same timings on a virtual clock that only the test moves: every
// period and deadline of the session, its ports and its waiters runs there.
inline session_settings_t on_virtual_clock(session_settings_t s, int64_t start_ms = 1000000) {
  s.clock = bas::virtual_clock_t::make(start_ms);
  return s;
}

// Everything alive of sessions and their ports and heartbeats.
inline int64_t session_objects() {
  return pu_proxy_t::live_count() + pu_proxy_tt<qv_v1_protocol>::live_count() +
         pu_proxy_tt<qv_v2_protocol>::live_count() + heartbeat_command_t::live_count();
}

// The header a failed command receives.
inline bool is_failure_notice(const delivery_t& d, uint32_t status) {
  return d.header.command == 0 && d.header.status == status && !d.has_body;
}

// How the harness's sessions log in.
enum class login_t { scripted, real };

// Salt of the real logins in the session suites.
constexpr const char* k_login_salt = "qvtest";

class session_harness_t {
 public:
  qvsim::sim_device_t dev;
  std::shared_ptr<qvsim::auth_script_t> script = qvsim::auth_script_t::make();
  pu_proxy_t* session = nullptr;
  session_settings_t settings;

  explicit session_harness_t(int version, session_settings_t s = fast_settings(),
                             login_t login = login_t::scripted)
      : dev(version), settings(s) {
    // Sessions of earlier tests may still be on their way out (destroyed on
    // their strands): the baseline is taken once they are gone.
    EXPECT_TRUE(asynctest::settled()) << "deferred releases never ended";
    baseline_ = session_objects();
    old_settings_ = set_session_settings(s);
    old_connection_ = connection_settings();
    if (login == login_t::real) {
      connection_settings_t c = old_connection_;
      c.login_salt = k_login_salt;
      set_connection_settings(c);
      qvsim::sim_device_t::login_answer_t a;
      a.body = "<Message><Ver>" + std::to_string(version) + ".0</Ver></Message>";
      dev.answer_login(a);
      dev.check_login(k_login_salt, "guest");
      old_factory_ = set_session_auth_factory(nullptr);
    } else {
      old_factory_ = set_session_auth_factory(script->factory());
    }
    dev.start();
    session = pu_proxy_t::create();
    point_at_device(session);
  }
  ~session_harness_t() {
    logout();
    set_session_auth_factory(old_factory_);
    set_session_settings(old_settings_);
    set_connection_settings(old_connection_);
    dev.stop();
  }
  session_harness_t(const session_harness_t&) = delete;
  session_harness_t& operator=(const session_harness_t&) = delete;

  void point_at_device(pu_proxy_t* s) {
    host_port_arg_t slots[5] = {{"127.0.0.1", dev.port()}, {}, {}, {}, {}};
    s->set_connect_info(slots, "SIM0001", 1, CONNECT_MANAGER_MULTI_PATH, CONNECT_PATH_ALL);
    s->set_auth_info("guest", "", "SIM0001", AUTH_TYPE_DEFAULT);
  }

  // A connection of this version on the first authentication.
  void connect_run(int is_auth = 0, int ct = 1) {
    script->add_run(auth_run_t{{auth_report_t{0, dev.version(), is_auth, ct}}, false, false});
  }

  // start_auth and its result; -1 when none came in time (real time, also
  // when the session runs on a virtual clock).
  int start(int ms = k_wait_ms) {
    auto result = value_log_t<int>::make();
    session->start_auth(result->sink().get());
    return result->wait(1, ms) ? result->at(0) : -1;
  }

  // The virtual clock of the settings (null when they have none).
  bas::virtual_clock_t* clock() const { return settings.clock.get(); }
  // Waits until a wait due at `at` is armed on the virtual clock: a test
  // that steps a period waits for the re-arm before the next step.
  bool rearmed(int64_t at) {
    return asynctest::eventually([&] { return clock()->has_deadline(at); });
  }

  // Work on the session's strand (or here while it has none), waited for.
  void on_strand(std::function<void()> fn) {
    if (session->strand.empty()) {
      fn();
      return;
    }
    run_on(session->strand, std::move(fn));
  }
  size_t working_count() {
    size_t n = 0;
    on_strand([&] {
      session->lock.lock();
      n = session->working_commands.size();
      session->lock.unlock();
    });
    return n;
  }
  bool port_open() {
    bool open = false;
    on_strand([&] { open = !session->no_open_port(); });
    return open;
  }

  // Logout as the interface does it; true once nothing of the session is
  // left.
  bool logout() {
    if (!session) return true;
    session->close();
    session->release();
    session = nullptr;
    return asynctest::eventually([&] { return session_objects() == baseline_; });
  }

 private:
  int64_t baseline_ = 0;
  session_settings_t old_settings_;
  session_auth_factory_t old_factory_;
  connection_settings_t old_connection_;
};

}  // namespace sessiontest
