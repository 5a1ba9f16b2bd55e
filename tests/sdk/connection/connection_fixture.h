// Base of the manager and front suites: the test salt, every connection
// deadline set to DeadlineMs (the manager's own to 2000 ms), a login as
// admin/pass to SN0001 with connect type 4 and no slot filled, and the
// traversal stand-in registered and failing.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/sdk/connection/connection_test_support.h"
#include "sdk/connection/nat_connect.h"
#include "tests/sdk/connection/nat2_double.h"

namespace conntest {

constexpr const char* k_test_salt = "qvtest";
constexpr int k_connect_type_default = 4;  // any connect type but 3

template <int DeadlineMs>
struct connect_fixture : ::testing::Test {
  scoped_settings settings{[](connection_settings_t& s) {
    s.login_salt = k_test_salt;
    s.handshake_timeout_ms = DeadlineMs;
    s.direct_connect_timeout_ms = DeadlineMs;
    s.relay_connect_timeout_ms = DeadlineMs;
    s.relay_login_timeout_ms = DeadlineMs;
    s.multi_path_timeout_ms = 2000;
  }};
  std::shared_ptr<reports_t> reports = reports_t::make();
  auth_info_t login;
  connect_info_t info;

  void SetUp() override {
    register_nat2_double();
    nat2_script().reset();
    prepare_login(login, info, k_connect_type_default);
  }
  // A disposed manager's traversal connector ends soon after, on the
  // SDK's threads; none may outlive its test (the next test of the process
  // counts them).
  void TearDown() override {
    wait_live_connectors(0);
    EXPECT_EQ(nat_connect_t::live_count(), 0) << "traversal connectors left by the test";
  }
  // Waits (up to k_wait_ms) until `n` traversal connectors are alive.
  static void wait_live_connectors(int64_t n) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(k_wait_ms);
    while (nat_connect_t::live_count() != n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static void slot(host_port_t& s, uint16_t port) { set_slot(s, port); }
};

}  // namespace conntest
