// A simulated device that accepts the interface's logins, with the session
// and connection settings shortened for tests, for the device session and
// live media suites.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "sdk/connection/connection_settings.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/protocol/pu_proxy.h"
#include "sim/device/sim_device.h"
#include "tests/sdk/protocol/session_test_support.h"

namespace ifacetest {

using asynctest::k_wait_ms;
using sessiontest::k_login_salt;

constexpr const char* k_sn = "SIM0001";

// Session and connection settings for one test, restored afterwards.
struct scoped_timings {
  session_settings_t old_session = session_settings();
  connection_settings_t old_connection = connection_settings();
  explicit scoped_timings(int start_deadline_ms = 3000) {
    session_settings_t s = sessiontest::fast_settings();
    s.start_deadline_ms = start_deadline_ms;
    set_session_settings(s);
    connection_settings_t c = old_connection;
    c.login_salt = k_login_salt;
    set_connection_settings(c);
  }
  ~scoped_timings() {
    set_session_settings(old_session);
    set_connection_settings(old_connection);
  }
};

// A device of the given header version that accepts the guest login (or
// the login key `secret` stands for), started.
struct sim_camera {
  qvsim::sim_device_t dev;
  explicit sim_camera(int version, const std::string& secret = "guest") : dev(version) {
    qvsim::sim_device_t::login_answer_t a;
    a.body = "<Message><Ver>" + std::to_string(version) + ".0</Ver></Message>";
    dev.answer_login(a);
    dev.check_login(k_login_salt, secret);
    EXPECT_TRUE(dev.start());
  }
};

// Everything of device sessions is gone (after the tests' logouts).
inline bool sessions_gone() {
  return asynctest::eventually([] { return sessiontest::session_objects() == 0; });
}

// A session logged in by address as the guest; null on failure.
inline void* guest_login(const sim_camera& cam) {
  void* s = nullptr;
  EXPECT_EQ(SDK_OK, pu_login("127.0.0.1", cam.dev.port(), k_sn, "guest", "", 0, &s));
  return s;
}

}  // namespace ifacetest
