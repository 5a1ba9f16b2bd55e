// The main loop, timers, thread hand-overs and the virtual clock, driven
// through the harness.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/notification.h"
#include "platform/core/operation_queue.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/harness/harness.h"

namespace {

using platform_test::Harness;

TEST(Timers, FireByDeadlineThenCreationAndRepeat) {
  Harness h;
  const double t0 = h.now();
  std::vector<std::string> fired;
  auto stamp = [&](const char* name) {
    fired.push_back(name + std::string("@") + std::to_string(int((h.now() - t0) * 10)));
  };
  auto a = NSTimer::scheduledTimerWithTimeInterval(
      2.0, [&] { stamp("a"); }, false);
  auto b = NSTimer::scheduledTimerWithTimeInterval(
      1.0, [&] { stamp("b"); }, false);
  auto c = NSTimer::scheduledTimerWithTimeInterval(
      1.0, [&] { stamp("c"); }, false);
  auto r = NSTimer::scheduledTimerWithTimeInterval(
      1.5, [&] { stamp("r"); }, true);
  h.advance(3.2);
  EXPECT_EQ(fired, (std::vector<std::string>{"b@10", "c@10", "r@15", "a@20", "r@30"}));
  EXPECT_FALSE(a->isValid());
  EXPECT_TRUE(r->isValid());
  r->invalidate();
  h.advance(5);
  EXPECT_EQ(fired.size(), 5u);
}

TEST(Timers, InvalidateWithinATickStopsALaterDueTimer) {
  Harness h;
  std::vector<std::string> fired;
  std::shared_ptr<NSTimer> second;
  auto first = NSTimer::scheduledTimerWithTimeInterval(
      1.0,
      [&] {
        fired.push_back("first");
        second->invalidate();
      },
      false);
  second = NSTimer::scheduledTimerWithTimeInterval(
      1.0, [&] { fired.push_back("second"); }, true);
  auto third = NSTimer::scheduledTimerWithTimeInterval(
      1.0, [&] { fired.push_back("third"); }, false);
  h.advance(3);
  EXPECT_EQ(fired, (std::vector<std::string>{"first", "third"}));
}

TEST(Timers, DelayedPerformCanBeCancelled) {
  Harness h;
  int ran = 0;
  auto keep = performSelectorAfterDelay(2.0, [&] { ++ran; });
  auto cancel = performSelectorAfterDelay(2.0, [&] { ran += 10; });
  cancel->invalidate();
  h.advance(1.9);
  EXPECT_EQ(ran, 0);
  h.advance(0.2);
  EXPECT_EQ(ran, 1);
}

TEST(Threads, WaitingPostsFromSeveralThreadsRunOnMain) {
  Harness h;
  constexpr int kThreads = 8;
  constexpr int kPosts = 20;
  int on_main = 0;  // touched on the main thread only
  std::atomic<int> wrong_thread{0}, seen_after_wait{0};
  for (int t = 0; t < kThreads; ++t) {
    performSelectorInBackground("poster", [&] {
      for (int i = 0; i < kPosts; ++i) {
        int observed = -1;
        performSelectorOnMainThread(
            [&] {
              if (!NSThread::isMainThread()) ++wrong_thread;
              observed = ++on_main;
            },
            true);
        if (observed > 0) ++seen_after_wait;  // the wait returned after the block ran
      }
    });
  }
  h.settle();
  EXPECT_TRUE(platform_test::liveThreads().empty());
  EXPECT_EQ(on_main, kThreads * kPosts);
  EXPECT_EQ(seen_after_wait.load(), kThreads * kPosts);
  EXPECT_EQ(wrong_thread.load(), 0);
}

TEST(Threads, WaitingPostFromMainRunsInline) {
  Harness h;
  bool ran = false;
  performSelectorOnMainThread([&] { ran = true; }, true);
  EXPECT_TRUE(ran);
  bool later = false;
  performSelectorOnMainThread([&] { later = true; }, false);
  EXPECT_FALSE(later);
  h.settle();
  EXPECT_TRUE(later);
}

// What the kernel shows as the calling thread's name.
std::string kernelThreadName() {
  char buf[32] = {};
  FILE* f = std::fopen("/proc/thread-self/comm", "r");
  if (!f) return "?";
  if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
  std::fclose(f);
  std::string s(buf);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(Threads, ATrackedThreadCarriesItsNameCutToWholeCharacters) {
  Harness h;
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"image loader", "image loader"},
      {"AudioQueue output", "AudioQueue outp"},
      // "\xe9\x80\x9a" is three bytes; the fifth character would be cut.
      {"abcd\xe9\x80\x9a\xe9\x80\x9a\xe9\x80\x9a\xe9\x80\x9a", "abcd\xe9\x80\x9a\xe9\x80\x9a\xe9\x80\x9a"},
  };
  for (const auto& c : cases) {
    std::string seen;
    platform_detail::startTrackedThread(c.name, [&seen] { seen = kernelThreadName(); });
    ASSERT_TRUE(platform_test::joinAllThreads(30));
    EXPECT_EQ(seen, c.shown) << c.name;
  }
}

