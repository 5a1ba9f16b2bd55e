// Network reachability of a host, from a setting rather than the network:
// "auto" is Wi-Fi while an IPv4 interface is up. Changing the setting posts
// kReachabilityChangedNotification on the main thread for every started
// notifier, with the notifier as object.
#pragma once
#include <memory>
#include <string>

enum NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };
extern const char* const kReachabilityChangedNotification;

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& host);
  const std::string& hostName() const { return host_; }
  bool startNotifier();
  void stopNotifier();
  NetworkStatus currentReachabilityStatus() const;

 private:
  explicit Reachability(std::string host) : host_(std::move(host)) {}
  std::string host_;
};

namespace platform_test {
// "auto", "wifi", "wwan" or "none".
void setReachability(const std::string& mode);
}  // namespace platform_test
