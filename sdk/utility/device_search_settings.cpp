#include "sdk/utility/device_search_settings.h"

#include <mutex>

namespace {
std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}
device_search_settings_t& current() {
  static device_search_settings_t s;
  return s;
}
}  // namespace

device_search_settings_t device_search_settings() {
  std::lock_guard<std::mutex> g(settings_lock());
  return current();
}

device_search_settings_t set_device_search_settings(const device_search_settings_t& s) {
  std::lock_guard<std::mutex> g(settings_lock());
  device_search_settings_t old = current();
  current() = s;
  return old;
}
