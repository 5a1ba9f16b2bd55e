// The main loop's stall check: a turn, and the gap between two turns past
// the planned wait, is charged with the time its thread waited, not with
// its computing or a busy machine: the larger of the scheduler's count and
// a sampler's looks at the thread's state. Without a readable schedstat it
// says so and charges the whole turn. The runner's own output to a full
// pipe holds no turn. The cases run at the suite's short times;
// scripts/stall-under-load.sh runs them at full length on a loaded machine
// (QV_STALL_TEST_SECONDS, QV_STALL_TEST_LIMIT).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/harness/console.h"
#include "platform/harness/stall_check.h"
#include "tests/platform/stall_turns.h"
#include "tests/support/test_support.h"

namespace {

using platform_test::chargeSamples;
using platform_test::chargeTurn;
using platform_test::readSchedstat;
using platform_test::readThreadState;
using platform_test::SampledTimes;
using platform_test::SchedTimes;
using platform_test::StallCheck;
using platform_test::StallLimits;
using platform_test::stallReason;
using platform_test::ThreadSample;
using platform_test::TurnTimes;
using platform_test::TurnVerdict;

// The limit on a turn's wait, and how long each case's turn lasts.
double limit() { return stall_test::envSeconds("QV_STALL_TEST_LIMIT", 0.3); }
double turn() { return stall_test::envSeconds("QV_STALL_TEST_SECONDS", 0.5); }

TurnVerdict oneTurn(StallCheck& check, const std::function<void()>& body) {
  check.turnBegins();
  body();
  return check.turnEnds();
}

TEST(StallCheck, ATurnIsChargedWithItsWaitNotWithItsComputing) {
  const double t = turn();
  struct Row {
    const char* what;
    std::function<void()> body;
    double cpu_limit;
    bool fails;
  } const rows[] = {
      {"sleep", [t] { stall_test::sleepFor(t); }, 4 * t, true},
      {"socket", [t] { ASSERT_TRUE(stall_test::waitOnSocket(t)); }, 4 * t, true},
      {"condition", [t] { stall_test::waitOnCondition(t); }, 4 * t, true},
      {"lock held by a busy thread", [t] { stall_test::waitOnBusyLock(t); }, 4 * t, true},
      {"compute", [t] { stall_test::compute(t); }, 4 * t, false},
      // A busy loop on the main thread.
      {"compute past the CPU bound", [t] { stall_test::compute(t); }, t / 2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> said;
    StallCheck check({limit(), r.cpu_limit}, [&](const std::string& s) { said.push_back(s); });
    const TurnVerdict v = oneTurn(check, r.body);
    EXPECT_EQ(said, std::vector<std::string>{});
    EXPECT_TRUE(v.times.counted);
    EXPECT_EQ(!v.failure.empty(), r.fails) << v.failure;
    if (r.cpu_limit > t) {
      // Waiting or computing: the turn's time is charged to one of them.
      EXPECT_GE((r.fails ? v.times.blocked : v.times.cpu), 0.9 * t);
      if (r.fails) {
        EXPECT_EQ(v.failure.find("it waited"), 0u) << v.failure;
        // The sampler saw it sleep, whatever the scheduler's counts say.
        EXPECT_GE(v.times.sleeping, 0.5 * t) << v.failure;
      } else {
        EXPECT_LT(v.times.sleeping + v.times.disk, 0.5 * t);
      }
    } else {
      EXPECT_NE(v.failure.find("on a CPU for"), std::string::npos) << v.failure;
    }
    if (r.fails) {
      EXPECT_NE(v.failure.find("the app's other threads waited"), std::string::npos);
      // The check's own sampler is none of the app's threads.
      EXPECT_EQ(v.failure.find("stall sampler"), std::string::npos) << v.failure;
    }
  }
}

// The kernel has been seen booking nearly all of a sleep as run-queue
// time on a loaded machine: the sampler's looks still charge it.
TEST(StallCheck, ASleepBookedAsRunQueueTimeIsStillCharged) {
  const std::string path = qvtest::output_dir("stall_runq_lie") + "/schedstat";
  const double t = turn();
  std::ofstream(path, std::ios::trunc) << "1000000 0 1\n";
  StallCheck check({limit(), 4 * t}, [](const std::string&) {}, {path, "/proc/self/task", ""});
  const TurnVerdict v = oneTurn(check, [&] {
    stall_test::sleepFor(t);
    std::ofstream(path, std::ios::trunc) << "1000000 " << static_cast<long long>(t * 1e9) << " 2\n";
  });
  EXPECT_GE(v.times.runq, t);
  EXPECT_GE(v.times.blocked, 0.5 * t);
  EXPECT_EQ(v.failure.find("it waited"), 0u) << v.failure;
}

// The loop waits for the core lock between turns: a lock another thread
// holds there is charged to that gap, beyond the wait the loop planned.
TEST(StallCheck, AWaitBetweenTurnsIsChargedBeyondThePlannedWait) {
  const double t = turn();
  constexpr double kPlanned = 0.02;
  struct Row {
    const char* what;
    double hold;  // 0: no other thread holds the lock
    bool busy;
    bool fails;
  } const rows[] = {
      {"the planned wait alone", 0, false, false},
      {"lock held by a sleeping thread", t, false, true},
      {"lock held by a busy thread", t, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::mutex core;
    std::condition_variable changed;
    StallCheck check({limit(), 4 * t}, [](const std::string&) {});
    EXPECT_TRUE(check.turnBegins().failure.empty());
    std::optional<stall_test::LockHolder> holder;
    if (r.hold > 0) holder.emplace(core, r.hold, r.busy);
    EXPECT_TRUE(check.turnEnds().failure.empty());
    {
      std::unique_lock<std::mutex> l(core);
      changed.wait_for(l, std::chrono::duration<double>(kPlanned));
    }
    const TurnVerdict v = check.turnBegins(kPlanned);
    EXPECT_EQ(!v.failure.empty(), r.fails) << v.failure;
    EXPECT_DOUBLE_EQ(v.times.planned, kPlanned);
    if (r.fails) {
      EXPECT_EQ(v.failure.find("it waited"), 0u) << v.failure;
      EXPECT_NE(v.failure.find("between two turns"), std::string::npos) << v.failure;
      EXPECT_NE(v.failure.find("its planned wait 0.02 s"), std::string::npos) << v.failure;
      EXPECT_GE(v.times.blocked, 0.9 * t - kPlanned);
      EXPECT_GE(v.times.sleeping, 0.5 * t);
    }
    // The next turn starts afresh.
    EXPECT_TRUE(check.turnEnds().failure.empty());
  }
}

// Each look stands for the time since the look before it, as far as that
// lies in the window: a starved sampler's rare looks weigh more.
TEST(StallCheck, LooksAreWeightedByTheTimeSinceTheLookBefore) {
  const std::vector<ThreadSample> looks = {{0, 'R'},   {0.01, 'S'}, {0.5, 'S'}, {0.51, 'R'},
                                           {0.9, 'D'}, {1.0, 'R'},  {1.2, 'T'}};
  struct Row {
    double from, to;
    double sleeping, disk;
    size_t looks;
  } const rows[] = {
      {0.005, 0.95, 0.495, 0.39, 5},
      {0.6, 2, 0, 0.3, 3},
      {0.2, 0.3, 0.1, 0, 1},
      {1.2, 3, 0, 0, 0},
      {-1, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.from) + ".." + std::to_string(r.to));
    const SampledTimes s = chargeSamples(looks, r.from, r.to);
    EXPECT_NEAR(s.sleeping, r.sleeping, 1e-9);
    EXPECT_NEAR(s.disk, r.disk, 1e-9);
    EXPECT_EQ(s.looks, r.looks);
  }
  EXPECT_EQ(chargeSamples({{0.5, 'S'}}, 0, 1).looks, 0u);
}

// The larger of the scheduler's figure (time off a CPU and off its run
// queue) and the looks' figure (no more than the time off a CPU) is
// charged, less the planned wait.
TEST(StallCheck, ATurnIsChargedTheLargerOfTheTwoFigures) {
  struct Row {
    const char* what;
    double wall;
    std::optional<SchedTimes> used;
    double sleeping, disk, planned;
    double blocked;
    bool counted;
  } const rows[] = {
      {"both see the sleep", 1.5, SchedTimes{0.1, 0.1}, 1.3, 0, 0, 1.3, true},
      {"the run queue booked the sleep", 1.5, SchedTimes{0, 1.45}, 1.4, 0, 0, 1.4, true},
      {"the sampler was starved", 1.5, SchedTimes{0, 0}, 0.3, 0, 0, 1.5, true},
      {"a busy machine delayed a computing turn", 3, SchedTimes{1, 2}, 0.01, 0, 0, 0.01, true},
      {"a late look charges no computed time", 1, SchedTimes{0.9, 0}, 0.5, 0, 0, 0.1, true},
      {"the disk", 2, SchedTimes{0.1, 1.8}, 0.2, 1.6, 0, 1.8, true},
      {"a gap's planned wait", 0.02, SchedTimes{0, 0}, 0.02, 0, 0.02, 0, true},
      {"a gap held on a lock", 1.52, SchedTimes{0.001, 1.5}, 1.5, 0, 0.02, 1.48, true},
      {"no schedstat", 2, std::nullopt, 0.5, 0, 0.02, 1.98, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SampledTimes s;
    s.sleeping = r.sleeping;
    s.disk = r.disk;
    const TurnTimes t = chargeTurn(r.wall, r.used, s, 0, r.planned);
    EXPECT_NEAR(t.blocked, r.blocked, 1e-9);
    EXPECT_EQ(t.counted, r.counted);
    EXPECT_DOUBLE_EQ(t.sleeping, r.sleeping);
    EXPECT_DOUBLE_EQ(t.disk, r.disk);
  }
}

// A failure tells a wait in the kernel for memory or the disk (D, with the
// major page faults) from sleeping, and a gap from a turn.
TEST(StallCheck, AFailureSaysMemoryOrDiskApart) {
  const StallLimits limits{1, 5};
  SampledTimes disk;
  disk.sleeping = 0.1;
  disk.disk = 1.6;
  disk.looks = 120;
  const TurnTimes t = chargeTurn(2, SchedTimes{0.1, 0.2}, disk, 37, 0);
  const std::string why = stallReason(t, limits, false);
  EXPECT_EQ(why.find("it waited 1.70 s within one turn (limit 1.00 s): the turn took 2.00 s, "
                     "0.10 s of it on a CPU and 0.20 s waiting for one"),
            0u)
      << why;
  EXPECT_NE(why.find("seen sleeping 0.10 s in 120 looks, in an uninterruptible wait (memory or "
                     "disk) 1.60 s, 37 major page faults"),
            std::string::npos)
      << why;
  SampledTimes sleep;
  sleep.sleeping = 1.4;
  const std::string gap =
      stallReason(chargeTurn(1.5, SchedTimes{0, 0}, sleep, 0, 0.02), limits, true);
  EXPECT_EQ(gap.find("it waited 1.48 s between two turns"), 0u) << gap;
  EXPECT_EQ(gap.find("memory or disk"), std::string::npos) << gap;
  EXPECT_EQ(stallReason(chargeTurn(0.5, SchedTimes{0, 0}, sleep, 0, 0), limits, false), "");
  // A gap has no CPU bound of its own.
  EXPECT_EQ(stallReason(chargeTurn(6, SchedTimes{6, 0}, {}, 0, 0), limits, true), "");
  EXPECT_EQ(stallReason(chargeTurn(6, SchedTimes{6, 0}, {}, 0, 0), limits, false)
                .find("it was on a CPU for 6.00 s"),
            0u);
}

TEST(StallCheck, ReadsTheStateAfterTheLastParenthesis) {
  const std::string path = qvtest::output_dir("stall_state") + "/stat";
  struct Row {
    const char* text;
    std::optional<char> state;
  } const rows[] = {
      {"123 (qvapp) S 1 2 3\n", 'S'},
      {"123 (a) R (b) D 1 2\n", 'D'},
      {"123 (x)) R 1\n", 'R'},
      {"123 (qvapp)\n", std::nullopt},
      {"123 (qvapp) 5 1\n", std::nullopt},
      {"123 (qvapp) SS 1\n", std::nullopt},
      {"123 qvapp S 1\n", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::ofstream(path, std::ios::trunc) << r.text;
    EXPECT_EQ(readThreadState(path), r.state);
  }
  EXPECT_EQ(readThreadState("/proc/thread-self/stat"), std::optional<char>('R'));
  EXPECT_EQ(readThreadState(path + ".none"), std::nullopt);
}

// The sampler runs while the check lives, at the period it is given, and
// is gone with it; a check without one charges the scheduler's figure.
TEST(StallCheck, TheSamplerRunsAtItsPeriodAndEndsWithTheCheck) {
  const double t = turn();
  // A joined thread's task may linger a moment in /proc.
  auto within = [](const std::function<bool()>& what) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!what() && std::chrono::steady_clock::now() < until) stall_test::sleepFor(0.001);
    return what();
  };
  auto gone = [](pid_t tid) {
    return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
  };
  for (const double every : {0.0, 0.005, 0.05}) {
    SCOPED_TRACE(every);
    pid_t sampler = 0;
    {
      StallCheck check({limit(), 4 * t, every}, [](const std::string&) {});
      const TurnVerdict v = oneTurn(check, [t] { stall_test::sleepFor(t); });
      EXPECT_FALSE(v.failure.empty());
      sampler = check.samplerThread();
      if (every <= 0) {
        EXPECT_EQ(sampler, 0);
        EXPECT_EQ(v.times.looks, 0u);
        continue;
      }
      ASSERT_NE(sampler, 0);
      std::ifstream comm("/proc/self/task/" + std::to_string(sampler) + "/comm");
      std::string name;
      std::getline(comm, name);
      EXPECT_EQ(name, "stall sampler");
      // No more looks than its period allows.
      EXPECT_GE(v.times.looks, 1u);
      EXPECT_LE(v.times.looks, static_cast<size_t>(v.times.wall / every) + 2);
    }
    EXPECT_TRUE(within([&] { return gone(sampler); })) << "the sampler did not end";
  }
  // Checks made and ended in a row leave no thread behind.
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = threads();
  for (int i = 0; i < 20; ++i) StallCheck check({limit(), 4 * t}, [](const std::string&) {});
  EXPECT_TRUE(within([&] { return threads() <= before; })) << "a sampler was left running";
}

// Without the thread's state the check says so once and charges the
// scheduler's figure.
TEST(StallCheck, WithoutTheThreadsStateItSaysSo) {
  const std::string path = qvtest::output_dir("stall_nostate") + "/stat";
  std::filesystem::remove(path);
  std::vector<std::string> said;
  StallCheck check({limit(), 4 * turn()}, [&](const std::string& s) { said.push_back(s); },
                   {"/proc/thread-self/schedstat", "/proc/self/task", path});
  const TurnVerdict v = oneTurn(check, [] { stall_test::sleepFor(turn()); });
  EXPECT_FALSE(v.failure.empty());
  oneTurn(check, [] {});
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(path), std::string::npos) << said[0];
  EXPECT_EQ(v.times.looks, 0u);
}

// A turn of another thread's output into a full pipe: the text waits, the
// turn does not.
TEST(StallCheck, OutputToAFullPipeHoldsNoTurn) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::fcntl(p[1], F_SETPIPE_SZ, 4096);
  const std::string text(256 * 1024, 'x');
  std::string got;
  {
    platform_test::ConsoleWriter out(p[1]);
    StallCheck check({limit(), 4 * turn()}, [](const std::string&) {});
    std::thread reader([&] {
      stall_test::sleepFor(turn());
      char buf[65536];
      for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    });
    const TurnVerdict v = oneTurn(check, [&] { out.print(text); });
    EXPECT_TRUE(v.failure.empty()) << v.failure;
    EXPECT_TRUE(out.flush());
    ::close(p[1]);
    reader.join();
  }
  ::close(p[0]);
  EXPECT_EQ(got, text);
}

