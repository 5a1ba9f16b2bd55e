// Waits of the app's tests on the real clock: the main loop runs until a
// condition holds or a real-time limit passes.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/core/runloop.h"
#include "platform/harness/harness.h"

namespace app_test {

// How long a test waits on the real clock for an event it needs: far past
// what a sanitizer build on a loaded machine takes, so that only an event
// that does not come reaches it. A wait ends as soon as its event comes.
constexpr double kEventWaitSeconds = 240;
constexpr int kEventWaitMs = static_cast<int>(kEventWaitSeconds * 1000);

// Harness options whose settling, and the joins at a launch and at the
// end, wait as long.
inline platform_test::Harness::Options withEventWaits(platform_test::Harness::Options o) {
  o.threadCapSeconds = kEventWaitSeconds;
  return o;
}

inline bool runMainLoopUntil(const std::function<bool()>& done,
                             double seconds = kEventWaitSeconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    while (NSRunLoop::mainRunLoop().runOnce()) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Runs `fn` on a background thread of the app (as a page's close runs) and
// the main loop until it has ended; false when it did not end in time.
inline bool runInBackgroundUntilDone(const char* name, std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  performSelectorInBackground(name, [fn = std::move(fn), done] {
    fn();
    *done = true;
  });
  return runMainLoopUntil([done] { return done->load(); });
}

// Settles where nothing may be thrown (a fixture's end): threads still busy
// past the cap fail the test, naming them, instead of ending the program.
inline void settleOrFail(platform_test::Harness& h) {
  try {
    h.settle();
  } catch (const platform_test::SettleTimeout& e) {
    ADD_FAILURE() << "the app's threads did not settle: " << e.what();
  }
}

}  // namespace app_test
