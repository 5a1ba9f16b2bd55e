// One-shot timer on the shared io_service ("uid.impl.bas.timer").
//
// wait(ms, cb) arms the timer; at expiry the callback is delivered on a
// worker thread (on the callback's own strand when it has one). A second
// wait, or cancel, ends a pending wait as aborted: its callback is released
// without being called. That holds until the callback actually runs, also
// when the deadline has passed and the call is already queued on the
// callback's strand behind the owner's current handler. A pending wait holds a reference on the
// timer, so dropping the last user handle while armed does not stop it.
//
//   timer_r t;
//   t.create();
//   t.wait(500, obj->make_handler<void ()>(&obj_t::on_tick));
//   ...
//   t.cancel();   // before release, when a late call is unwanted
//   t.release();
//
// set_clock puts the timer on a virtual clock (tests step it by hand); null
// goes back to the steady clock. Set it before the first wait.
#pragma once
#include "sdk/runtime/bio.h"
#include "sdk/runtime/callback.h"

namespace bas {
class virtual_clock_t;
}

struct timer_vtbl_t {
  bio_vtbl_t hdr;
  void (*wait)(void* h, int ms, callback_m* cb);
  int (*cancel)(void* h);
  void (*set_clock)(void* h, bas::virtual_clock_t* clock);
};

class timer_r : public bio_ref_tt<timer_r, timer_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.timer";
  using bio_ref_tt::bio_ref_tt;

  // Arms the timer for ms milliseconds (0 or negative: at once, but never
  // inside this call). The timer takes its own reference on cb, which may
  // be null.
  void wait(int ms, callback_m* cb) const { vtbl()->wait(h, ms, cb); }
  void wait(int ms, const bas::callback<void()>& cb) const { wait(ms, cb.get()); }
  // Number of pending waits cancelled: 0 when idle (or its callback has
  // started), 1 when a wait was still owed its call.
  int cancel() const { return vtbl()->cancel(h); }
  void set_clock(bas::virtual_clock_t* clock) const { vtbl()->set_clock(h, clock); }
};
