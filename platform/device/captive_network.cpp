/*
 * Holds the current Wi-Fi network name in one mutex-guarded setting that tests write and
 * currentSSID reads.
 */
#include "platform/device/captive_network.h"

#include <mutex>

#include "platform/core/shared.h"

namespace {
struct ssid_t {
  std::mutex m;
  std::optional<std::string> ssid;
  bool hooked = false;
};
ssid_t& setting() {
  static auto* s = new ssid_t;
  return *s;
}
}  // namespace

std::optional<std::string> CaptiveNetwork::currentSSID() {
  std::lock_guard<std::mutex> l(setting().m);
  return setting().ssid;
}

namespace platform_test {
void setCurrentSSID(std::optional<std::string> ssid) {
  std::lock_guard<std::mutex> l(setting().m);
  setting().ssid = std::move(ssid);
  // Only the first write of a run registers the hook; the hook clears `hooked`, so the next run's
  // first write registers again.
  if (!setting().hooked) {
    setting().hooked = true;
    addResetHook([] {
      std::lock_guard<std::mutex> l2(setting().m);
      setting().ssid.reset();
      setting().hooked = false;
    });
  }
}
}  // namespace platform_test
