#include "sdk/protocol/session_auth.h"

#include <mutex>

#include "sdk/connection/session_authenticate.h"

namespace {
std::mutex factory_mutex;
session_auth_factory_t installed;
}  // namespace

session_auth_factory_t set_session_auth_factory(session_auth_factory_t factory) {
  std::lock_guard<std::mutex> g(factory_mutex);
  session_auth_factory_t old = std::move(installed);
  installed = std::move(factory);
  return old;
}

retained<session_auth_t*> create_session_auth() {
  session_auth_factory_t f;
  {
    std::lock_guard<std::mutex> g(factory_mutex);
    f = installed;
  }
  return f ? f() : front_session_auth_t::make();
}
