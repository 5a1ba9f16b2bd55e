// The main job's sign-in run: it stops the main loop once it has printed
// everything; the app's end after it ends the session on the main thread,
// once the session's last background use has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <thread>

#include "app/shell/main_job.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/harness/console.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/support/spin_wait.h"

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

// Whether every tracked thread is parked.
bool threadsParked() {
  for (const auto& t : platform_test::liveThreads())
    if (!t.parked) return false;
  return true;
}

// Runs the app's end on the main thread after its loop has stopped, as the
// app does, while another thread moves the virtual clock on to the next
// sleeper's deadline each time the end waits and every thread is parked.
// False when the end neither returned nor waited within a generous real
// time.
bool endOnTheMainThread(QVAppDelegate& app) {
  NSRunLoop::mainRunLoop().stop();
  std::atomic<bool> returned{false};
  bool steady = true;
  std::thread clock([&returned, &steady] {
    for (;;) {
      // A margin of real time for a loaded machine.
      steady = spinUntil(
          [&] { return returned.load() || (platform_test::mainThreadParked() && threadsParked()); },
          30);
      if (returned.load() || !steady) return;
      // No sleeper at this moment (one has just been woken and not yet
      // scheduled): nothing to move the clock to. Moving it to infinity
      // would leave every repeating timer unable to catch up.
      const double next = platform_test::nextSleeperDeadline();
      if (std::isinf(next)) {
        steady = spinUntil(
            [&] {
              return returned.load() || !platform_test::mainThreadParked() || !threadsParked() ||
                     !std::isinf(platform_test::nextSleeperDeadline());
            },
            30);
        if (returned.load() || !steady) return;
        continue;
      }
      platform_test::setVirtualNow(next);
    }
  });
  endMainJobSession(app);
  returned = true;
  clock.join();
  NSRunLoop::mainRunLoop().resume();
  return steady;
}

// The run stops the main loop once it has printed everything, its session
// still open; the end after it, on the main thread, waits for a
// registration still using the session, at most for the logout deadline:
// a silent gateway cannot hold it up.
TEST_F(MainJobTest, TheRunsEndWaitsOnTheMainThreadForItsLastUseOrTheDeadline) {
  fake->setLogoutTimeoutMs(4000);
  struct {
    double use;        // how long the registration takes from the start
    double loggedOut;  // when the session is logged out
  } const rows[] = {{14.0, 14.0}, {60.0, 11.0 + 4.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.use);
    g_interrupted = 0;
    fake->setTree(group(0, "", {device(1, "cam", "SN1")}));
    auto run = std::make_shared<MainJobDelegate>(MainJobAccount{"demo", "pw"});
    h.launchDelegate(run);
    h.settle();
    const double start = h.now();
    void* server = run->Getmyserverid();
    ASSERT_NE(server, nullptr);
    // A registration still under way on its own thread when the run ends.
    performSelectorInBackground("late use", [use = run->holdSession().use, r]() mutable {
      NSThread::sleepForTimeInterval(r.use);
      use.reset();
    });
    // Two traffic ticks, then the loop is told to end; the session stays.
    h.advance(2 * kNetStatisticsInterval + 1);
    EXPECT_EQ(g_interrupted, 1);
    EXPECT_TRUE(run->succeeded());
    EXPECT_FALSE(fake->loggedOut(server));
    double loggedOutAt = -1;
    fake->onNextCall("server_logout", [&loggedOutAt] { loggedOutAt = SystemClock::now(); });
    EXPECT_TRUE(endOnTheMainThread(*run)) << "the end neither returned nor waited";
    EXPECT_TRUE(fake->loggedOut(server));
    EXPECT_DOUBLE_EQ(loggedOutAt - start, r.loggedOut);
    EXPECT_FALSE(run->netStatisticsTimerRunning());
    EXPECT_EQ(run->Getmyserverid(), nullptr);
    EXPECT_EQ(run->GetTreeHandle(), nullptr);
    EXPECT_TRUE(run->AllDevice().empty());
    EXPECT_EQ(fake->openSessions(), 0);
    h.advance(r.use);  // the registration ends
  }
}

// The end comes while a re-login (a pull's) is signing in, on the main
// thread after its loop has stopped, as after a road: the re-login stores
// nothing, and no session is left open.
TEST_F(MainJobTest, AnEndDuringAReLoginLeavesNoSessionOpen) {
  fake->setTree(group(0, "", {device(1, "cam", "SN1")}));
  auto d = h.launch<QVAppDelegate>();
  d->setServerStr("10.0.0.5:8080");
  d->setLoginUserName("demo");
  d->setLoginPass("pw");
  ASSERT_TRUE(d->signInToServer());
  fake->script("server_login", {0, 2.0});
  performSelectorInBackground(
      "doInBackground", [d, signIn = d->signInGeneration()] { d->reconnectToServer(signIn); });
  h.settle();  // the re-login's sign-in is parked
  EXPECT_TRUE(endOnTheMainThread(*d)) << "the end neither returned nor waited";
  h.settle();
  EXPECT_EQ(fake->count("server_login"), 2);
  EXPECT_EQ(fake->openSessions(), 0);
  EXPECT_EQ(d->Getmyserverid(), nullptr);
}

// The mirrored tree and today's traffic reach the terminal, not only the
// side log.
TEST_F(MainJobTest, TheMirrorAndTodaysTrafficArePrinted) {
  fake->setTree(group(0, "",
                      {group(2, "Home",
                             {device(1, "cam", "SN1"),
                              device(3, "nvr", "SN3", kNodeMultiChannelDevice,
                                     {channel(3, "a", 0, true), channel(3, "b", 1, false)})})}));
  auto run = std::make_shared<MainJobDelegate>(MainJobAccount{"demo", "pw"});
  testing::internal::CaptureStdout();
  h.launchDelegate(run);
  h.settle();
  h.advance(2 * kNetStatisticsInterval + 1);
  // The console's thread writes the lines.
  platform_test::console().flush();
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* line : {"main job: 2 group(s)\n", "main job:   group 2 \"Home\"",
                           "main job: 2 device(s)\n", "device 1 SN1 \"cam\", 1 channel(s)\n",
                           "device 3 SN3 \"nvr\", 2 channel(s)\n", "main job: today's traffic ("})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
  EXPECT_TRUE(run->succeeded());
}

}  // namespace
}  // namespace app_test
