// The main loop beside a library whose load is slow (the GL driver on a
// starved CPU): the load holds the loader's lock that every thread start
// waits for. No turn of the loop, and no wait between two turns, waits for
// it: neither a thread start on another thread (it holds none of the
// loop's locks meanwhile) nor one asked on the main thread while a load is
// announced (the starter makes it); nor a thread's first park while the
// load runs its constructors (thread starts go on then, but the loader
// still holds its own lock). At the process's end, work the end
// waits for whose start still waits for the loader runs on the ending
// thread. The stand-in is tests/support/slow_load; each load here is of a
// fresh copy, as a library loads only once in a process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/core_state.h"
#include "platform/core/operation_queue.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/foundation/exception.h"
#include "platform/foundation/file_writer.h"
#include "platform/harness/stall_check.h"
#include "tests/support/loader_busy.h"
#include "tests/support/slow_load_run.h"
#include "tests/support/test_support.h"

namespace {

using platform_test::StallCheck;
using platform_test::TurnVerdict;

// Longer than any turn's blocked time may be (the loop's stall limit).
constexpr double kBlockedLimit = 1;
// How long the stand-in's load lasts, in ms (the check needs 2 s of it).
constexpr const char* kLoadMs = "5000";

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Loads a copy of the stand-in: relocation `ms` long, then its constructor
// `ctor_ms` (negative: for ever).
class Load : public qvtest::SlowLoad {
 public:
  explicit Load(const char* ms, const char* ctor_ms = "0")
      : qvtest::SlowLoad(QV_SLOW_LOAD_LIB, ms, ctor_ms) {}
};

// How long `call` waits on another thread (made before the load) during
// the stand-in's relocation, or with `in_constructor` during its
// constructor; negative when the load did not happen.
double callWaitDuringALoad(bool in_constructor, const std::function<void()>& call) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  double waited = -1;
  std::thread caller([&] {
    {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return go; });
    }
    const double t0 = monotonic();
    call();
    waited = monotonic() - t0;
  });
  Load load(in_constructor ? "0" : kLoadMs, in_constructor ? kLoadMs : "0");
  const bool reached = in_constructor ? load.waitConstructs() : load.waitHolds();
  {
    std::lock_guard<std::mutex> l(m);
    go = true;
  }
  cv.notify_all();
  caller.join();
  load.join();
  return reached && load.loaded() ? waited : -1;
}

// How long a plain thread start on another thread waits during the
// stand-in's load.
double threadStartWaitDuringALoad() {
  return callWaitDuringALoad(false, [] { std::thread([] {}).join(); });
}

// Whether the stand-in holds thread starts here (a libc of another kind may
// not take that lock in a thread start); said once per process.
const std::string& standInRefusal() {
  static const std::string refusal = [] {
    const double waited = threadStartWaitDuringALoad();
    if (waited < 0) return std::string("the stand-in did not load");
    if (waited < 2) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "a thread start during the stand-in's load waited only %.2f s: this libc "
                    "does not hold thread starts behind a load, nothing to test",
                    waited);
      return std::string(text);
    }
    return std::string();
  }();
  return refusal;
}

#define REQUIRE_STAND_IN()                                           \
  do {                                                               \
    if (!standInRefusal().empty()) GTEST_SKIP() << standInRefusal(); \
  } while (0)

TEST(SlowLoad, TheStandInHoldsAThreadStartOnAnotherThread) {
  const double waited = threadStartWaitDuringALoad();
  ASSERT_GE(waited, 0) << "the stand-in did not load";
  if (waited < 2) GTEST_SKIP() << standInRefusal();
  SUCCEED() << "a thread start waited " << waited << " s";
}

// What asks for thread starts while the stand-in loads.
struct StartRow {
  const char* what;
  bool on_main;  // asked in a turn of the main loop, within a loader-busy window
};

// Turns the main loop as the road runner does, with a timer firing, while
// the stand-in loads and `row` asks for its thread starts; returns the
// largest blocked time charged to a turn or a gap, with its report.
struct LoopResult {
  double most_blocked = 0;
  std::string worst;
  int timer_fires = 0;
  int works_ran = 0;

  void note(const TurnVerdict& v, const char* where) {
    if (v.times.blocked <= most_blocked) return;
    most_blocked = v.times.blocked;
    worst = std::string(where) + ": " + (v.failure.empty() ? "(within the limit)" : v.failure);
  }
};

