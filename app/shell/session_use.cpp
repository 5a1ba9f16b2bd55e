/*
 * Turns the SDK port's logout timeout into seconds, and seconds into deadlines on the platform
 * clock.
 */
#include "app/shell/session_use.h"

#include "app/shell/sdk_port.h"
#include "platform/core/clock.h"

namespace {
// Used without an SDK behind the port.
constexpr double kDefaultLogoutDeadlineSeconds = 5.0;
}  // namespace

// No port, or a timeout of zero or less, gives 5 seconds; 2500 ms gives 2.5.
double logoutDeadlineSeconds() {
  const auto port = sdkPort();
  const int ms = port ? port->server_logout_timeout_ms() : 0;
  return ms > 0 ? ms / 1000.0 : kDefaultLogoutDeadlineSeconds;
}

double expireAfter(double seconds) { return SystemClock::now() + seconds; }
