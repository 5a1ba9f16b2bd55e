// Registration of the timer-and-times source unit.
#include "sdk/runtime/times.h"

void register_bas_timer_interfaces() { register_bas_times_interfaces(); }

namespace {
void (*s_register_fn)() = [] { register_bas_timer_interfaces(); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
