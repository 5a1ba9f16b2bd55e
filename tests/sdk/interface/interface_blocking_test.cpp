// Blocking calls give up after the waiter's time-out and release what a
// late completion hands over.
#include <gtest/gtest.h>

#include <thread>

#include "sdk/interface/blocking.h"
#include "sdk/runtime/mem.h"

namespace {

constexpr int k_short_wait_ms = 20;

// Shortens the blocking time-out for one test.
struct short_wait {
  session_settings_t saved = session_settings();
  short_wait() {
    session_settings_t s = saved;
    s.waiter_timeout_ms = k_short_wait_ms;
    set_session_settings(s);
  }
  ~short_wait() { set_session_settings(saved); }
};

TEST(Blocking, CompletionInTimeFillsTheSlots) {
  bas::TAsynWaiter<void(char*, int)> w;
  auto cb = w.callback();
  std::thread([cb] { cb(mem_strdup("<reply/>"), 8); }).join();
  ASSERT_EQ(SDK_OK, interface_wait(w));
  EXPECT_STREQ("<reply/>", w.get<0>());
  EXPECT_EQ(8, w.get<1>());
  mem_free(w.get<0>());
}

TEST(Blocking, LateReplyAfterTheTimeOutIsReleased) {
  short_wait s;
  bas::callback<void(char*, int)> late;
  {
    bas::TAsynWaiter<void(char*, int)> w;
    late = w.callback();
    EXPECT_EQ(SDK_ERR_TIMEOUT, interface_wait(w));
    EXPECT_EQ(nullptr, w.get<0>());
  }
  // The block handed over now has no reader: LeakSanitizer reports it
  // unless the completion released it.
  std::thread([late] { late(mem_strdup("<late/>"), 7); }).join();
  late = nullptr;
}

TEST(Blocking, SecondCompletionsHandOversAreReleased) {
  bas::TAsynWaiter<void(char*, int)> w;
  auto cb = w.callback();
  cb(mem_strdup("first"), 5);
  cb(mem_strdup("second"), 6);
  ASSERT_EQ(SDK_OK, interface_wait(w));
  EXPECT_STREQ("first", w.get<0>());
  mem_free(w.get<0>());
}

TEST(Blocking, TimedOutIntegerCallsKeepTheirStartValues) {
  short_wait s;
  bas::TAsynWaiter<void(int, int)> w;
  auto late = w.callback();
  EXPECT_EQ(SDK_ERR_TIMEOUT, interface_wait(w));
  std::thread([late] { late(1, 2); }).join();
  EXPECT_EQ(0, w.get<0>());
  EXPECT_EQ(0, w.get<1>());
  EXPECT_FALSE(w.completed());
}

}  // namespace