LoopResult turnTheLoopDuringALoad(const StartRow& row) {
  platform_test::becomeMainThread();
  platform_test::useRealClock();
  auto& loop = NSRunLoop::mainRunLoop();
  loop.resume();
  std::atomic<int> ran{0};
  constexpr int kWorks = 3;
  auto ask = [&ran] {
    platform_detail::startTrackedThread("loader test start", [&ran] { ++ran; });
    performSelectorInBackground("loader test background", [&ran] { ++ran; });
    platform_detail::startDetachedThread([&ran] { ++ran; });
  };
  LoopResult out;
  auto timer = NSTimer::scheduledTimerWithTimeInterval(
      0.05, [&out] { ++out.timer_fires; }, true);
  // The loop's own check, made before the load begins.
  StallCheck check({kBlockedLimit, 60}, [](const std::string&) {});
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::thread other;
  if (!row.on_main)
    other = std::thread([&] {
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return go; });
      }
      ask();
    });
  if (row.on_main) platform_detail::loaderBusyBegins();
  Load load(kLoadMs);
  EXPECT_TRUE(load.waitHolds());
  bool asked = false;
  if (!row.on_main) {
    {
      std::lock_guard<std::mutex> l(m);
      go = true;
    }
    cv.notify_all();
    asked = true;
  }
  check.turnBegins();
  for (;;) {
    loop.runOnce();
    if (!asked) {
      // In a turn, as a page's code would; a check of its own too.
      ask();
      StallCheck another({kBlockedLimit, 60}, [](const std::string&) {});
      asked = true;
    }
    out.note(check.turnEnds(), "a turn");
    if (load.ended() && ran.load() == kWorks) break;
    const double wait = std::min(0.02, loop.nextTimerDeadline() - SystemClock::now());
    {
      std::unique_lock<std::mutex> l(platform_detail::core().m);
      if (wait > 0)
        platform_detail::core().changed.wait_for(l, std::chrono::duration<double>(wait));
    }
    out.note(check.turnBegins(std::max(0.0, wait)), "between two turns");
  }
  timer->invalidate();
  if (row.on_main) platform_detail::loaderBusyEnds();
  if (other.joinable()) other.join();
  load.join();
  EXPECT_TRUE(platform_test::joinAllThreads(60));
  out.works_ran = ran.load();
  return out;
}

TEST(SlowLoad, NoTurnOfTheMainLoopWaitsForAThreadStartDuringALoad) {
  REQUIRE_STAND_IN();
  const StartRow rows[] = {
      {"asked on another thread", false},
      {"asked on the main thread while the load is announced", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const LoopResult r = turnTheLoopDuringALoad(row);
    EXPECT_LE(r.most_blocked, kBlockedLimit) << r.worst;
    EXPECT_GT(r.timer_fires, 0);
    EXPECT_EQ(r.works_ran, 3);
  }
}

// Work asked while a load holds the loader, on the main thread or on
// another, of every kind the platform starts: each begins before the load
// ends, on a spare made before the load began.
TEST(SlowLoad, WorkAskedDuringALoadBeginsBeforeTheLoadEnds) {
  REQUIRE_STAND_IN();
  platform_test::becomeMainThread();
  platform_test::useRealClock();
  platform_detail::loaderBusyBegins();
  const std::string file = qvtest::output_dir("slow_load") + "/written_during_the_load";
  std::filesystem::remove(file);
  std::mutex m;
  std::vector<std::string> late;  // work that began only once the load had ended
  int ran = 0;
  std::unique_ptr<Load> load;
  auto work = [&](std::string what) {
    return [&, what] {
      std::lock_guard<std::mutex> l(m);
      if (load->ended()) late.push_back(what);
      ++ran;
    };
  };
  auto queue = std::make_shared<NSOperationQueue>();
  auto serial = dispatch_queue_create("loader test serial");
  auto ask = [&](const std::string& where) {
    platform_detail::startTrackedThread("loader test", work(where + ": tracked"));
    performSelectorInBackground("loader test", work(where + ": background"));
    performReservedInBackground("loader test", work(where + ": reserved"));
    platform_detail::startDetachedThread(work(where + ": detached"));
    queue->addOperationWithBlock(work(where + ": operation"));
    dispatch_async(serial, work(where + ": serial queue"));
    dispatch_async(dispatch_get_global_queue(0, 0), work(where + ": global queue"));
    FileWriter::of(file).hand([&, where, done = work(where + ": file writer")] {
      std::ofstream(file, std::ios::app) << where << "\n";
      done();
    });
  };
  constexpr int kKinds = 8;
  // Made before the load, as a page's worker would be.
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ask("another thread");
  });
  load = std::make_unique<Load>(kLoadMs);
  ASSERT_TRUE(load->waitHolds());
  ask("the main thread");
  go = true;
  other.join();
  load->join();
  platform_detail::loaderBusyEnds();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard<std::mutex> l(m);
      if (ran == 2 * kKinds) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "work asked during the load never ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(platform_test::joinAllThreads(60));
  platform_test::waitFileWriterIdle(file);
  std::lock_guard<std::mutex> l(m);
  std::string waited;
  for (const auto& w : late) waited += " [" + w + "]";
  EXPECT_TRUE(late.empty()) << "began only once the load had ended:" << waited;
  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // One file's writes in the order they were handed over.
  EXPECT_EQ(first, "the main thread");
  EXPECT_EQ(second, "another thread");
}

