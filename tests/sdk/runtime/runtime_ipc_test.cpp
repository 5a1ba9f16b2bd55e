/*
 * Tests event2_r and mutex_r. The fixture creates a fresh event for each test and releases it in
 * TearDown. In these tests, wait returns 0 when signalled and 1 on time-out, wait(-1) blocks until
 * set, and wait(0) only polls. A signal is consumed by one wait, and repeated sets do not add up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sdk/runtime/ipc.h"
#include "sdk/runtime/times.h"

namespace {

struct event_fixture : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(ev.create()); }
  void TearDown() override { ev.release(); }
  event2_r ev;
};

using Event = event_fixture;

TEST_F(Event, SetBeforeWaitIsConsumedByOneWait) {
  EXPECT_FALSE(ev.set());
  // The signal set before the wait is still there; this wait takes it and clears it.
  EXPECT_EQ(ev.wait(-1), 0);
  EXPECT_EQ(ev.wait(0), 1);  // not signalled any more
}

TEST_F(Event, TwoSetsReleaseOneWait) {
  ev.set();
  ev.set();
  EXPECT_EQ(ev.wait(0), 0);
  EXPECT_EQ(ev.wait(0), 1);
}

// A zero wait never blocks: were it taken for "forever", nothing would
// ever set the event and the test would hang into its time-out.
TEST_F(Event, ZeroWaitOnAnUnsignalledEventTimesOutAtOnce) {
  EXPECT_EQ(ev.wait(0), 1);
  EXPECT_EQ(ev.wait(0), 1);
}

TEST_F(Event, FiniteWaitTimesOutAfterItsDeadline) {
  int64_t start = bio_steady_ms();
  // The time-out must not come back before 80 ms of steady time have passed.
  EXPECT_EQ(ev.wait(80), 1);
  EXPECT_GE(bio_steady_ms() - start, 80);
}

TEST_F(Event, ResetClearsASignal) {
  ev.set();
  EXPECT_TRUE(ev.reset());
  EXPECT_EQ(ev.wait(10), 1);
}

TEST_F(Event, InfiniteWaitWakesWhenAnotherThreadSets) {
  // Delays from 0 to 120 ms let the set land either before the wait starts or while it blocks.
  // Each round must leave the event unsignalled.
  for (int delay : {0, 5, 30, 120}) {
    std::thread t([this, delay] {
      sleep_ms(delay);
      ev.set();
    });
    EXPECT_EQ(ev.wait(-1), 0);
    t.join();
    EXPECT_EQ(ev.wait(0), 1) << "left signalled after delay " << delay;
  }
}

// The mutex is locked twice by one thread, so another thread's try_lock fails until both unlocks
// are done. The successful try_lock unlocks again, so release can return 0.
TEST(Mutex, RecursiveAgainstTryLockFromAnotherThread) {
  mutex_r m;
  ASSERT_TRUE(m.create());
  m.lock();
  m.lock();
  bool other = true;
  std::thread([&] { other = m.try_lock(); }).join();
  EXPECT_FALSE(other);
  m.unlock();
  std::thread([&] { other = m.try_lock(); }).join();
  EXPECT_FALSE(other) << "still held once";
  m.unlock();
  std::thread([&] {
    other = m.try_lock();
    if (other) m.unlock();
  }).join();
  EXPECT_TRUE(other);
  EXPECT_EQ(m.release(), 0);
}

TEST(Mutex, ExcludesOtherThreads) {
  mutex_r m;
  ASSERT_TRUE(m.create());
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      m.lock();
      ++counter;
      m.unlock();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  // Two threads each add 20000, so any lost update would show up as a total below 40000.
  EXPECT_EQ(counter, 40000);
  m.release();
}

}  // namespace
