// A wait on another thread's progress that the main loop has no part in:
// spins until a condition holds or a real-time limit on the steady clock
// passes, so a test that would hang fails instead.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace app_test {

// Whether `done` held within `seconds` of real time.
inline bool spinUntil(const std::function<bool()>& done, double seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return done();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace app_test
