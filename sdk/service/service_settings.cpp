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
