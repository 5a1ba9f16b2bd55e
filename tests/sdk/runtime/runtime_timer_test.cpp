#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "sdk/runtime/timer.h"
#include "sdk/runtime/virtual_clock.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace {

using asynctest::eventually;
using asynctest::live_count_t;
using asynctest::owned_strand_t;
using asynctest::tracked_fn;

// A wait that cannot expire during a test, and a short one that does.
constexpr int k_never_ms = 600000;
constexpr int k_short_ms = 5;

struct timer_fixture : ::testing::Test {
  timer_r t;
  void SetUp() override { ASSERT_TRUE(t.create()); }
  void TearDown() override {
    if (!t.empty()) {
      t.cancel();
      t.release();
    }
  }
};

using Timer = timer_fixture;

TEST_F(Timer, SecondWaitAbortsTheFirstWhoseCallbackIsReleasedUncalled) {
  live_count_t first, second;
  t.wait(k_never_ms, bas::callback<void()>(tracked_fn<8>(&first)));
  t.wait(k_short_ms, bas::callback<void()>(tracked_fn<8>(&second)));
  ASSERT_TRUE(eventually([&] { return second.calls.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return first.live.load() == 0 && second.live.load() == 0; }));
  EXPECT_EQ(first.calls.load(), 0);
  EXPECT_EQ(second.calls.load(), 1);
}

TEST_F(Timer, CancelReturnsZeroWhenIdleAndOneWhenArmed) {
  EXPECT_EQ(t.cancel(), 0);
  live_count_t counts;
  t.wait(k_never_ms, bas::callback<void()>(tracked_fn<8>(&counts)));
  EXPECT_EQ(t.cancel(), 1);
  EXPECT_EQ(t.cancel(), 0);
  EXPECT_TRUE(eventually([&] { return counts.live.load() == 0; }));  // released
  EXPECT_EQ(counts.calls.load(), 0);
}

TEST_F(Timer, CancelAfterTheCallbackRanFindsNothing) {
  auto fired = std::make_shared<asynctest::gate_t>();
  t.wait(k_short_ms, bas::callback<void()>([fired] { fired->open(); }));
  ASSERT_TRUE(fired->wait());
  EXPECT_EQ(t.cancel(), 0);
}

TEST_F(Timer, ReleasedWhileArmedStillFires) {
  auto fired = std::make_shared<asynctest::gate_t>();
  t.wait(k_short_ms, bas::callback<void()>([fired] { fired->open(); }));
  EXPECT_GT(t.release(), 0);  // the pending wait holds the timer
  t = timer_r();
  EXPECT_TRUE(fired->wait());
  // The timer dies after its handler; LeakSanitizer reports it otherwise.
}

TEST_F(Timer, RearmingInsideTheCallbackWorksForManyRounds) {
  constexpr int k_rounds = 20;
  auto done = std::make_shared<asynctest::gate_t>();
  auto rounds = std::make_shared<std::atomic<int>>(0);
  bas::callback<void()> tick;
  timer_r timer = t;
  tick = bas::callback<void()>([timer, rounds, done, &tick] {
    if (rounds->fetch_add(1) + 1 == k_rounds)
      done->open();
    else
      timer.wait(1, tick);
  });
  t.wait(1, tick);
  ASSERT_TRUE(done->wait());
  EXPECT_EQ(rounds->load(), k_rounds);
  tick = nullptr;
}

