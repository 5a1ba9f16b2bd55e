#include "app/shell/session_use.h"

#include "app/shell/sdk_port.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"

namespace {
// Uses begun and not ended yet.
std::atomic<int>& uses() {
  static auto* u = new std::atomic<int>(0);
  return *u;
}
// Used without an SDK behind the port.
constexpr double kDefaultLogoutDeadlineSeconds = 5.0;
}  // namespace

std::shared_ptr<SessionUse> SessionUse::begin() {
  ++uses();
  return std::shared_ptr<SessionUse>(new SessionUse);
}

SessionUse::~SessionUse() {
  if (--uses() == 0) wakeParkedThreads();
}

bool SessionUse::waitUntilUnused(const std::shared_ptr<std::atomic<bool>>& expired) {
  // Parked meanwhile: the uses still running may be waiting on the clock.
  parkThreadUntil([expired] { return uses().load() == 0 || expired->load(); });
  return uses().load() == 0;
}

double logoutDeadlineSeconds() {
  const auto port = sdkPort();
  const int ms = port ? port->server_logout_timeout_ms() : 0;
  return ms > 0 ? ms / 1000.0 : kDefaultLogoutDeadlineSeconds;
}

std::shared_ptr<std::atomic<bool>> expireAfter(double seconds) {
  auto expired = std::make_shared<std::atomic<bool>>(false);
  // Not a main-loop timer: the loop may have stopped (the process's end).
  performSelectorInBackground("wait deadline", [seconds, expired] {
    NSThread::sleepForTimeInterval(seconds);
    expired->store(true);
    wakeParkedThreads();
  });
  return expired;
}

void logOutWhenUnused(void* server) {
  if (!server) return;
  if (!SessionUse::waitUntilUnused(expireAfter(logoutDeadlineSeconds())))
    NSLog("signing out with the session still in use");
  if (auto port = sdkPort()) port->server_logout(server);
}
