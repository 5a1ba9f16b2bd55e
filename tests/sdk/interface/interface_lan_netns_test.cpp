// LAN search through the interface against the simulated device, in the
// LAN tests' pair of network namespaces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sim/device/sim_lan.h"
#include "tests/sdk/utility/lan_netns_fixture.h"

namespace {

using qvsim::sim_lan_device_t;

using lantest::k_device_ip;
using lantest::k_unit_ms;
constexpr int k_wait_ms = 5000;

// What the sink received.
struct answers_t {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<_LAN_DEVICE_SEARCH_RES, int>> got;
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  int delay_ms = 0;  // how long each sink call takes

  static void sink(void* user, _LAN_DEVICE_SEARCH_RES res, int code) {
    auto* self = static_cast<answers_t*>(user);
    self->inside = true;
    self->calls++;
    if (self->delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(self->delay_ms));
    {
      std::lock_guard<std::mutex> g(self->m);
      self->got.emplace_back(res, code);
    }
    self->cv.notify_all();
    self->inside = false;
  }
  bool wait_from(const std::string& ip, _LAN_DEVICE_SEARCH_RES* out = nullptr) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(k_wait_ms), [&] {
      for (const auto& [r, code] : got)
        if (code == 0 && ip == r.from_ip) {
          if (out) *out = r;
          return true;
        }
      return false;
    });
  }
};

struct LanSearch : lantest::lan_netns_fixture {
  void SetUp() override {
    ASSERT_EQ(sdk_init(), SDK_OK);
    rig_up(nullptr);
  }
  void TearDown() override { rig_down(); }
};

TEST_F(LanSearch, EachModeSearchesByItsOwnWayAndFindsTheDevice) {
  struct case_t {
    int mode;
    bool broadcast;
    bool multicast;
  } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.mode);
    const size_t broadcasts = sim->orders_on(sim_lan_device_t::k_broadcast_port).size();
    const size_t multicasts = sim->orders_on(sim_lan_device_t::k_order_port).size();
    answers_t answers;
    lan_search_param p{c.mode, nullptr, nullptr, nullptr, 0, &answers_t::sink, &answers};
    void* search = nullptr;
    ASSERT_EQ(lan_search_open(&p, &search), SDK_OK);
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(lan_search_probe(search), SDK_OK);
    _LAN_DEVICE_SEARCH_RES r{};
    ASSERT_TRUE(answers.wait_from(k_device_ip, &r));
    EXPECT_STREQ(r.sn, "SIMLAN000042");
    EXPECT_STREQ(r.ip, k_device_ip);
    EXPECT_STREQ(r.dev_name, "Simulated camera");
    const uint16_t port = r.port;
    EXPECT_EQ(port, 80);
    // The answer came by one way; the other order may still be on its way.
    if (c.broadcast) {
      EXPECT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_broadcast_port, broadcasts + 1));
    }
    if (c.multicast) {
      EXPECT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_order_port, multicasts + 1));
    }
    settle(2);
    EXPECT_EQ(sim->orders_on(sim_lan_device_t::k_broadcast_port).size() > broadcasts, c.broadcast);
    EXPECT_EQ(sim->orders_on(sim_lan_device_t::k_order_port).size() > multicasts, c.multicast);
    EXPECT_EQ(lan_search_close(search), SDK_OK);
    EXPECT_EQ(lan_search_close(search), SDK_ERR_EMPTY_HANDLE);
    EXPECT_EQ(lan_search_probe(search), SDK_ERR_EMPTY_HANDLE);
    // A re-send made just before the close may still be on its way to the
    // device: the next case counts from after it has landed.
    for (size_t seen = 0, now = sim->orders().size(); now != seen; now = sim->orders().size()) {
      seen = now;
      settle(2);
    }
  }
}

TEST_F(LanSearch, NoSinkCallRunsOrFollowsOnceCloseHasReturned) {
  // The broadcast repeats every period and each answer takes the sink a
  // while: answers are arriving and being handed over when the close comes.
  answers_t answers;
  answers.delay_ms = k_unit_ms;
  lan_search_param p{3, nullptr, nullptr, nullptr, 1, &answers_t::sink, &answers};
  void* search = nullptr;
  ASSERT_EQ(lan_search_open(&p, &search), SDK_OK);
  ASSERT_EQ(lan_search_probe(search), SDK_OK);
  ASSERT_TRUE(answers.wait_from(k_device_ip));
  ASSERT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_broadcast_port, 3));
  ASSERT_EQ(lan_search_close(search), SDK_OK);
  EXPECT_FALSE(answers.inside);
  const int seen = answers.calls;
  settle(10);
  EXPECT_EQ(answers.calls, seen);
}

TEST_F(LanSearch, ASearchWithoutASinkStillSearches) {
  const size_t broadcasts = sim->orders_on(sim_lan_device_t::k_broadcast_port).size();
  lan_search_param p{1, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
  void* search = nullptr;
  ASSERT_EQ(lan_search_open(&p, &search), SDK_OK);
  ASSERT_EQ(lan_search_probe(search), SDK_OK);
  EXPECT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_broadcast_port, broadcasts + 1));
  EXPECT_EQ(lan_search_close(search), SDK_OK);
}

}  // namespace
