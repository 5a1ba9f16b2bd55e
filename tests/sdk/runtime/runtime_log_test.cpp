#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/runtime/log.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace {

using asynctest::gate_t;
using asynctest::journal_t;

// Runs f on its own thread; a call that does not come back is a deadlock,
// which ends the test process rather than hanging it.
template <class F>
void run_or_abort(F f) {
  auto done = std::make_shared<gate_t>();
  std::thread t([f, done] {
    f();
    done->open();
  });
  if (!done->wait()) {
    std::fprintf(stderr, "deadlock: the call did not return\n");
    std::abort();
  }
  t.join();
}

TEST(Log, ASinkThatLogsItselfIsNotBlocked) {
  auto seen = std::make_shared<journal_t>();
  bio_log_sink_t previous;
  run_or_abort([seen, &previous] {
    previous = bio_set_log_sink([seen](const std::string& s) {
      seen->add(s);
      if (s == "outer\n") bio_log("inner %d\n", 1);  // the sink reports something itself
    });
    bio_log("outer\n");
    bio_set_log_sink(previous);
  });
  EXPECT_EQ(seen->get(), (std::vector<std::string>{"outer\n", "inner 1\n"}));
}

TEST(Log, ASinkWaitingForAnotherLoggingThreadIsNotBlocked) {
  auto seen = std::make_shared<journal_t>();
  bio_log_sink_t previous;
  run_or_abort([seen, &previous] {
    previous = bio_set_log_sink([seen](const std::string& s) {
      seen->add(s);
      if (s != "first\n") return;
      std::thread other([] { bio_log("second\n"); });
      other.join();
    });
    bio_log("first\n");
    bio_set_log_sink(previous);
  });
  EXPECT_EQ(seen->get(), (std::vector<std::string>{"first\n", "second\n"}));
}

TEST(Log, ReplacingTheSinkWaitsForCallsStillInIt) {
  // The replaced sink may own what it writes to; once the replacement
  // returns, no call may still be inside it.
  auto inside = std::make_shared<gate_t>();
  auto let_go = std::make_shared<gate_t>();
  std::atomic<bool> left{false};
  bio_log_sink_t previous = bio_set_log_sink([&, inside, let_go](const std::string&) {
    inside->open();
    let_go->wait();
    left = true;
  });
  std::thread writer([] { bio_log("slow\n"); });
  ASSERT_TRUE(inside->wait());
  std::atomic<bool> replaced{false};
  std::thread replacer([&] {
    bio_set_log_sink(previous);
    replaced = true;
  });
  // The replacement cannot finish while the old sink runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(replaced.load());
  let_go->open();
  replacer.join();
  writer.join();
  EXPECT_TRUE(left.load());
  EXPECT_TRUE(replaced.load());
}

}  // namespace

namespace {
// A host's stdout is its own data: without a sink the lines go to stderr,
// exactly as formatted.
TEST(Log, WithoutASinkLinesGoToStandardErrorUnchanged) {
  bio_log_sink_t before = bio_set_log_sink(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bio_log("platform reply refused: longer than %zu bytes\n", size_t{8388608});
  bio_log("%s", "no line end");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  bio_set_log_sink(before);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "platform reply refused: longer than 8388608 bytes\nno line end");
}
}  // namespace
