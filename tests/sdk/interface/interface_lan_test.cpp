// LAN search through the interface where it cannot start: no network.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sdk/interface/qvsdk.h"
#include "sdk/utility/device_search.h"
#include "sdk/utility/lan_result_codes.h"
#include "tests/sdk/utility/lan_test_support.h"

namespace {

void count_sink(void* user, _LAN_DEVICE_SEARCH_RES, int) { ++*static_cast<int*>(user); }

TEST(Lan, OpenWithoutANetworkAnswersTheSearchCodeAndKeepsNothing) {
  ASSERT_EQ(sdk_init(), SDK_OK);
  device_search_settings_t s = device_search_settings();
  s.interface_name = "qvnolan0";  // no such interface: no address, no mask
  lantest::settings_guard guard(s);
  const int64_t before = utility::device_search_t::live_count();
  int calls = 0;
  for (lan_search_callback sink : {&count_sink, static_cast<lan_search_callback>(nullptr)}) {
    lan_search_param p{3, nullptr, nullptr, nullptr, 0, sink, &calls};
    void* search = reinterpret_cast<void*>(1);
    // The search's own code, with its family bits.
    EXPECT_EQ(lan_search_open(&p, &search), LAN_ERR_NO_NETWORK);
    EXPECT_EQ(search, nullptr);
  }
  // The failed search was stopped and released: neither the component nor
  // its working object is left.
  EXPECT_EQ(utility::device_search_t::live_count(), before);
  for (int i = 0; i < 500 && utility::device_search_impl::live_count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(utility::device_search_impl::live_count(), 0);
  EXPECT_EQ(calls, 0);
}

TEST(Lan, ArgumentsAreChecked) {
  lan_search_param p{3, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
  void* search = reinterpret_cast<void*>(1);
  EXPECT_EQ(lan_search_open(nullptr, &search), SDK_ERR_ARGUMENT);
  EXPECT_EQ(lan_search_open(&p, nullptr), SDK_ERR_ARGUMENT);
  EXPECT_EQ(lan_search_probe(nullptr), SDK_ERR_ARGUMENT);
  EXPECT_EQ(lan_search_close(nullptr), SDK_ERR_ARGUMENT);
}

}  // namespace
