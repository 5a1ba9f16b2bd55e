#include "sdk/connection/connection_settings.h"

#include "sdk/runtime/locked_value.h"
#include "sdk/runtime/no_destructor.h"

namespace {
// Read by SDK threads that may still run while the process ends, so it
// is never destroyed.
locked_value_t<connection_settings_t>& current() {
  static no_destructor<locked_value_t<connection_settings_t>> s;
  return *s;
}
}  // namespace

connection_settings_t connection_settings() {
  return current().get();
}

void set_connection_settings(const connection_settings_t& s) {
  current().exchange(s);
}
