#include "sdk/nat2/nat2_settings.h"

#include "sdk/runtime/locked_value.h"
#include "sdk/runtime/no_destructor.h"

namespace {
// Read by SDK threads that may still run while the process ends, so it
// is never destroyed.
locked_value_t<nat2_settings_t>& current() {
  static no_destructor<locked_value_t<nat2_settings_t>> s;
  return *s;
}
bool is_tag(const std::string& t) {
  if (t.size() != 4) return false;
  for (char c : t)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}
}  // namespace

nat2_settings_t nat2_settings() {
  return current().get();
}

bool set_nat2_settings(const nat2_settings_t& s) {
  if (!is_tag(s.tsx_tag)) return false;
  current().exchange(s);
  return true;
}