TEST(StallCheck, WithoutAReadableSchedstatItSaysSoAndChargesTheWholeTurn) {
  const std::string dir = qvtest::output_dir("stall_schedstat");
  const double t = turn();
  struct Row {
    const char* what;
    const char* content;  // none: no file
    bool compute;
  } const rows[] = {
      {"no file", nullptr, false},
      {"no file, computing", nullptr, true},
      {"not numbers", "cpu runq slices\n", false},
      {"two numbers", "12 34\n", false},
      {"empty", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = dir + "/schedstat";
    std::filesystem::remove(path);
    if (r.content) std::ofstream(path) << r.content;
    std::vector<std::string> said;
    StallCheck check({limit(), 4 * t}, [&](const std::string& s) { said.push_back(s); },
                     {path, "/proc/self/task"});
    const TurnVerdict v =
        oneTurn(check, [&] { r.compute ? void(stall_test::compute(t)) : stall_test::sleepFor(t); });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(path), std::string::npos) << said[0];
    EXPECT_FALSE(v.times.counted);
    EXPECT_NE(v.failure.find("did not turn"), std::string::npos) << v.failure;
    if (&r == &rows[0]) {
      // Said once; the next turn is still checked.
      EXPECT_FALSE(oneTurn(check, [t] { stall_test::sleepFor(t); }).failure.empty());
      EXPECT_EQ(said.size(), 1u);
    }
  }
}

