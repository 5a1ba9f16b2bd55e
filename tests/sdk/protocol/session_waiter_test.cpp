// The blocking waiter, the callback adapters and the handle counter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sdk/protocol/async_waiter.h"
#include "sdk/protocol/device_info_command.h"
#include "sdk/protocol/proxy_obj.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace {

using asynctest::k_wait_ms;

PROTO_DEV_INFO_RESP_ record_with_channels(int n) {
  xml_doc_t doc;
  PROTO_DEV_INFO_RESP_ r;
  std::string text = "<Message><DevName>d</DevName><TotalChannel>" + std::to_string(n) +
                     "</TotalChannel><Channel0><Video/></Channel0></Message>";
  get_device_info_command_t::parse_answer(doc, text.c_str(), r);
  return r;
}

TEST(SessionWaiter, CompletionBeforeTheWaitReleasesItAtOnce) {
  bas::TAsynWaiter<void(int, bool)> w;
  EXPECT_EQ(0, w.get<0>());
  EXPECT_FALSE(w.get<1>());
  w.callback()(7, true);
  // A zero wait sees the completion: nothing is waited for.
  ASSERT_EQ(0, w.wait(0));
  EXPECT_EQ(7, w.get<0>());
  EXPECT_TRUE(w.get<1>());
}

TEST(SessionWaiter, RecordSlotOwnsTheTable) {
  bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
  {
    PROTO_DEV_INFO_RESP_ r = record_with_channels(3);
    w.callback()(r, 0);
    EXPECT_EQ(1, r.Borrowed);  // the table moved on
  }
  ASSERT_EQ(0, w.wait(k_wait_ms));
  EXPECT_EQ(0, w.get<0>().Borrowed);
  ASSERT_NE(nullptr, w.get<0>().channel(0));
  EXPECT_EQ(nullptr, w.get<0>().channel(1));
  // A second completion is dropped, not leaked.
  w.callback()(record_with_channels(2), 5);
  EXPECT_EQ(3, w.get<0>().TotalChannel);
  EXPECT_EQ(0, w.get<1>());
}

TEST(SessionWaiter, TwoWaitersInTwoThreadsSeeOnlyTheirOwnResults) {
  bas::TAsynWaiter<void(int, int)> a;
  bas::TAsynWaiter<void(int, int)> b;
  auto ca = a.callback();
  auto cb = b.callback();
  int got_a = -1, got_b = -1;
  std::thread ta([&] {
    if (a.wait(k_wait_ms) == 0) got_a = a.get<0>() * 100 + a.get<1>();
  });
  std::thread tb([&] {
    if (b.wait(k_wait_ms) == 0) got_b = b.get<0>() * 100 + b.get<1>();
  });
  std::thread([cb] { cb(2, 2); }).join();
  std::thread([ca] { ca(1, 1); }).join();
  ta.join();
  tb.join();
  EXPECT_EQ(101, got_a);
  EXPECT_EQ(202, got_b);
}

TEST(SessionWaiter, TimeOutThenLateCompletionWritesIntoLiveStorage) {
  bas::callback<void(PROTO_DEV_INFO_RESP_, int)> late;
  {
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
    late = w.callback();
    const int64_t t0 = bio_steady_ms();
    EXPECT_EQ(1, w.wait(30));
    EXPECT_GE(bio_steady_ms() - t0, 30);
    EXPECT_EQ(0, w.get<0>().TotalChannel);
    EXPECT_FALSE(w.completed());
  }
  // The waiter is gone; its storage is not. The record's table is freed
  // with the completion's copy (AddressSanitizer would see a leak or a
  // write into freed memory otherwise).
  std::thread([late] { late(record_with_channels(4), 0); }).join();
  late = nullptr;
}

TEST(SessionWaiter, NegativeTimeOutUsesTheNamedSetting) {
  session_settings_t s = session_settings();
  session_settings_t shortened = s;
  shortened.waiter_timeout_ms = 20;
  set_session_settings(shortened);
  bas::TAsynWaiter<void(char*, int)> w;
  EXPECT_EQ(1, w.wait(-1));
  EXPECT_EQ(1, w.wait());
  set_session_settings(s);
}

// On a virtual clock the time runs out when the clock reaches the named
// setting, not a millisecond before, however long that takes in real time;
// a completion ends such a wait and takes its deadline off the clock.
TEST(SessionWaiter, OnAVirtualClockTheTimeRunsOutAsTheClockMoves) {
  const session_settings_t s = session_settings();
  session_settings_t v = s;
  v.waiter_timeout_ms = 60000;
  v.clock = bas::virtual_clock_t::make(1000);
  bas::virtual_clock_t* clock = v.clock.get();
  set_session_settings(v);
  std::atomic<int> result{-1};

  bas::TAsynWaiter<void(int)> w;
  std::thread waiting([&] { result = w.wait(); });
  ASSERT_TRUE(asynctest::eventually([&] { return clock->has_deadline(61000); }));
  clock->advance(59999);
  EXPECT_TRUE(clock->has_deadline(61000));
  EXPECT_EQ(-1, result.load()) << "gave up before its time";
  clock->advance(1);
  waiting.join();
  EXPECT_EQ(1, result.load());
  w.callback()(5);  // too late: dropped
  EXPECT_FALSE(w.completed());
  EXPECT_EQ(0, w.get<0>());

  bas::TAsynWaiter<void(int)> c;
  result = -1;
  std::thread answered([&] { result = c.wait(); });
  ASSERT_TRUE(asynctest::eventually([&] { return clock->has_deadline(121000); }));
  c.callback()(7);
  answered.join();
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(7, c.get<0>());
  EXPECT_TRUE(clock->deadlines().empty());
  set_session_settings(s);
}

TEST(SessionWaiter, AdaptersPassValuesOn) {
  bas::TAsynWaiter<void(int)> w;
  bas::unsigned_result_adapter(w.callback())(0x40900104u);
  ASSERT_EQ(0, w.wait(k_wait_ms));
  EXPECT_EQ(0x40900104, w.get<0>());

  bas::TAsynWaiter<void(unsigned char, PROTO_FRAME_DATA_*, int)> f;
  PROTO_FRAME_DATA_ frame{};
  bas::playback_frame_adapter(f.callback())(true, &frame, 3);
  ASSERT_EQ(0, f.wait(k_wait_ms));
  EXPECT_EQ(1, f.get<0>());
  EXPECT_EQ(&frame, f.get<1>());
  EXPECT_EQ(3, f.get<2>());
}

TEST(SessionWaiter, HandleCountReturnsAfterTenHandles) {
  const int64_t before = proxy_obj_t::live_count();
  std::vector<proxy_obj_t*> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(proxy_obj_t::create());
  EXPECT_EQ(before + 10, proxy_obj_t::live_count());
  EXPECT_EQ(nullptr, handles[0]->object);
  for (proxy_obj_t* p : handles) proxy_obj_t::destroy(p);
  EXPECT_EQ(before, proxy_obj_t::live_count());
}

}  // namespace