// Waits (on the real clock) until the one tracked thread parks.
void untilTheThreadParks() {
  for (;;) {
    const auto live = platform_test::liveThreads();
    if (live.size() == 1 && live[0].parked) return;
    std::this_thread::yield();
  }
}

TEST(Threads, AWaitingPostIsRefusedOnceTheMainLoopHasStopped) {
  Harness h;
  std::atomic<int> ran{0}, answer{-1};
  // Posted while the loop runs; the loop stops before it gets to the block.
  performSelectorInBackground(
      "waiter", [&] { answer = performSelectorOnMainThread([&] { ++ran; }, true) ? 1 : 0; });
  untilTheThreadParks();
  NSRunLoop::mainRunLoop().stop();
  ASSERT_TRUE(platform_test::joinAllThreads(30));
  EXPECT_EQ(answer.load(), 0);
  // The refused block never runs, not even when the loop turns again.
  while (NSRunLoop::mainRunLoop().runOnce()) {
  }
  EXPECT_EQ(ran.load(), 0);
  // Asked after the stop: refused at once; on the main thread: inline.
  performSelectorInBackground(
      "late", [&] { answer = performSelectorOnMainThread([&] { ++ran; }, true) ? 1 : 0; });
  ASSERT_TRUE(platform_test::joinAllThreads(30));
  EXPECT_EQ(answer.load(), 0);
  EXPECT_TRUE(performSelectorOnMainThread([&] { ++ran; }, true));
  EXPECT_EQ(ran.load(), 1);
  // Running again, the loop serves waiters as before.
  NSRunLoop::mainRunLoop().resume();
  performSelectorInBackground(
      "again", [&] { answer = performSelectorOnMainThread([&] { ++ran; }, true) ? 1 : 0; });
  h.settle();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_EQ(ran.load(), 2);
}

TEST(Threads, AnOperationWaitingForItsOwnQueueIsRefused) {
  Harness h;
  NSOperationQueue q;
  q.setName("ops");
  std::atomic<int> inside{-1}, done{0};
  q.addOperationWithBlock([&] { inside = q.waitUntilAllOperationsAreFinished() ? 1 : 0; });
  q.addOperationWithBlock([&] { ++done; });
  std::atomic<bool> outside{false};
  performSelectorInBackground("outside", [&] { outside = q.waitUntilAllOperationsAreFinished(); });
  h.settle();
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(done.load(), 1);
  EXPECT_TRUE(outside);
  EXPECT_EQ(q.operationCount(), 0);
}

