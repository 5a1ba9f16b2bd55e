// The main loop's stall check: a turn is charged with the time its thread
// waited, not with its computing or a busy machine; without a readable
// schedstat it says so and charges the whole turn. The runner's own output
// to a full pipe holds no turn. The cases run at the suite's short times;
// scripts/stall-under-load.sh runs them at full length on a loaded machine
// (QV_STALL_TEST_SECONDS, QV_STALL_TEST_LIMIT).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/harness/console.h"
#include "platform/harness/stall_check.h"
#include "tests/platform/stall_turns.h"
#include "tests/support/test_support.h"

namespace {

using platform_test::readSchedstat;
using platform_test::StallCheck;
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
      }
    } else {
      EXPECT_NE(v.failure.find("on a CPU for"), std::string::npos) << v.failure;
    }
    if (r.fails) {
      EXPECT_NE(v.failure.find("the app's other threads waited"), std::string::npos);
    }
  }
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
      {"sleep", t, false},
      {"socket", t, false},
      {"compute", t, true},
      {"print", 1 << 20, true},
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
