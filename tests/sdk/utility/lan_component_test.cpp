// The LAN search component's life cycle where no network is needed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sdk/utility/device_search.h"
#include "sdk/utility/lan_result_codes.h"
#include "sdk/utility/local_net.h"
#include "tests/sdk/utility/lan_test_support.h"

namespace {

using utility::device_search_t;

struct LanComponent : ::testing::Test {
  device_search_settings_t s = [] {
    device_search_settings_t v = device_search_settings();
    // No such interface: init can never reach a real network.
    v.interface_name = "qvnolan0";
    return v;
  }();
  lantest::settings_guard guard{s};
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  utility::search_result_cb cb{[c = calls](_DEVICE_SEARCH_RES_INL, int) { ++*c; }};
  _DEVICE_SEARCH_PARAM_INL param{3, "1.2.3.4", "255.0.0.0", "1.2.3.1", 0, cb.get()};
  _RESET_IP_INL reset{"SN", "1.1.1.1", "1.1.1.2", "255.0.0.0", nullptr};
  _CONFIG_SN_LOT_UPDATE_INFO config{"1.1.1.2", nullptr, nullptr, 1,       nullptr,
                                    nullptr,   "LOT",   0,       nullptr, nullptr};
};

TEST_F(LanComponent, EveryOperationButInitNeedsAWorkingObject) {
  device_search_r d;
  ASSERT_TRUE(d.create());
  EXPECT_EQ(d.search(), LAN_ERR_STATE);
  EXPECT_EQ(d.reset_ip(reset), LAN_ERR_STATE);
  EXPECT_EQ(d.config_info(config), LAN_ERR_STATE);
  EXPECT_EQ(d.uninit(), LAN_ERR_STATE);
  EXPECT_EQ(d.release(), 0);
}

TEST_F(LanComponent, AFailedInitKeepsAStoppedWorkingObjectUntilUninit) {
  const int64_t before = device_search_t::live_count();
  device_search_r d;
  ASSERT_TRUE(d.create());
  EXPECT_EQ(device_search_t::live_count(), before + 1);
  // The texts of the record change nothing: the facts are looked up.
  EXPECT_EQ(d.init(param), LAN_ERR_NO_NETWORK);
  EXPECT_EQ(d.init(param), LAN_ERR_STATE);
  EXPECT_EQ(d.search(), 0);
  EXPECT_EQ(d.reset_ip(reset), 0);
  EXPECT_EQ(d.config_info(config), 0);
  EXPECT_EQ(d.uninit(), 0);
  EXPECT_EQ(d.uninit(), LAN_ERR_STATE);
  // init runs again after uninit and looks the facts up anew.
  EXPECT_EQ(d.init(param), LAN_ERR_NO_NETWORK);
  EXPECT_EQ(d.uninit(), 0);
  EXPECT_EQ(d.release(), 0);
  EXPECT_EQ(device_search_t::live_count(), before);
  EXPECT_EQ(calls->load(), 0);
}

TEST_F(LanComponent, AddressAndMaskComeFromTheNamedInterface) {
  char* raw = nullptr;
  get_local_mask("qvnolan0", &raw);
  EXPECT_EQ(raw, nullptr);
  get_local_ip("qvnolan0", &raw);
  EXPECT_EQ(raw, nullptr);
  ASSERT_EQ(get_local_ip("lo", &raw), 0);
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw, "127.0.0.1");
  mem_free(raw);
  ASSERT_EQ(get_local_mask("lo", &raw), 0);
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw, "255.0.0.0");
  mem_free(raw);
}

TEST_F(LanComponent, ReleasingWithoutUninitStopsTheWorkingObject) {
  device_search_r d;
  ASSERT_TRUE(d.create());
  EXPECT_EQ(d.init(param), LAN_ERR_NO_NETWORK);
  EXPECT_EQ(d.release(), 0);
  // The working object goes on the strand once its close has run (with
  // those of earlier tests: none keeps one).
  for (int i = 0; i < 500 && utility::device_search_impl::live_count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(utility::device_search_impl::live_count(), 0);
}

}  // namespace