TEST(Threads, SettleStopsAtAVirtualSleeperAndAdvanceWakesIt) {
  Harness h;
  const double t0 = h.now();
  std::atomic<bool> woke{false};
  bool posted = false;
  double posted_at = 0;
  performSelectorInBackground("sleeper", [&] {
    NSThread::sleepForTimeInterval(10.0);
    woke = true;
    performSelectorOnMainThread(
        [&] {
          posted = true;
          posted_at = h.now() - t0;
        },
        false);
  });
  h.settle();
  auto live = platform_test::liveThreads();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].name, "sleeper");
  EXPECT_TRUE(live[0].parked);
  EXPECT_DOUBLE_EQ(platform_test::nextSleeperDeadline(), t0 + 10.0);
  h.advance(9.5);
  EXPECT_FALSE(woke.load());
  h.advance(1.0);
  EXPECT_TRUE(woke.load());
  EXPECT_TRUE(posted);
  EXPECT_DOUBLE_EQ(posted_at, 10.0);  // advance stopped at the sleeper's deadline
  EXPECT_TRUE(platform_test::liveThreads().empty());
}

// A wait with a deadline ends when its condition holds or the clock
// reaches the deadline, whichever comes first; meanwhile it is parked and
// one of the clock's sleepers, so advance stops at its deadline. On the
// main thread the wait moves no clock: another thread does.
TEST(Threads, AWaitWithADeadlineEndsAtItsConditionOrAtTheDeadline) {
  const struct {
    const char* name;
    double readyAt;  // when the condition is made true; 0: never
    bool held;       // what the wait returns
    double endedAt;
  } rows[] = {{"made ready first", 3.0, true, 3.0}, {"deadline first", 0, false, 5.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Harness h;
    const double t0 = h.now();
    std::atomic<bool> ready{false};
    std::atomic<int> result{-1};
    double endedAt = -1;
    performSelectorInBackground("bounded", [&] {
      result = parkThreadUntil([&] { return ready.load(); }, t0 + 5.0) ? 1 : 0;
      endedAt = SystemClock::now() - t0;
    });
    h.settle();
    auto live = platform_test::liveThreads();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_TRUE(live[0].parked);
    EXPECT_DOUBLE_EQ(platform_test::nextSleeperDeadline(), t0 + 5.0);
    if (r.readyAt > 0) {
      h.advance(r.readyAt);
      ready = true;
      wakeParkedThreads();
      h.settle();
    } else {
      h.advance(4.9);
      EXPECT_EQ(result.load(), -1);
      h.advance(1.0);
    }
    EXPECT_EQ(result.load(), r.held ? 1 : 0);
    EXPECT_DOUBLE_EQ(endedAt, r.endedAt);
    EXPECT_TRUE(platform_test::liveThreads().empty());
  }
  // On the main thread, another thread moving the clock.
  Harness h;
  const double t0 = h.now();
  std::thread clock([t0] {
    // A margin of real time for a loaded machine; past it the clock moves
    // anyway, so the wait ends.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!platform_test::mainThreadParked() && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    EXPECT_TRUE(platform_test::mainThreadParked());
    EXPECT_DOUBLE_EQ(platform_test::nextSleeperDeadline(), t0 + 2.0);
    platform_test::setVirtualNow(t0 + 2.0);
  });
  EXPECT_FALSE(parkThreadUntil([] { return false; }, t0 + 2.0));
  clock.join();
  EXPECT_DOUBLE_EQ(h.now(), t0 + 2.0);
  EXPECT_FALSE(platform_test::mainThreadParked());
}

// A wake-up reaches the parked thread whose condition it made true: the
// other parked thread does not run for it (its condition is looked at on
// its own thread only when it is woken).
TEST(Threads, AWakeUpReachesOnlyTheThreadItConcerns) {
  Harness h;
  constexpr int kWakes = 200;
  std::atomic<int> items{0}, taken{0};
  std::atomic<bool> quit{false}, idle_started{false};
  std::atomic<std::thread::id> idle_id{};
  std::atomic<int> idle_looks{0};  // the idle thread's looks at its condition, on its own thread
  performSelectorInBackground("idle", [&] {
    idle_id = std::this_thread::get_id();
    idle_started = true;
    parkThreadUntil([&] {
      if (std::this_thread::get_id() == idle_id.load()) ++idle_looks;
      return quit.load();
    });
  });
  performSelectorInBackground("consumer", [&] {
    for (;;) {
      parkThreadUntil([&] { return quit.load() || items.load() > taken.load(); });
      if (items.load() > taken.load()) {
        ++taken;
        continue;
      }
      return;
    }
  });
  h.settle();
  ASSERT_TRUE(idle_started.load());
  const int looks_before = idle_looks.load();
  for (int i = 0; i < kWakes; ++i) {
    ++items;
    wakeParkedThreads();
    h.settle();
  }
  EXPECT_EQ(taken.load(), kWakes);
  // Spurious wake-ups can happen, but not one per wake-up of another thread.
  EXPECT_LT(idle_looks.load() - looks_before, kWakes / 10);
  quit = true;
  wakeParkedThreads();
  h.settle();
  EXPECT_TRUE(platform_test::liveThreads().empty());
}

// A thread parking and waking hands nothing to the main loop: the loop
// sleeps through a consumer's wake-ups instead of waking for each. Counted
// as the main thread's voluntary context switches while its loop runs.
TEST(Threads, ParkingThreadsDoNotWakeTheRunningMainLoop) {
  Harness h;
  constexpr int kWakes = 300;
  std::atomic<int> items{0}, taken{0};
  performSelectorInBackground("consumer", [&] {
    while (taken.load() < kWakes) {
      parkThreadUntil([&] { return items.load() > taken.load(); });
      ++taken;
    }
  });
  performSelectorInBackground("producer", [&] {
    for (int i = 0; i < kWakes; ++i) {
      ++items;
      wakeParkedThreads();
      parkThreadUntil([&] { return taken.load() > i; });
    }
    NSRunLoop::mainRunLoop().stop();
  });
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  NSRunLoop::mainRunLoop().run();
  getrusage(RUSAGE_THREAD, &after);
  NSRunLoop::mainRunLoop().resume();
  ASSERT_TRUE(platform_test::joinAllThreads(30));
  EXPECT_EQ(taken.load(), kWakes);
  // The loop wakes for the stop, and for its own bounded waits.
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, kWakes / 10);
}

