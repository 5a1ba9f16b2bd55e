/*
 * Tests the strand runtime over the shared io_service pool. Its worker count only rises, to at
 * most two, whatever count is asked for. Callbacks bound to one strand with set_strand run one at
 * a time in each poster's order, while different strands run at once on the two workers. A post
 * only queues, and a record naming another strand goes through that one. The live strand count
 * follows create and release, and stop_service joins every worker before a later get starts a
 * fresh pool.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "sdk/runtime/callback.h"
#include "sdk/runtime/io_service_pool.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace {

using asynctest::owned_strand_t;

// Each CTest case runs in its own process, so the pool may still be
// unborn here; run as one binary it may already have two workers.
TEST(Strand, WorkerCountNeverExceedsTwoAndNeverDrops) {
  const int before_workers = io_service_pool_thread_count();

  // Gets start at most one worker, so an unborn pool reads 1 here and one that already has two
  // keeps 2.
  for (int i = 0; i < 5; ++i) io_service_pool_get();
  const int first = std::max(before_workers, 1);
  EXPECT_EQ(io_service_pool_thread_count(), first);

  struct step_t {
    int requested;
    int expected;
  };
  // Counts at or below the current one (0, -3, 1) change nothing, 5 and 7 stop at two, and once at
  // two, 1 and 0 do not lower it.
  for (step_t st : {step_t{0, first}, step_t{-3, first}, step_t{1, first}, step_t{5, 2}, step_t{1, 2},
                    step_t{0, 2}, step_t{2, 2}, step_t{7, 2}}) {
    SCOPED_TRACE(st.requested);
    strand_r::set_threads_count(st.requested);
    EXPECT_EQ(io_service_pool_thread_count(), st.expected);
  }
  io_service_pool_get();
  EXPECT_EQ(io_service_pool_thread_count(), 2);
  EXPECT_EQ(asynctest::worker_threads(), 2);  // real threads, not just a counter
}

TEST(Strand, DeliveryIsOrderedAndNeverOverlapsOnTwoWorkers) {
  strand_r::set_threads_count(2);
  constexpr int k_per_strand = 2000;
  constexpr int k_strands = 3;

  struct lane_t {
    owned_strand_t strand;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::vector<int> order;  // written only on the strand
    std::mutex threads_lock;
    std::set<std::thread::id> threads;
  };
  std::vector<std::unique_ptr<lane_t>> lanes;
  for (int i = 0; i < k_strands; ++i) lanes.push_back(std::make_unique<lane_t>());

  // Posts from two threads into every strand; each poster's own order must
  // hold.
  auto poster = [&](int base) {
    // Two posters each post half of k_per_strand to every lane, so each lane gets 2000 callbacks.
    for (int i = 0; i < k_per_strand / 2; ++i) {
      for (auto& lane : lanes) {
        lane_t* l = lane.get();
        bas::callback<void()> cb([l, v = base + i] {
          // If another callback of the same strand is still inside, exchange returns true and the
          // overlap is counted.
          if (l->inside.exchange(true)) l->overlaps.fetch_add(1);
          // The spin widens the window in which an overlap would show.
          volatile int spin = 0;
          for (int k = 0; k < 200; ++k) spin = spin + k;
          // order takes no lock because the strand runs only one callback at a time.
          l->order.push_back(v);
          {
            std::lock_guard<std::mutex> g(l->threads_lock);
            l->threads.insert(std::this_thread::get_id());
          }
          l->inside.store(false);
        });
        cb.set_strand(l->strand.s);
        cb();
      }
    }
  };
  // The bases keep the two posters' values apart: a posts 0 to 999 and b posts 100000 to 100999.
  std::thread a(poster, 0), b(poster, 100000);
  a.join();
  b.join();

  std::set<std::thread::id> all_threads;
  for (auto& lane : lanes) {
    ASSERT_TRUE(asynctest::drain(lane->strand.s));
    EXPECT_EQ(lane->overlaps.load(), 0);
    ASSERT_EQ(lane->order.size(), static_cast<size_t>(k_per_strand));
    int next_a = 0, next_b = 100000;
    for (int v : lane->order) {
      // Each poster's values must come back in the order it posted them, e.g. 0, 1, 2 for a, even
      // though they interleave with b's.
      if (v < 100000)
        EXPECT_EQ(v, next_a++);
      else
        EXPECT_EQ(v, next_b++);
    }
    all_threads.insert(lane->threads.begin(), lane->threads.end());
  }
  // At most two workers ran them, and never this test thread.
  EXPECT_LE(all_threads.size(), 2u);
  EXPECT_EQ(all_threads.count(std::this_thread::get_id()), 0u);
}

TEST(Strand, DifferentStrandsRunAtTheSameTime) {
  strand_r::set_threads_count(2);
  owned_strand_t one, two;
  auto one_started = std::make_shared<asynctest::gate_t>();
  auto two_started = std::make_shared<asynctest::gate_t>();
  std::atomic<bool> saw_other{false};
  bas::callback<void()> first([&, one_started, two_started] {
    one_started->open();
    // two_started opens only if the second callback runs on the other worker while this one still
    // waits.
    saw_other = two_started->wait();  // needs the second worker
  });
  first.set_strand(one.s);
  bas::callback<void()> second([one_started, two_started] {
    one_started->wait();
    two_started->open();
  });
  second.set_strand(two.s);
  first();
  second();
  ASSERT_TRUE(asynctest::drain(one.s));
  ASSERT_TRUE(asynctest::drain(two.s));
  EXPECT_TRUE(saw_other.load());
}

TEST(Strand, PostQueuesTheRecordAndNeverRunsItInsideTheCall) {
  owned_strand_t strand;
  std::atomic<int> ran{0};
  std::atomic<int> seen_right_after_post{-1};
  bas::callback<void()> work([&] { ran.fetch_add(1); });
  bas::callback<void()> on_strand([&] {
    strand.s.post(work.get());
    // Even when posted from the strand itself, the work has not run yet, so this reads 0.
    seen_right_after_post = ran.load();
  });
  on_strand.set_strand(strand.s);
  on_strand();
  ASSERT_TRUE(asynctest::eventually([&] { return ran.load() == 1; }));
  EXPECT_EQ(seen_right_after_post.load(), 0);
}

TEST(Strand, RecordNamingAnotherStrandIsDeliveredThroughIt) {
  owned_strand_t outer, inner;
  auto done = std::make_shared<asynctest::gate_t>();
  std::atomic<bool> on_inner{false};
  bas::callback<void()> cb([&, done] {
    on_inner = inner.running_here();
    done->open();
  });
  cb.set_strand(inner.s);
  // The callback is posted through outer but names inner, so it must run on inner.
  outer.s.post(cb.get());
  ASSERT_TRUE(done->wait());
  EXPECT_TRUE(on_inner.load());
}

TEST(Strand, LiveStrandCountFollowsCreateAndRelease) {
  ASSERT_TRUE(asynctest::settled());
  const int64_t before = io_service_pool_live_strands();
  strand_r s;
  ASSERT_TRUE(s.create());
  EXPECT_EQ(io_service_pool_live_strands(), before + 1);
  // Releasing the only reference returns 0, empties the handle and takes one off the live count.
  EXPECT_EQ(s.release(), 0);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(io_service_pool_live_strands(), before);
}

TEST(Strand, StopServiceDrainsAndALaterUseStartsAFreshPoolWithOneWorker) {
  {
    owned_strand_t s;
    std::atomic<bool> ran{false};
    bas::callback<void()> cb([&] { ran = true; });
    cb.set_strand(s.s);
    cb();
    ASSERT_TRUE(asynctest::drain(s.s));
    EXPECT_TRUE(ran.load());
  }
  // stop_service joins the workers, so both the count and the real threads read 0.
  strand_r::stop_service();
  EXPECT_EQ(io_service_pool_thread_count(), 0);
  EXPECT_EQ(asynctest::worker_threads(), 0);  // joined

  // The next get builds a new pool with a single worker.
  io_service_pool_get();
  EXPECT_EQ(io_service_pool_thread_count(), 1);
  EXPECT_EQ(asynctest::worker_threads(), 1);
  owned_strand_t again;
  EXPECT_TRUE(asynctest::drain(again.s));
}

}  // namespace