// How long a thread's first use of a thread_local with a destructor waits
// while the stand-in's constructor runs (the loader's own lock held).
double firstThreadLocalWaitDuringAConstructor() {
  return callWaitDuringALoad(true, [] {
    thread_local std::string registered("registers its destructor on first use");
    EXPECT_FALSE(registered.empty());
  });
}

// A thread's first park while a load runs its constructors: thread starts
// go on by then, but the loader still holds its own lock, which the first
// use of a thread_local with a destructor waits for. A park does its work
// under the core lock that the loop takes between turns.
TEST(SlowLoad, NoTurnOfTheMainLoopWaitsForAThreadsFirstParkDuringALoadsConstructors) {
  const double waited = firstThreadLocalWaitDuringAConstructor();
  ASSERT_GE(waited, 0) << "the stand-in did not load";
  if (waited < 2)
    GTEST_SKIP() << "a thread_local's first use waited only " << waited
                 << " s during the stand-in's constructor: nothing to test";
  platform_test::becomeMainThread();
  platform_test::useRealClock();
  auto& loop = NSRunLoop::mainRunLoop();
  loop.resume();
  StallCheck check({kBlockedLimit, 60}, [](const std::string&) {});
  std::atomic<bool> release{false};
  std::atomic<bool> parked_and_released{false};
  Load load("0", kLoadMs);
  ASSERT_TRUE(load.waitConstructs());
  // Made now: its first wait of any kind is the park.
  performSelectorInBackground("first park", [&] {
    parkThreadUntil([&] { return release.load(); });
    parked_and_released = true;
  });
  LoopResult out;
  check.turnBegins();
  while (!load.ended() || !parked_and_released) {
    loop.runOnce();
    out.note(check.turnEnds(), "a turn");
    if (load.ended() && !release) {
      release = true;
      wakeParkedThreads();
    }
    {
      std::unique_lock<std::mutex> l(platform_detail::core().m);
      platform_detail::core().changed.wait_for(l, std::chrono::milliseconds(20));
    }
    out.note(check.turnBegins(0.02), "between two turns");
  }
  load.join();
  EXPECT_TRUE(platform_test::joinAllThreads(60));
  EXPECT_LE(out.most_blocked, kBlockedLimit) << out.worst;
}

// Whether `call`, on a thread of its own, returns while the stand-in still
// loads: within its relocation (the thread is made before the load, as a
// start waits for a relocation), or with `in_constructor` within its
// constructor (the thread is made then). False also when it did not load.
bool callReturnsDuringALoad(bool in_constructor, const std::function<void()>& call) {
  bool returned_during = false;
  if (in_constructor) {
    Load load("0", kLoadMs);
    if (!load.waitConstructs()) return false;
    std::thread fresh([&] {
      call();
      returned_during = !load.constructorEnded();
    });
    fresh.join();
    load.join();
    return returned_during;
  }
  std::mutex m;
  std::condition_variable cv;
  Load* load = nullptr;
  std::thread made_before([&] {
    {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return load != nullptr; });
    }
    call();
    returned_during = !load->ended();
  });
  Load held(kLoadMs);
  const bool holds = held.waitHolds();
  {
    std::lock_guard<std::mutex> l(m);
    load = &held;
  }
  cv.notify_all();
  made_before.join();
  held.join();
  return holds && returned_during;
}