// The running loop sleeps until it has something to do: a timer added from
// another thread and a move of the virtual clock wake it at once, and an
// idle loop does not wake on a period of its own.
TEST(RunLoop, SleepsUntilATimerIsAddedOrTheClockMoves) {
  Harness h;
  auto& loop = NSRunLoop::mainRunLoop();
  const auto mainSwitches = [] {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
  };
  struct Case {
    const char* what;
    bool realClock;
    int idleMs;  // before the timer is added, the loop asleep
  };
  for (const Case c : {Case{"real clock", true, 100}, Case{"virtual clock", false, 1200}}) {
    SCOPED_TRACE(c.what);
    if (c.realClock)
      platform_test::useRealClock();
    else
      platform_test::useVirtualClock(1000);
    std::atomic<bool> fired{false};
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.idleMs));
      if (c.realClock) {
        NSTimer::scheduledTimerWithTimeInterval(
            0.01,
            [&] {
              fired = true;
              loop.stop();
            },
            false);
      } else {
        NSTimer::scheduledTimerWithTimeInterval(
            5,
            [&] {
              fired = true;
              loop.stop();
            },
            false);
        platform_test::setVirtualNow(1005);
      }
    });
    const long before = mainSwitches();
    loop.run();
    const long woke = mainSwitches() - before;
    loop.resume();
    other.join();
    EXPECT_TRUE(fired.load());
    if (!c.realClock) {
      // Each of the other thread's two calls wakes the loop once and may
      // meet it once more on the shared lock, then the timer stops it: at
      // most 5, where a loop polling every 200 ms wakes 6 times while idle
      // alone.
      EXPECT_LE(woke, 5) << "woke " << woke;
    }
  }
  platform_test::useVirtualClock(0);
}

