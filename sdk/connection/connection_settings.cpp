#include "sdk/connection/connection_settings.h"

#include <mutex>

namespace {
std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}
connection_settings_t& current() {
  static connection_settings_t s;
  return s;
}
}  // namespace

connection_settings_t connection_settings() {
  std::lock_guard<std::mutex> g(settings_lock());
  return current();
}

void set_connection_settings(const connection_settings_t& s) {
  std::lock_guard<std::mutex> g(settings_lock());
  current() = s;
}
