// The SDK's spare threads: made at its start, they run the SDK's
// short-lived threads (traversal attempts, playback readers) while a large
// library's load holds every thread start (the stand-in in
// tests/support/slow_load), and a run joined is waited for as a thread's
// join would be.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/nat2/pj2/os.h"
#include "sdk/runtime/spare_threads.h"
#include "tests/support/slow_load_run.h"

namespace {

constexpr int kSpares = 3;

// Spares made, and waiting for work.
void makeSpares() {
  bas::reserve_spare_threads(kSpares);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bas::idle_spare_threads() < kSpares && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(bas::idle_spare_threads(), kSpares);
}

TEST(SpareThreads, TheEnginesThreadsBeginWhileALoadHoldsThreadStarts) {
  makeSpares();
  qvtest::SlowLoad load(QV_SLOW_LOAD_LIB, "5000");
  ASSERT_TRUE(load.waitHolds());
  std::atomic<int> during{0}, ran{0};
  std::vector<std::unique_ptr<pj2::thread_t>> threads(kSpares);
  for (auto& t : threads)
    ASSERT_EQ(pj2::thread_t::create(
                  "spare test",
                  [&] {
                    // Registered on the spare as on a thread of its own.
                    EXPECT_TRUE(pj2::thread_is_registered());
                    EXPECT_STREQ(pj2::thread_name(), "spare test");
                    if (!load.relocated()) ++during;
                    ++ran;
                  },
                  0, &t),
              pj2::PJ2_SUCCESS);
  for (auto& t : threads) EXPECT_EQ(t->join(), pj2::PJ2_SUCCESS);
  // Joined: every function has returned.
  EXPECT_EQ(ran.load(), kSpares);
  EXPECT_EQ(during.load(), kSpares) << "a thread waited for the load to end";
  load.join();
}

TEST(SpareThreads, AJoinWaitsForTheFunctionAndNotForItself) {
  makeSpares();
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  std::unique_ptr<pj2::thread_t> self_joined;
  std::atomic<int> self_join_status{-1};
  std::unique_ptr<pj2::thread_t> t;
  ASSERT_EQ(pj2::thread_t::create(
                "joined",
                [&] {
                  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  returned = true;
                },
                0, &t),
            pj2::PJ2_SUCCESS);
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    EXPECT_EQ(t->join(), pj2::PJ2_SUCCESS);
    joined = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(joined) << "the join did not wait for the function";
  release = true;
  joiner.join();
  EXPECT_TRUE(returned);
  // A thread that joins its own handle is told so instead of waiting.
  std::atomic<bool> created{false};
  ASSERT_EQ(pj2::thread_t::create(
                "self join",
                [&] {
                  while (!created) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  self_join_status = self_joined->join();
                },
                0, &self_joined),
            pj2::PJ2_SUCCESS);
  created = true;
  while (self_join_status == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(self_join_status.load(), EDEADLK);
  self_joined->detach();
}

// More runs than spares: the rest get threads of their own.
TEST(SpareThreads, RunsBeyondTheIdleSparesGetThreadsOfTheirOwn) {
  makeSpares();
  const int runs = bas::spare_threads() + 4;
  std::atomic<bool> release{false};
  std::atomic<int> began{0};
  std::vector<std::unique_ptr<bas::thread_run_t>> all;
  for (int i = 0; i < runs; ++i) {
    all.push_back(bas::thread_run_t::start("beyond", [&] {
      ++began;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    ASSERT_TRUE(all.back());
  }
  // All at once: none waits for another to free its thread.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (began < runs && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(began.load(), runs);
  release = true;
  for (auto& r : all) EXPECT_TRUE(r->join());
}

}  // namespace
