#include "sdk/service/service_settings.h"

#include <mutex>

namespace {
std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}
service_settings_t& current() {
  static service_settings_t s;
  return s;
}
}  // namespace

service_settings_t service_settings() {
  std::lock_guard<std::mutex> g(settings_lock());
  return current();
}

void set_service_settings(const service_settings_t& s) {
  std::lock_guard<std::mutex> g(settings_lock());
  current() = s;
}
