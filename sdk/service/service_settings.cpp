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

size_t service_reply_cap(const service_settings_t& s, std::string_view operation) {
  // The one reply that grows with the size of the account.
  return operation == "GetDeviceList" ? s.device_list_max_reply_bytes : s.max_reply_bytes;
}

bool service_list_fits(const service_settings_t& s, uint64_t count, uint64_t record_size) {
  return record_size == 0 || count <= s.max_list_bytes / record_size;
}