TEST_F(Timer, ZeroOrNegativeWaitCompletesOnAWorkerNotInsideWait) {
  for (int ms : {0, -5}) {
    SCOPED_TRACE(ms);
    auto done = std::make_shared<asynctest::gate_t>();
    std::thread::id ran_on;
    t.wait(ms, bas::callback<void()>([&ran_on, done] {
             ran_on = std::this_thread::get_id();
             done->open();
           }));
    ASSERT_TRUE(done->wait());
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
}

TEST_F(Timer, CallbackWithAStrandIsDeliveredOnThatStrand) {
  owned_strand_t strand;
  auto done = std::make_shared<asynctest::gate_t>();
  std::atomic<bool> on_strand{false};
  bas::callback<void()> cb([&, done] {
    on_strand = strand.running_here();
    done->open();
  });
  cb.set_strand(strand.s);
  t.wait(k_short_ms, cb);
  ASSERT_TRUE(done->wait());
  EXPECT_TRUE(on_strand.load());
}

TEST_F(Timer, NullCallbackArmsAndAbortsAPendingWait) {
  live_count_t counts;
  t.wait(k_never_ms, bas::callback<void()>(tracked_fn<8>(&counts)));
  t.wait(k_never_ms, nullptr);
  EXPECT_TRUE(eventually([&] { return counts.live.load() == 0; }));
  EXPECT_EQ(counts.calls.load(), 0);
  EXPECT_EQ(t.cancel(), 1);  // the null wait was armed

  t.wait(k_short_ms, nullptr);  // expires with nothing to call
  auto fired = std::make_shared<asynctest::gate_t>();
  timer_r other;
  ASSERT_TRUE(other.create());
  other.wait(k_short_ms * 4, bas::callback<void()>([fired] { fired->open(); }));
  EXPECT_TRUE(fired->wait());
  other.release();
}

// The deadline has passed and the expiry is queued behind the owner's
// running handler: a cancel or a second wait from that handler must still
// stop the old completion, and cancel must say it stopped one.
TEST_F(Timer, ExpiredWaitNotYetDeliveredIsStoppedByCancelOrASecondWait) {
  enum class stop_by { cancel, second_wait };
  for (stop_by how : {stop_by::cancel, stop_by::second_wait}) {
    SCOPED_TRACE(how == stop_by::cancel ? "cancel" : "second wait");
    owned_strand_t owner;
    live_count_t first, second;
    bas::callback<void()> cb1{tracked_fn<8>(&first)};
    cb1.set_strand(owner.s);
    bas::callback<void()> cb2{tracked_fn<8>(&second)};
    cb2.set_strand(owner.s);

    strand_r::set_threads_count(2);         // one worker stays blocked below, as the SDK runs two
    auto busy = asynctest::block(owner.s);  // the owner is inside a handler
    t.wait(1, cb1);
    // A later timer on the same io_service has fired, so the first one's
    // expiry has been handled and its delivery is queued on the owner.
    auto later = std::make_shared<asynctest::gate_t>();
    timer_r probe;
    ASSERT_TRUE(probe.create());
    probe.wait(k_short_ms, bas::callback<void()>([later] { later->open(); }));
    ASSERT_TRUE(later->wait());
    probe.release();

    if (how == stop_by::cancel) {
      EXPECT_EQ(t.cancel(), 1);
    } else {
      t.wait(k_short_ms, cb2);
    }
    busy->open();
    if (how == stop_by::second_wait) {
      ASSERT_TRUE(eventually([&] { return second.calls.load() == 1; }));
    }
    ASSERT_TRUE(asynctest::drain(owner.s));
    EXPECT_EQ(first.calls.load(), 0);
    EXPECT_EQ(t.cancel(), 0);  // nothing left armed
    cb1 = nullptr;
    cb2 = nullptr;
    EXPECT_TRUE(eventually([&] { return first.live.load() == 0 && second.live.load() == 0; }));
  }
}

TEST_F(Timer, TheWaitHoldsOneReferenceOnTheCallbackUntilItCompletes) {
  bas::callback<void()> cb([] {});
  t.wait(k_never_ms, cb);
  EXPECT_EQ(cb.get()->count, 2);
  t.cancel();
  EXPECT_TRUE(eventually([&] { return __atomic_load_n(&cb.get()->count, __ATOMIC_ACQUIRE) == 1; }));
}

// On a virtual clock a timer fires only as the clock is moved past its
// deadline: in deadline order, ties in arming order, each at its own
// deadline; a second wait or a cancel takes the pending one off the clock.
TEST(VirtualClockTimer, FiresInDeadlineOrderAsTheClockMoves) {
  retained<bas::virtual_clock_t*> clock = bas::virtual_clock_t::make(1000);
  std::vector<timer_r> timers(4);
  std::mutex m;
  std::vector<std::pair<int, int64_t>> fired;  // (timer, clock time it ran at)
  auto note = [&](int i) {
    return bas::callback<void()>([&, i] {
      std::lock_guard<std::mutex> g(m);
      fired.emplace_back(i, clock->now_ms());
    });
  };
  auto fired_count = [&] {
    std::lock_guard<std::mutex> g(m);
    return fired.size();
  };
  for (timer_r& t : timers) {
    ASSERT_TRUE(t.create());
    t.set_clock(clock.get());
  }
  timers[0].wait(30, note(0));
  timers[1].wait(10, note(1));
  timers[2].wait(10, note(2));  // ties with 1, armed after it
  timers[3].wait(k_never_ms, note(3));
  timers[3].wait(20, note(3));  // the first wait of 3 is taken off
  EXPECT_EQ(clock->deadlines(), (std::vector<int64_t>{1010, 1010, 1020, 1030}));

  clock->advance(9);
  EXPECT_EQ(clock->deadlines().size(), 4u);
  clock->advance(1);
  ASSERT_TRUE(eventually([&] { return fired_count() == 2; }));
  EXPECT_EQ(timers[0].cancel(), 1);
  EXPECT_EQ(clock->deadlines(), (std::vector<int64_t>{1020}));
  clock->advance(1000);
  ASSERT_TRUE(eventually([&] { return fired_count() == 3; }));
  EXPECT_EQ(clock->now_ms(), 2010);
  {
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(fired.size(), 3u);
    // The first two ran while the clock stood at their deadline.
    EXPECT_EQ(fired[0], std::make_pair(1, int64_t{1010}));
    EXPECT_EQ(fired[1], std::make_pair(2, int64_t{1010}));
    EXPECT_EQ(fired[2].first, 3);
  }
  EXPECT_TRUE(clock->deadlines().empty());
  // A zero wait completes without a step.
  timers[0].wait(0, note(0));
  EXPECT_TRUE(eventually([&] { return fired_count() == 4; }));
  for (timer_r& t : timers) t.release();
}

}  // namespace