TEST(StallCheck, ReadsTheThreeCountsOfASchedstatLine) {
  const std::string path = qvtest::output_dir("stall_parse") + "/schedstat";
  struct Row {
    const char* text;
    bool ok;
    double cpu, runq;
  } const rows[] = {
      {"1500000000 250000000 7\n", true, 1.5, 0.25},
      {"0 0 0", true, 0, 0},
      {"1500000000 250000000\n", false, 0, 0},
      {"1500000000  250000000 7\n", false, 0, 0},
      {"-1 2 3\n", false, 0, 0},
      {"1 2 3 4\n", false, 0, 0},
      {"99999999999999999999999 2 3\n", false, 0, 0},
      {"1 2 x\n", false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::ofstream(path, std::ios::trunc) << r.text;
    const auto v = readSchedstat(path);
    ASSERT_EQ(v.has_value(), r.ok);
    if (!v) continue;
    EXPECT_DOUBLE_EQ(v->cpu, r.cpu);
    EXPECT_DOUBLE_EQ(v->runq, r.runq);
  }
  EXPECT_TRUE(readSchedstat("/proc/thread-self/schedstat").has_value());
}

// A failing turn names the other threads whose run-queue wait grew, most
// first, so that a starved helper can be told from a network wait.
TEST(StallCheck, AFailingTurnNamesTheOtherThreadsThatWaitedForACpu) {
  const std::string tasks = qvtest::output_dir("stall_tasks");
  std::filesystem::remove_all(tasks);
  auto thread = [&](int tid, const char* name, const char* schedstat) {
    const std::string d = tasks + "/" + std::to_string(tid);
    std::filesystem::create_directories(d);
    std::ofstream(d + "/comm") << name << "\n";
    std::ofstream(d + "/schedstat", std::ios::trunc) << schedstat;
  };
  thread(11, "decoder", "5 1000000000 3\n");
  thread(12, "display", "5 2000000000 3\n");
  thread(13, "idle", "5 3000000000 3\n");
  StallCheck check({limit(), 4 * turn()}, [](const std::string&) {},
                   {"/proc/thread-self/schedstat", tasks});
  const TurnVerdict v = oneTurn(check, [&] {
    thread(11, "decoder", "5 1500000000 4\n");
    thread(12, "display", "5 3250000000 4\n");
    thread(14, "late", "5 100000000 1\n");
    stall_test::sleepFor(turn());
  });
  EXPECT_NE(v.failure.find("the app's other threads waited 1.85 s for a CPU in the last "),
            std::string::npos)
      << v.failure;
  EXPECT_NE(v.failure.find(" s (display 1.25 s, decoder 0.50 s, late 0.10 s)"), std::string::npos)
      << v.failure;
}

// The runner itself: a launch turn that waits fails the run, one that
// computes passes, and so does one whose screen waits on a full pipe.
TEST(StallCheck, TheRoadRunnerFailsATurnThatWaited) {
  const double t = turn();
  struct Row {
    const char* what;
    double amount;
    bool passes;
  } const rows[] = {
      {"sleep", t, false},    {"socket", t, false}, {"condition", t, false},  {"lock", t, false},
      {"corelock", t, false}, {"compute", t, true}, {"print", 1 << 20, true},
  };
  const std::string root = qvtest::output_dir("stall_runner");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string amount = std::to_string(r.amount), lim = std::to_string(limit());
    qvtest::piped_child child =
        qvtest::spawn_piped({STALL_HOST, r.what, amount, "--stall-limit", lim, "--root", root});
    ASSERT_GT(child.pid, 0);
    // The reader comes late.
    if (std::string(r.what) == "print") stall_test::sleepFor(t);
    std::string out;
    const int status = qvtest::finish_piped(child, &out);
    EXPECT_EQ(status, r.passes ? 0 : 1) << out.substr(0, 2000);
    EXPECT_EQ(out.find("main loop stalled: it waited") == std::string::npos, r.passes)
        << out.substr(0, 2000);
    if (r.passes) {
      EXPECT_NE(out.find("road line 1 passed"), std::string::npos);
    }
    if (std::string(r.what) == "print") {
      EXPECT_NE(out.find(std::string(1 << 20, 'x')), std::string::npos);
    }
  }
}

}  // namespace
