// The main job's sign-in run: it ends its session off the main thread, once
// the session's last background use has ended.
#include <gtest/gtest.h>

#include <csignal>

#include "app/shell/main_job.h"
#include "app/shell/session_use.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void onInterrupt(int) { g_interrupted = 1; }

class MainJobTest : public ShellTest {
 protected:
  void SetUp() override {
    g_interrupted = 0;
    previous_ = std::signal(SIGINT, onInterrupt);
  }
  void TearDown() override { std::signal(SIGINT, previous_); }

 private:
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(MainJobTest, TheRunEndsItsSessionOffTheMainThreadAfterItsLastUse) {
  fake->setTree(group(0, "", {device(1, "cam", "SN1")}));
  auto run = std::make_shared<MainJobDelegate>(MainJobAccount{"demo", "pw"});
  h.launchDelegate(run);
  h.settle();
  void* server = run->Getmyserverid();
  ASSERT_NE(server, nullptr);
  // A registration still under way on its own thread when the run ends.
  performSelectorInBackground("late use", [use = SessionUse::begin()]() mutable {
    NSThread::sleepForTimeInterval(20);
    use.reset();
  });
  // Two traffic ticks, then the end: it waits for that use, the main loop
  // turning meanwhile.
  h.advance(2 * kNetStatisticsInterval + 1);
  EXPECT_FALSE(fake->loggedOut(server));
  EXPECT_EQ(g_interrupted, 0);
  EXPECT_FALSE(run->netStatisticsTimerRunning());
  h.advance(20);
  EXPECT_TRUE(fake->loggedOut(server));
  EXPECT_EQ(run->Getmyserverid(), nullptr);
  EXPECT_EQ(run->GetTreeHandle(), nullptr);
  EXPECT_TRUE(run->AllDevice().empty());
  EXPECT_TRUE(run->succeeded());
  // The loop is told to end only then.
  EXPECT_EQ(g_interrupted, 1);
  EXPECT_EQ(fake->openSessions(), 0);
}

// The mirrored tree and today's traffic reach the terminal, not only the
// side log.
TEST_F(MainJobTest, TheMirrorAndTodaysTrafficArePrinted) {
  fake->setTree(group(
      0, "",
      {group(2, "Home",
             {device(1, "cam", "SN1"),
              device(3, "nvr", "SN3", kNodeMultiChannelDevice,
                     {channel(3, "a", 0, true), channel(3, "b", 1, false)})})}));
  auto run = std::make_shared<MainJobDelegate>(MainJobAccount{"demo", "pw"});
  testing::internal::CaptureStdout();
  h.launchDelegate(run);
  h.settle();
  h.advance(2 * kNetStatisticsInterval + 1);
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* line :
       {"main job: 2 group(s)\n", "main job:   group 2 \"Home\"", "main job: 2 device(s)\n",
        "device 1 SN1 \"cam\", 1 channel(s)\n", "device 3 SN3 \"nvr\", 2 channel(s)\n",
        "main job: today's traffic ("})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
  EXPECT_TRUE(run->succeeded());
}

}  // namespace
}  // namespace app_test
