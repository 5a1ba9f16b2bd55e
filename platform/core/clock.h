// The one clock every date, timer and sleep of the app reads. It runs on the
// system's wall clock, or on a virtual time that only the test harness moves.
#pragma once
#include <string>
#include <vector>

class SystemClock {
 public:
  // Seconds since 1970-01-01 00:00:00 UTC.
  static double now();
  static bool isVirtual();
};

namespace platform_test {

// Switches to a virtual clock standing at `seconds_since_1970`.
void useVirtualClock(double seconds_since_1970);
void useRealClock();
// Moves the virtual clock forward (never back) and wakes the sleepers it
// passes.
void setVirtualNow(double seconds_since_1970);
// The earliest deadline of a thread parked in a virtual sleep; infinity when
// none is.
double nextSleeperDeadline();

}  // namespace platform_test
