#include "sdk/nat2/nat2_settings.h"

#include <mutex>

namespace {
std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}
nat2_settings_t& current() {
  static nat2_settings_t s;
  return s;
}
bool is_tag(const std::string& t) {
  if (t.size() != 4) return false;
  for (char c : t)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}
}  // namespace

nat2_settings_t nat2_settings() {
  std::lock_guard<std::mutex> g(settings_lock());
  return current();
}

bool set_nat2_settings(const nat2_settings_t& s) {
  if (!is_tag(s.tsx_tag)) return false;
  std::lock_guard<std::mutex> g(settings_lock());
  current() = s;
  return true;
}