std::vector<std::string> g_handled;
void recordHandled(const NSException& e) { g_handled.push_back(e.name() + ": " + e.reason()); }

// Any worker may raise, and the uncaught path builds its exception, while
// the GL driver loads: neither waits for the loader (the call stack is
// named only when read).
TEST(SlowLoad, ARaiseAndTheUncaughtPathDoNotWaitForALoad) {
  NSSetUncaughtExceptionHandler(&recordHandled);
  const auto raiseAndDeliver = [] {
    try {
      NSException("NSRangeException", "index 3 beyond bounds").raise();
    } catch (const NSException& e) {
      g_handled.push_back("caught " + e.name());
    }
    platform_test::deliverUncaughtException(std::make_exception_ptr(std::runtime_error("boom")));
  };
  for (const bool in_constructor : {false, true}) {
    SCOPED_TRACE(in_constructor ? "during its constructor" : "during its relocation");
    g_handled.clear();
    EXPECT_TRUE(callReturnsDuringALoad(in_constructor, raiseAndDeliver))
        << "waited for the loader (or the stand-in did not load)";
    EXPECT_EQ(g_handled,
              (std::vector<std::string>{"caught NSRangeException", "std::exception: boom"}));
  }
  NSSetUncaughtExceptionHandler(nullptr);
}

// The call stack read later names the raise's frames.
TEST(Exceptions, ARaisesCallStackIsNamedWhenRead) {
  try {
    NSException("NSRangeException", "r").raise();
  } catch (const NSException& e) {
    const NSException copy = e;
    const auto& lines = copy.callStackSymbols();
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(&e.callStackSymbols(), &lines) << "copies share one naming";
    bool names_this_program = false;
    for (const auto& line : lines)
      names_this_program |= line.find("test_platform_platform_unit") != std::string::npos;
    EXPECT_TRUE(names_this_program) << lines.front();
  }
}

// A chain of waits: link i starts link i + 1 and waits for it to end; the
// last ends at once. Shared with its links, which a failed test leaves
// parked.
struct Chain {
  explicit Chain(int links) : state(links) {
    for (auto& st : state) st = 0;
  }
  std::vector<std::atomic<int>> state;  // 0 asked, 1 began, 2 ended
  std::atomic<bool> load_released{false};
  std::atomic<int> began_during_the_load{0};

  static void run(const std::shared_ptr<Chain>& c, int i) {
    c->state[i] = 1;
    if (!c->load_released) ++c->began_during_the_load;
    if (i + 1 < static_cast<int>(c->state.size())) {
      performSelectorInBackground("chain link", [c, i] { run(c, i + 1); });
      parkThreadUntil([c, i] { return c->state[i + 1].load() == 2; });
    }
    c->state[i] = 2;
    wakeParkedThreads();
  }
  int began() const {
    int n = 0;
    for (const auto& st : state) n += st.load() > 0 ? 1 : 0;
    return n;
  }
};

