#include "sdk/protocol/session_settings.h"

#include <mutex>

#include "sdk/runtime/times.h"

namespace {
std::mutex settings_mutex;
session_settings_t current;
}  // namespace

session_settings_t session_settings() {
  std::lock_guard<std::mutex> g(settings_mutex);
  return current;
}

session_settings_t set_session_settings(const session_settings_t& s) {
  std::lock_guard<std::mutex> g(settings_mutex);
  session_settings_t old = current;
  current = s;
  return old;
}

int64_t session_now_ms(const session_settings_t& s) {
  return s.clock ? s.clock->now_ms() : bio_steady_ms();
}
