// The LAN search tests' network: two namespaces of the test's own joined by
// a veth pair, the phone at 10.201.1.77/22 and the simulated device at
// 10.201.2.10/22, each the other's default gateway (no 192.168.x.x network
// anywhere). While it is up, the SDK's workers and the test's thread live
// in the phone's namespace.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sdk/utility/search_server.h"
#include "sim/device/sim_lan.h"
#include "tests/sdk/utility/lan_test_support.h"
#include "tests/support/netns.h"

namespace lantest {

constexpr const char* k_phone_ip = "10.201.1.77";
constexpr const char* k_device_ip = "10.201.2.10";
constexpr const char* k_mask = "255.255.252.0";
// One second of the re-send period, shortened.
constexpr int k_unit_ms = 20;

class lan_netns_fixture : public ::testing::Test {
 protected:
  qvtest::scoped_netns phone, device;
  std::unique_ptr<qvsim::sim_lan_device_t> sim;
  std::unique_ptr<settings_guard> guard;
  std::unique_ptr<qvtest::scoped_netns::enter_t> inside;
  int home_fd = -1;
  bool workers_moved = false;

  // Skips the test when namespaces cannot be made. `salt`: the key salt of
  // the search and the device, or null to leave the setting alone.
  void rig_up(const char* salt) {
    if (!phone.unavailable().empty()) GTEST_SKIP() << phone.unavailable();
    if (!device.unavailable().empty()) GTEST_SKIP() << device.unavailable();
    ASSERT_TRUE(phone.ip("link add qvlan0 type veth peer name qvlan1 netns " + device.name()));
    ASSERT_TRUE(phone.ip(std::string("addr add ") + k_phone_ip + "/22 dev qvlan0"));
    ASSERT_TRUE(device.ip(std::string("addr add ") + k_device_ip + "/22 dev qvlan1"));
    for (auto* ns : {&phone, &device}) {
      ASSERT_TRUE(ns->ip("link set lo up"));
    }
    ASSERT_TRUE(phone.ip("link set qvlan0 up"));
    ASSERT_TRUE(device.ip("link set qvlan1 up"));
    ASSERT_TRUE(phone.ip(std::string("route add default via ") + k_device_ip));
    ASSERT_TRUE(device.ip(std::string("route add default via ") + k_phone_ip));

    device_search_settings_t s = device_search_settings();
    s.interface_name = "qvlan0";
    s.period_unit_ms = k_unit_ms;
    if (salt) s.key_salt = salt;
    guard = std::make_unique<settings_guard>(s);

    qvsim::lan_identity_t id;
    id.address = k_device_ip;
    id.mask = k_mask;
    id.gateway = k_phone_ip;
    id.sn = "SIMLAN000042";
    sim = std::make_unique<qvsim::sim_lan_device_t>(id);
    if (salt) sim->set_key_salt(salt);
    {
      qvtest::scoped_netns::enter_t in_device(device);
      ASSERT_TRUE(in_device.ok());
      ASSERT_TRUE(sim->start());
    }
    home_fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int phone_fd = open(("/var/run/netns/" + phone.name()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_fd, 0);
    ASSERT_GE(phone_fd, 0);
    workers_moved = move_workers(phone_fd);
    close(phone_fd);
    ASSERT_TRUE(workers_moved);
    inside = std::make_unique<qvtest::scoped_netns::enter_t>(phone);
    ASSERT_TRUE(inside->ok());
  }

  // After every search has been stopped and released.
  void rig_down() {
    // Nothing of a search may be left when the namespace goes.
    for (int i = 0; i < 1000 && utility::search_server_t::live_count() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(utility::search_server_t::live_count(), 0);
    inside.reset();
    if (workers_moved) {
      EXPECT_TRUE(move_workers(home_fd));
    }
    if (home_fd >= 0) close(home_fd);
    if (sim) sim->stop();
    guard.reset();
  }

  void settle(int periods) {
    std::this_thread::sleep_for(std::chrono::milliseconds(periods * k_unit_ms));
  }
};

}  // namespace lantest
