// The SDK's spare threads: made at its start, they run the SDK's threads
// (traversal attempts, playback readers, event loops) while a large
// library's load holds every thread start (the stand-in in
// tests/support/slow_load), a spare taken is replaced, and a run joined is
// waited for as a thread's join would be.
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
#include "tests/support/spare_threads_run.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kSpares = 3;

// A run's wait, on its thread, until the test lets it go.
void waitFor(const std::atomic<bool>& go) {
  while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Spares made, and every one of them waiting for work: none busy, none
// still starting.
void makeSpares() {
  bas::reserve_spare_threads(kSpares);
  ASSERT_TRUE(qvtest::poll_until(
      [] {
        return bas::idle_spare_threads() >= kSpares &&
               bas::idle_spare_threads() == bas::spare_threads();
      },
      30))
      << bas::idle_spare_threads() << " of " << bas::spare_threads() << " spares wait";
}

TEST(SpareThreads, TheEnginesThreadsBeginWhileALoadHoldsThreadStarts) {
  makeSpares();
  EXPECT_EQ(qvtest::pj2_threads_begun_during_a_load(QV_SLOW_LOAD_LIB, kSpares), kSpares)
      << "a thread waited for the load to end";
}

// Runs that last as long as the process (the traversal client's event
// loop, its UPnP worker) keep their spares; the spares they took are
// replaced before the load, so the runs it meets still find one each.
TEST(SpareThreads, RunsThatLastLeaveTheSparesToTheRunsALoadMeets) {
  makeSpares();
  constexpr int kLasting = 2;
  std::atomic<bool> release{false};
  std::atomic<int> lasting_began{0};
  std::vector<std::unique_ptr<pj2::thread_t>> lasting(kLasting);
  for (auto& t : lasting)
    ASSERT_EQ(pj2::thread_t::create(
                  "lasting",
                  [&] {
                    ++lasting_began;
                    waitFor(release);
                  },
                  0, &t),
              pj2::PJ2_SUCCESS);
  ASSERT_TRUE(qvtest::poll_until([&] { return lasting_began == kLasting; }, 30));
  // The replacements come in the background; without them the count
  // below falls short, so this wait decides nothing by itself.
  qvtest::poll_until([] { return bas::idle_spare_threads() >= kSpares; }, 10);

  EXPECT_EQ(qvtest::pj2_threads_begun_during_a_load(QV_SLOW_LOAD_LIB, kSpares), kSpares)
      << "a thread waited for the load to end";
  release = true;
  for (auto& t : lasting) EXPECT_EQ(t->join(), pj2::PJ2_SUCCESS);
}

// The spare that ran a run goes on to other work; a join of the ended run
// asked from there answers at once, as from any other thread.
TEST(SpareThreads, AJoinOfAnEndedRunFromTheSpareThatRanItAnswersZero) {
  makeSpares();
  // While the load holds thread starts no spare is made, so the spares that
  // wait now are all the runs below can take.
  qvtest::SlowLoad load(QV_SLOW_LOAD_LIB, "5000");
  ASSERT_TRUE(load.waitHolds());
  const int idle = bas::idle_spare_threads();
  ASSERT_EQ(idle, bas::spare_threads());
  std::atomic<std::thread::id> ran_on{};
  std::unique_ptr<pj2::thread_t> first;
  ASSERT_EQ(pj2::thread_t::create(
                "ended", [&] { ran_on = std::this_thread::get_id(); }, 0, &first),
            pj2::PJ2_SUCCESS);
  // Its spare is back once the run has begun and every spare waits again;
  // the count alone is full before a spare has even woken for the run.
  ASSERT_TRUE(qvtest::poll_until(
      [&] { return ran_on.load() != std::thread::id() && bas::idle_spare_threads() == idle; },
      30));

  // One run per waiting spare, each held until all began: one of them is
  // on the spare that ran the first, and joins it.
  std::atomic<bool> release{false};
  std::atomic<int> began{0}, on_that_spare{0}, join_status{-1};
  std::vector<std::unique_ptr<pj2::thread_t>> runs(idle);
  for (auto& t : runs)
    ASSERT_EQ(pj2::thread_t::create(
                  "later",
                  [&] {
                    if (std::this_thread::get_id() == ran_on.load()) {
                      ++on_that_spare;
                      join_status = first->join();
                    }
                    ++began;
                    waitFor(release);
                  },
                  0, &t),
              pj2::PJ2_SUCCESS);
  EXPECT_TRUE(qvtest::poll_until([&] { return began == idle; }, 30));
  release = true;
  for (auto& t : runs) EXPECT_EQ(t->join(), pj2::PJ2_SUCCESS);
  EXPECT_EQ(on_that_spare.load(), 1);
  EXPECT_EQ(join_status.load(), pj2::PJ2_SUCCESS) << "the join was taken for a join of itself";
  EXPECT_EQ(first->join(), pj2::PJ2_SUCCESS);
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
                  waitFor(release);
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
                  waitFor(created);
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
      waitFor(release);
    }));
    ASSERT_TRUE(all.back());
  }
  // All at once: none waits for another to free its thread.
  qvtest::poll_until([&] { return began == runs; }, 30);
  EXPECT_EQ(began.load(), runs);
  release = true;
  for (auto& r : all) EXPECT_TRUE(r->join());
}

}  // namespace
