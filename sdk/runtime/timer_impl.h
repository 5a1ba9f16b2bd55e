// The object behind "uid.impl.bas.timer"; users hold timer_r.
#pragma once
#include <boost/asio/steady_timer.hpp>

#include "sdk/runtime/timer.h"

namespace bas {

class timer_t : public bio_base_t<timer_t> {
 public:
  timer_t();
  virtual ~timer_t();

  void wait(int ms, callback_m* cb);
  int cancel();

  // Completion of a wait; `cb` carries the reference wait took.
  static void OnTimer(const boost::system::error_code& ec, callback_m* cb);

 private:
  // Steady clock: wall-clock changes never move a deadline.
  boost::asio::steady_timer timer_;
};

}  // namespace bas
