// The object behind "uid.impl.bas.timer"; users hold timer_r.
#pragma once
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>

#include "sdk/runtime/timer.h"
#include "sdk/runtime/virtual_clock.h"

namespace bas {

class timer_t : public bio_base_t<timer_t> {
 public:
  timer_t();
  virtual ~timer_t();

  void wait(int ms, callback_m* cb);
  int cancel();
  void set_clock(virtual_clock_t* clock) { clock_ = clock; }

  // Completion of the wait of generation `gen`; `cb` carries the reference
  // wait took.
  void OnTimer(const boost::system::error_code& ec, uint64_t gen, callback_m* cb);

 private:
  // Steady clock: wall-clock changes never move a deadline.
  boost::asio::steady_timer timer_;
  // Every wait gets a new generation. `armed_` holds the generation whose
  // callback is still owed (0: none). An expiry that was already queued
  // when a later wait or a cancel came is stale: it no longer matches and
  // is dropped, even when its delivery waits on the callback's strand.
  std::atomic<uint64_t> next_gen_{0};
  std::atomic<uint64_t> armed_{0};
  // Set: waits run on this clock instead (wait and cancel only; its
  // completions hold the timer as asio's handlers do).
  retained<virtual_clock_t*> clock_;
  uint64_t clock_key_ = 0;  // the wait armed on clock_

  // Takes the owed call for `gen`; false when it went stale.
  bool claim(uint64_t gen) { return armed_.compare_exchange_strong(gen, 0); }
};

}  // namespace bas
