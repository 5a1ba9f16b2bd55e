#include "sdk/utility/device_search_settings.h"

#include "sdk/runtime/locked_value.h"
#include "sdk/runtime/no_destructor.h"

namespace {
// Read by SDK threads that may still run while the process ends, so it
// is never destroyed.
locked_value_t<device_search_settings_t>& current() {
  static no_destructor<locked_value_t<device_search_settings_t>> s;
  return *s;
}
}  // namespace

device_search_settings_t device_search_settings() {
  return current().get();
}

device_search_settings_t set_device_search_settings(const device_search_settings_t& s) {
  return current().exchange(s);
}
