#include "sdk/service/service_settings.h"

#include "sdk/runtime/locked_value.h"
#include "sdk/runtime/no_destructor.h"

namespace {
// Read by SDK threads that may still run while the process ends, so it
// is never destroyed.
locked_value_t<service_settings_t>& current() {
  static no_destructor<locked_value_t<service_settings_t>> s;
  return *s;
}
}  // namespace

service_settings_t service_settings() {
  return current().get();
}

void set_service_settings(const service_settings_t& s) {
  current().exchange(s);
}

size_t service_reply_cap(const service_settings_t& s, std::string_view operation) {
  // The one reply that grows with the size of the account.
  return operation == "GetDeviceList" ? s.device_list_max_reply_bytes : s.max_reply_bytes;
}

bool service_list_fits(const service_settings_t& s, uint64_t count, uint64_t record_size) {
  return record_size == 0 || count <= s.max_list_bytes / record_size;
}
