// Loopback tests on the real clock: the main loop runs until a condition
// holds or a real-time limit passes.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "platform/core/runloop.h"

namespace app_test {

inline bool runMainLoopUntil(const std::function<bool()>& done, double seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    while (NSRunLoop::mainRunLoop().runOnce()) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace app_test
