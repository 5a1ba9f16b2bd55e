#include "sdk/protocol/session_settings.h"

#include "sdk/runtime/locked_value.h"
#include "sdk/runtime/no_destructor.h"
#include "sdk/runtime/times.h"

namespace {
// Read by SDK threads that may still run while the process ends, so it
// is never destroyed.
locked_value_t<session_settings_t>& current() {
  static no_destructor<locked_value_t<session_settings_t>> s;
  return *s;
}
}  // namespace

session_settings_t session_settings() { return current().get(); }

session_settings_t set_session_settings(const session_settings_t& s) {
  return current().exchange(s);
}

int64_t session_now_ms(const session_settings_t& s) {
  return s.clock ? s.clock->now_ms() : bio_steady_ms();
}
