// A clock that only its owner moves, for the deadlines and periods that
// otherwise run on the steady clock (tests step it by hand).
//
// A timer set to it (timer_r::set_clock) waits on this clock's time: when
// advance() passes the wait's deadline, the wait completes as a real
// expiry would, on a worker thread (on the callback's own strand when it has
// one), never inside advance(). Waits complete in deadline order, ties in
// the order they were armed. A wait armed from a completion counts from the
// clock's time when it is armed, so a test that wants every tick of a
// period steps one period at a time and waits for the re-arm
// (deadlines()) before the next step.
//
//   retained<bas::virtual_clock_t*> clock = bas::virtual_clock_t::make(1000);
//   timer.set_clock(clock.get());
//   timer.wait(500, cb);
//   clock->advance(499);   // cb not due: deadlines() still holds 1500
//   clock->advance(1);     // cb runs on a worker
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/runtime/bio_base.h"

namespace bas {

class virtual_clock_t : public bio_base_t<virtual_clock_t> {
 public:
  // The completion of an armed wait: true when its deadline passed, false
  // when it was disarmed. Always run on a worker thread.
  using done_fn = std::function<void(bool expired)>;

  explicit virtual_clock_t(int64_t start_ms) : now_(start_ms) {}
  ~virtual_clock_t();
  static retained<virtual_clock_t*> make(int64_t start_ms = 0) {
    return retained<virtual_clock_t*>::adopt(bio_new<virtual_clock_t>(start_ms));
  }

  int64_t now_ms() const;
  // Moves the clock forward (a negative step does nothing), completing every
  // wait whose deadline it reaches, each at its own deadline.
  void advance(int64_t ms);
  // Deadlines of the waits armed and not yet completed, earliest first.
  std::vector<int64_t> deadlines() const;
  // True while a wait is armed for exactly `at`.
  bool has_deadline(int64_t at) const;

  // A wait of `ms` (0 or less: due at once, completed without a step);
  // returns its key for disarm.
  uint64_t arm(int ms, done_fn done);
  // Completes the wait as disarmed; false when it had completed already.
  bool disarm(uint64_t key);

 private:
  static void complete(done_fn done, bool expired);

  mutable std::mutex m_;
  int64_t now_;
  uint64_t next_key_ = 0;
  // (deadline, key) -> completion; keys grow, so ties keep arming order.
  std::map<std::pair<int64_t, uint64_t>, done_fn> waits_;
};

}  // namespace bas
