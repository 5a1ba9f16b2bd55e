#include "sdk/protocol/session_auth.h"

#include <mutex>

namespace {
std::mutex factory_mutex;
session_auth_factory_t installed;
session_auth_factory_t login_default;
}  // namespace

session_auth_factory_t set_session_auth_factory(session_auth_factory_t factory) {
  std::lock_guard<std::mutex> g(factory_mutex);
  session_auth_factory_t old = std::move(installed);
  installed = std::move(factory);
  return old;
}

bool register_default_session_auth(session_auth_factory_t factory) {
  std::lock_guard<std::mutex> g(factory_mutex);
  if (login_default || !factory) return false;
  login_default = std::move(factory);
  return true;
}

retained<session_auth_t*> create_session_auth() {
  session_auth_factory_t f;
  {
    std::lock_guard<std::mutex> g(factory_mutex);
    f = installed ? installed : login_default;
  }
  return f ? f() : retained<session_auth_t*>();
}
