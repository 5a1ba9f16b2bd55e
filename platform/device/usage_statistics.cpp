/*
 * Records each start of the usage reporter: the version and log flag are staged in next, and
 * startWithAppkey copies next, with its key, into the start list. Staged values stay for later
 * starts within the same run.
 */
#include "platform/device/usage_statistics.h"

#include <mutex>

#include "platform/core/shared.h"

namespace {
struct state_t {
  std::mutex m;
  UsageStatisticsStart next;
  std::vector<UsageStatisticsStart> starts;
  bool hooked = false;
};
state_t& state() {
  static auto* s = new state_t;
  return *s;
}
void hook() {
  // Lock held. A new run of the app starts with nothing recorded.
  if (state().hooked) return;
  // Registered once until it fires; since the hook clears hooked, the first call after a reset
  // registers it again.
  state().hooked = true;
  platform_test::addResetHook([] {
    std::lock_guard<std::mutex> l(state().m);
    state().next = {};
    state().starts.clear();
    state().hooked = false;
  });
}
}  // namespace

void UsageStatistics::setAppVersion(const std::string& version) {
  std::lock_guard<std::mutex> l(state().m);
  hook();
  state().next.version = version;
}
void UsageStatistics::setLogEnabled(bool on) {
  std::lock_guard<std::mutex> l(state().m);
  hook();
  state().next.debug = on;
}
void UsageStatistics::startWithAppkey(const std::string& key) {
  std::lock_guard<std::mutex> l(state().m);
  hook();
  state().next.appKey = key;
  // A copy is appended, so a later setAppVersion does not alter starts already recorded.
  state().starts.push_back(state().next);
}
std::vector<UsageStatisticsStart> UsageStatistics::starts() {
  std::lock_guard<std::mutex> l(state().m);
  return state().starts;
}
