#include "app/shell/session_use.h"

#include <atomic>

#include "platform/core/thread.h"

namespace {
// Uses begun and not ended yet.
std::atomic<int>& uses() {
  static auto* u = new std::atomic<int>(0);
  return *u;
}
}  // namespace

std::shared_ptr<SessionUse> SessionUse::begin() {
  ++uses();
  return std::shared_ptr<SessionUse>(new SessionUse);
}

SessionUse::~SessionUse() {
  if (--uses() == 0) wakeParkedThreads();
}

void SessionUse::waitUntilUnused() {
  // Parked meanwhile: the uses still running may be waiting on the clock.
  parkThreadUntil([] { return uses().load() == 0; });
}
