// Registration of the timer-and-times source unit.
#include "sdk/runtime/timer_impl.h"
#include "sdk/runtime/times.h"

namespace {
// The same string as timer_r::uid, under which the chain filled below is registered.
const char k_timer_uid[] = "uid.impl.bas.timer";
bio_plain_chain_t<timer_vtbl_t> s_timer_chain;

template <class T>
struct _bio_binder_timer_ {
  // Each binder casts the opaque handle back to timer_t and forwards the call, since the vtable
  // holds plain function pointers.
  static void wait(void* h, int ms, callback_m* cb) { static_cast<T*>(h)->wait(ms, cb); }
  static int cancel(void* h) { return static_cast<T*>(h)->cancel(); }
  static void set_clock(void* h, bas::virtual_clock_t* clock) {
    static_cast<T*>(h)->set_clock(clock);
  }
};
}  // namespace

void register_bas_timer_interfaces() {
  bio_fill_and_register<bas::timer_t>(s_timer_chain, k_timer_uid, [](timer_vtbl_t& v) {
    v.wait = &_bio_binder_timer_<bas::timer_t>::wait;
    v.cancel = &_bio_binder_timer_<bas::timer_t>::cancel;
    v.set_clock = &_bio_binder_timer_<bas::timer_t>::set_clock;
  });
  // The times component lives in this same unit, so its records are registered here too, after the
  // timer's.
  register_bas_times_interfaces();
}

namespace {
void (*s_register_fn)() = [] { register_bas_timer_interfaces(); };
// Runs during static initialisation of this unit, so both components are registered by load time.
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
