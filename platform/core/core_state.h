// The one lock that the clock, the tracked threads and the main loop share,
// so that "everything is parked" can be judged consistently. Each waiter
// has a wake-up of its own: a frame handed to one thread wakes that thread,
// not the main loop and every other parked thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace platform_detail {

struct CoreState {
  std::mutex m;
  // The main thread's waits (harness, road): posts, timers, stop, clock
  // moves, and threads starting, parking or ending.
  std::condition_variable changed;
  // The app's run loop: the same, except parking, which gives the loop
  // nothing to do (a display thread parks once per frame).
  std::condition_variable loop;
  // Counts the run loop's wake-ups (guarded by m): a sleeping loop looks
  // again when it moved, so it can sleep until its next timer instead of
  // polling for timers added and clock moves.
  uint64_t loopWakes = 0;

  // A thread parked on a condition of its own. Its wake-up is shared so
  // that a waker may use it after letting the lock go, even when the
  // thread has ended by then.
  struct waiter_t {
    std::shared_ptr<std::condition_variable> cv;
    const std::function<bool()>* ready;  // read under the lock
  };
  std::vector<waiter_t> waiters;  // guarded by m

  // Lock held: parks the calling thread until `ready` holds, or at most
  // `real_seconds` (then `ready` may not hold).
  void wait(std::unique_lock<std::mutex>& l, const std::function<bool()>& ready,
            double real_seconds = std::numeric_limits<double>::infinity());
  // Lock held: wakes each parked thread whose condition now holds.
  void wakeReady();
  // Lock held: as wakeReady, but lets the lock go first, so that a woken
  // thread does not at once block on the lock its waker still holds.
  void wakeReadyAndUnlock(std::unique_lock<std::mutex>& l);
  // Lock held: wakes the main thread's waits and every ready parked thread.
  void notifyAll() {
    wakeReady();
    changed.notify_all();
    wakeLoop();
  }
  // Lock held: wakes the run loop.
  void wakeLoop() {
    ++loopWakes;
    loop.notify_all();
  }
  // Lock held: as notifyAll, for a thread that parks; the run loop sleeps on.
  void notifyParked() {
    wakeReady();
    changed.notify_all();
  }
};
CoreState& core();

}  // namespace platform_detail