// A harness that ends while a thread of its run still goes says so, naming
// the thread: left alone, the thread would run on into the next test. A
// thread that ends in time is no failure.
TEST(Threads, HarnessEndReportsAThreadLeftRunning) {
  std::vector<std::string> failures;
  auto program_handler = platform_test::setHarnessEndFailureHandler(
      [&](const std::string& what) { failures.push_back(what); });
  std::atomic<bool> quit{false};
  {
    Harness::Options options;
    options.threadCapSeconds = 0.2;
    Harness h(options);
    performSelectorInBackground("finisher", [] {});
    performSelectorInBackground("lingerer", [&] { parkThreadUntil([&] { return quit.load(); }); });
    h.settle();
  }
  platform_test::setHarnessEndFailureHandler(std::move(program_handler));
  quit = true;
  wakeParkedThreads();
  ASSERT_TRUE(platform_test::joinAllThreads(30));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("threads still running: lingerer"), std::string::npos) << failures[0];
  EXPECT_EQ(failures[0].find("finisher"), std::string::npos) << failures[0];
}

TEST(Threads, SerialQueueKeepsOrderAndMainQueuePosts) {
  Harness h;
  auto q = dispatch_queue_create("myQueue");
  std::mutex m;
  std::vector<int> order;
  for (int i = 0; i < 50; ++i)
    dispatch_async(q, [&, i] {
      std::lock_guard<std::mutex> l(m);
      order.push_back(i);
    });
  bool main_ran = false;
  dispatch_async(dispatch_get_main_queue(), [&] { main_ran = NSThread::isMainThread(); });
  h.settle();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(main_ran);
}

TEST(Notifications, ObserversRunInOrderAndCanBeRemoved) {
  Harness h;
  auto& c = NSNotificationCenter::defaultCenter();
  std::vector<std::string> seen;
  int sender = 0, other = 0;
  auto t1 = c.addObserver(
      "n", [&](const NSNotification& n) { seen.push_back("1:" + n.userInfo["k"].asString()); });
  auto t2 = c.addObserver(
      "n", [&](const NSNotification&) { seen.push_back("2"); }, &sender);
  c.postNotificationName("n", {}, PlistValue::dictionary({{"k", PlistValue::string("v")}}),
                         &sender);
  c.postNotificationName("n", {}, {}, &other);
  c.removeObserver(t1);
  c.removeObserver(t2);
  c.postNotificationName("n");
  EXPECT_EQ(seen, (std::vector<std::string>{"1:v", "2", "1:"}));
}

// The end of a process beside a tracked thread that is dropping what its
// work held when the end begins. "" when all went as it should, or what
// went wrong.
std::string end_while_a_thread_drops() {
  std::mutex m;
  std::condition_variable cv;
  bool dropping = false, go = false;
  std::atomic<bool> dropped{false};
  struct held_t {
    std::function<void()> on_drop;
    ~held_t() { on_drop(); }
  };
  auto held = std::make_shared<held_t>();
  held->on_drop = [&] {
    std::unique_lock<std::mutex> l(m);
    dropping = true;
    cv.notify_all();
    cv.wait(l, [&] { return go; });
    dropped = true;
  };
  // The grace is far longer than the drop needs: an end that waits for it
  // to run out reports a late thread instead.
  platform_test::setEndingThreadsGrace(60, [&] {
    std::lock_guard<std::mutex> l(m);
    go = true;
    cv.notify_all();
  });
  performSelectorInBackground("dropper", [held = std::move(held)] {});
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return dropping; });
  }
  if (!endThreadsBeforeExit()) return "the end's grace ran out";
  if (!dropped) return "the end did not wait for the drop";
  bool parked = false;
  for (const auto& t : platform_test::liveThreads()) parked |= t.name == "dropper";
  if (!parked) return "the thread ended itself beside the teardown";
  // The pass at exit finds nothing left to wait for.
  platform_test::setEndingThreadsGrace(60);
  if (!endThreadsBeforeExit()) return "the second pass waited for a thread that had finished";
  return "";
}

// The end is for the rest of the process, so it runs in a child.
TEST(ThreadsDeathTest, TheEndWaitsForADropUnderWayOnlyUntilItFinishes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fault = end_while_a_thread_drops();
        std::fprintf(stderr, "%s\n", fault.empty() ? "ended cleanly" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "ended cleanly");
}

}  // namespace
