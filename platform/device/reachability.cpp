/*
 * Reachability reports a status chosen by a shared mode setting rather than by probing its host;
 * only "auto" looks at the machine, answering Wi-Fi while some IPv4 interface is up. startNotifier
 * registers the object weakly in the shared list and stopNotifier removes it.
 * platform_test::setReachability changes the mode, then posts the change notification on the main
 * run loop for each registered object still alive.
 */
#include "platform/device/reachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/core/notification.h"
#include "platform/core/runloop.h"

const char* const kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

namespace {
struct settings_t {
  std::mutex m;
  std::string mode = "auto";
  // Weak, so a started notifier that is dropped without stopNotifier is not kept alive; expired
  // entries are pruned by the next stopNotifier.
  std::vector<std::weak_ptr<Reachability>> started;
};
settings_t& settings() {
  static auto* s = new settings_t;
  return *s;
}

bool ipv4_up() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  for (auto* a = list; a && !up; a = a->ifa_next)
    up = a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP);
  freeifaddrs(list);
  return up;
}
}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& host) {
  return std::shared_ptr<Reachability>(new Reachability(host));
}

bool Reachability::startNotifier() {
  std::lock_guard<std::mutex> l(settings().m);
  // weak_from_this needs the object to be owned by a shared_ptr, which the private constructor and
  // reachabilityWithHostName ensure; starting twice adds two entries and so two posts per change.
  settings().started.push_back(weak_from_this());
  return true;
}

void Reachability::stopNotifier() {
  std::lock_guard<std::mutex> l(settings().m);
  std::erase_if(settings().started, [this](const std::weak_ptr<Reachability>& w) {
    auto s = w.lock();
    return !s || s.get() == this;
  });
}

NetworkStatus Reachability::currentReachabilityStatus() const {
  std::string mode;
  {
    std::lock_guard<std::mutex> l(settings().m);
    mode = settings().mode;
  }
  if (mode == "wifi") return ReachableViaWiFi;
  if (mode == "wwan") return ReachableViaWWAN;
  if (mode == "none") return NotReachable;
  // Any mode other than the three names, "auto" included, falls back to the interface check.
  return ipv4_up() ? ReachableViaWiFi : NotReachable;
}

namespace platform_test {
void setReachability(const std::string& mode) {
  std::vector<std::shared_ptr<Reachability>> targets;
  {
    std::lock_guard<std::mutex> l(settings().m);
    settings().mode = mode;
    for (auto& w : settings().started)
      if (auto s = w.lock()) targets.push_back(s);
  }
  for (auto& r : targets)
    NSRunLoop::mainRunLoop().post([r] {
      NSNotificationCenter::defaultCenter().postNotificationName(kReachabilityChangedNotification,
                                                                 r, {}, r.get());
    });
}
}  // namespace platform_test