// Work that waits for other work takes the spares one by one while the
// load holds the loader: a chain longer than the spares waits for a thread
// the load holds up, and ends once the load lets it be made, whether or not
// any start is asked after it. Meanwhile reserved work (a file's writes)
// still runs at once. Last of its suite: a chain that never ends would hold
// up the starts of the tests after it.
TEST(SlowLoad, AChainOfWaitsLongerThanTheSparesEndsOnceTheLoadEnds) {
  REQUIRE_STAND_IN();
  platform_test::becomeMainThread();
  platform_test::useRealClock();
  const struct {
    const char* what;
    bool reserved_start;  // asked while the chain waits for a thread
  } rows[] = {{"a reserved start asked meanwhile", true}, {"no start after the chain", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Declared before the load, so that it ends after it.
    qvtest::scoped_loader_busy busy;
    // A spare an earlier load held up first comes now.
    ASSERT_TRUE(qvtest::poll_until([] { return platform_test::sparePool().coming == 0; }, 60));
    Load load("-1");  // held until released
    ASSERT_TRUE(load.waitHolds());
    const platform_test::SparePool pool = platform_test::sparePool();
    const int free_spares = pool.idle_shared;
    ASSERT_GT(free_spares, 0);
    // Longer than the spares, even were every busy one to free meanwhile.
    auto chain = std::make_shared<Chain>(pool.shared + 1);
    performSelectorInBackground("chain link", [chain] { Chain::run(chain, 0); });
    // Every shared spare is taken by a link that waits; a link's start
    // waits for a thread.
    const bool waits = qvtest::poll_until(
        [] {
          const platform_test::SparePool now = platform_test::sparePool();
          return now.queued > 0 && now.idle_shared == 0;
        },
        60);
    if (r.reserved_start) {
      auto ran = std::make_shared<std::atomic<bool>>(false);
      performReservedInBackground("reserved", [ran] { *ran = true; });
      EXPECT_TRUE(qvtest::poll_until([ran] { return ran->load(); }, 60))
          << "reserved work waited for the load";
    }
    chain->load_released = true;
    load.release();
    load.join();
    busy.end();
    ASSERT_TRUE(waits) << "no link's start waited for a thread: " << chain->began() << " of "
                       << chain->state.size() << " links began";
    // The starter was told of the waiting start when it was asked: nothing
    // else tells it now.
    ASSERT_TRUE(qvtest::poll_until([chain] { return chain->state[0] == 2; }, 60))
        << "the chain never ended once the load had: " << chain->began() << " of "
        << chain->state.size() << " links began";
    EXPECT_TRUE(platform_test::joinAllThreads(60));
    EXPECT_GE(chain->began_during_the_load.load(), free_spares);
  }
}

// The end, with a load that never ends: the starts asked on the main
// thread wait at the starter for ever. The end runs the work it waits for
// itself, in the order it was asked; other work is left to its thread.
std::string end_while_starts_wait_for_the_loader() {
  // A start that waits for the loader here waits for ever: the child ends.
  ::alarm(60);
  platform_test::becomeMainThread();
  platform_detail::loaderBusyBegins();
  // Never ends, so never destroyed.
  auto* load = new Load("-1");
  if (!load->waitHolds()) return "the stand-in did not load";
  load->detach();
  const pid_t main_tid = static_cast<pid_t>(::syscall(SYS_gettid));
  std::mutex m;
  std::vector<std::string> ran;
  auto work = [&](const char* name) {
    return [&m, &ran, name, main_tid] {
      std::lock_guard<std::mutex> l(m);
      const bool on_main = static_cast<pid_t>(::syscall(SYS_gettid)) == main_tid;
      ran.push_back(std::string(name) + (on_main ? " on the ending thread" : " elsewhere"));
    };
  };
  // Every spare made before the load is busy for good: the starts below
  // wait for a thread the load holds up.
  const platform_test::SparePool pool = platform_test::sparePool();
  const auto hold = [] { parkThreadUntil([] { return false; }); };
  for (int i = 0; i < pool.idle_shared; ++i)
    platform_detail::startTrackedThread("holds a spare", hold);
  for (int i = 0; i < pool.idle_reserved; ++i)
    platform_detail::startTrackedThread("holds a spare", hold, false,
                                        platform_detail::ThreadNeed::reserved);
  for (;;) {
    const platform_test::SparePool now = platform_test::sparePool();
    if (now.idle_shared == 0 && now.idle_reserved == 0 && now.queued == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  platform_detail::startTrackedThread("first writer", work("first"), /*end_waits=*/true,
                                      platform_detail::ThreadNeed::reserved);
  performSelectorInBackground("background", work("background"));
  platform_detail::startTrackedThread("second writer", work("second"), /*end_waits=*/true,
                                      platform_detail::ThreadNeed::reserved);
  // The grace would run out long before: an end that waits for the
  // writers' threads reports it.
  platform_test::setEndingThreadsGrace(2);
  if (!endThreadsBeforeExit()) return "the end's grace ran out waiting for a writer's thread";
  std::lock_guard<std::mutex> l(m);
  const std::vector<std::string> expected = {"first on the ending thread",
                                             "second on the ending thread"};
  if (ran != expected) {
    std::string got;
    for (const auto& r : ran) got += " [" + r + "]";
    return "the work that ran:" + got;
  }
  return "";
}

// The end is for the rest of the process, and the load never ends: a child.
TEST(SlowLoadDeathTest, TheEndRunsWorkItWaitsForWhoseStartWaitsForTheLoader) {
  // Checked by the parent, not again by the child.
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) REQUIRE_STAND_IN();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fault = end_while_starts_wait_for_the_loader();
        std::fprintf(stderr, "%s\n", fault.empty() ? "ended cleanly" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "ended cleanly");
}

}  // namespace
