// The process's GL display with its initialisation held, as a GL driver
// that is still loading holds it, until the test releases it. The display
// is initialised once per process: tests that use this run in a child.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/thread.h"
#include "platform/gles/eagl.h"
#include "tests/app/player/player_support.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {

class HeldDisplay {
 public:
  // Starts the display's initialisation as the app's launch does, held
  // before the driver loads; with `give_up` the launch's wait gives up on
  // it at once. With `fail` the held driver fails once released (it finds
  // no driver to load). "" or what went wrong.
  // A call that waits for the held initialisation never returns by itself:
  // past the event wait the process ends with a fault, unless released
  // (and back) by then.
  static std::string hold(bool give_up, bool fail = false) {
    std::thread([] {
      std::unique_lock<std::mutex> l(watch().m);
      const auto limit = std::chrono::duration<double>(kEventWaitSeconds);
      if (watch().cv.wait_for(l, limit, [] { return watch().done; })) return;
      std::fprintf(stderr, "a call waited for the held display\n");
      std::_Exit(1);
    }).detach();
    // Read by Mesa when the display thread loads the driver, after the hold.
    if (fail) setenv("LIBGL_DRIVERS_PATH", "/nonexistent-gl-drivers", 1);
    // Parked, so that the harness settles beside the held thread.
    platform_test::setEGLInitialiseHook([] {
      entered() = true;
      wakeParkedThreads();
      parkThreadUntil([] { return released().load(); });
    });
    EAGLPrepareDisplay();
    if (!runMainLoopUntil([] { return entered().load(); }))
      return "the display's initialisation never started";
    if (give_up && EAGLAwaitDisplay(0)) return "the launch's wait found a display";
    if (!EAGLDisplayInitialising()) return "not initialising while held";
    return "";
  }
  // Lets the initialisation go on and waits until it has ended.
  static std::string release() {
    released() = true;
    wakeParkedThreads();
    if (!runMainLoopUntil([] { return !EAGLDisplayInitialising(); }))
      return "the released initialisation did not end";
    return "";
  }
  // What was to run beside the hold has returned.
  static void done() {
    std::lock_guard<std::mutex> l(watch().m);
    watch().done = true;
    watch().cv.notify_all();
  }

 private:
  struct watch_t {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  static watch_t& watch() {
    static auto* w = new watch_t;
    return *w;
  }
  static std::atomic<bool>& entered() {
    static std::atomic<bool> b{false};
    return b;
  }
  static std::atomic<bool>& released() {
    static std::atomic<bool> b{false};
    return b;
  }
};

// Runs `beside` in a child process (the display is initialised once per
// process), which ends cleanly when it returns no fault; `said` (what the
// log said, for rows that check it) goes to its stderr first.
// Skipped where no GL context can be made at all.
inline void expectHeldChildEndsCleanly(const std::function<std::string()>& beside,
                                       const std::function<std::string()>& said = nullptr) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Asked in the child, this would initialise the display before the hold.
  if (!testing::internal::InDeathTestChild()) {
    QV_SKIP_WITHOUT_GL();
  }
  EXPECT_EXIT(
      {
        const std::string fault = beside();
        HeldDisplay::done();
        const std::string log = said ? said() : std::string();
        std::fprintf(stderr, "%s\n%s\n", log.c_str(), fault.empty() ? "ended cleanly" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "ended cleanly");
}

}  // namespace app_test
