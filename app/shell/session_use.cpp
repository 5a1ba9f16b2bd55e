#include "app/shell/session_use.h"

#include "app/shell/sdk_port.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"

namespace {
// Used without an SDK behind the port.
constexpr double kDefaultLogoutDeadlineSeconds = 5.0;
}  // namespace

double logoutDeadlineSeconds() {
  const auto port = sdkPort();
  const int ms = port ? port->server_logout_timeout_ms() : 0;
  return ms > 0 ? ms / 1000.0 : kDefaultLogoutDeadlineSeconds;
}

std::shared_ptr<std::atomic<bool>> expireAfter(double seconds) {
  auto expired = std::make_shared<std::atomic<bool>>(false);
  // Not a main-loop timer: the loop may be held, or have stopped (the
  // process's end).
  performSelectorInBackground("wait deadline", [seconds, expired] {
    NSThread::sleepForTimeInterval(seconds);
    expired->store(true);
    wakeParkedThreads();
  });
  return expired;
}
