/*
 * Keeps two process-wide authentication factories behind one mutex: an installed one, replaced at
 * will, and a default that only its first non-empty registration sets. create_session_auth prefers
 * the installed one and falls back to the default.
 */
#include "sdk/protocol/session_auth.h"

#include <mutex>

#include "sdk/runtime/no_destructor.h"

namespace {
// Sessions on SDK workers ask for an authentication at any time, also while
// the process ends: never destroyed.
struct factories_t {
  std::mutex m;
  session_auth_factory_t installed;
  session_auth_factory_t login_default;
};
factories_t& factories() {
  static no_destructor<factories_t> f;
  return *f;
}
}  // namespace

session_auth_factory_t set_session_auth_factory(session_auth_factory_t factory) {
  factories_t& f = factories();
  std::lock_guard<std::mutex> g(f.m);
  session_auth_factory_t old = std::move(f.installed);
  f.installed = std::move(factory);
  return old;
}

bool register_default_session_auth(session_auth_factory_t factory) {
  factories_t& f = factories();
  std::lock_guard<std::mutex> g(f.m);
  if (f.login_default || !factory) return false;
  f.login_default = std::move(factory);
  return true;
}

retained<session_auth_t*> create_session_auth() {
  session_auth_factory_t make;
  {
    factories_t& f = factories();
    std::lock_guard<std::mutex> g(f.m);
    // Copied under the lock and called after it is released, so a factory may itself install or
    // register without deadlocking on the mutex.
    make = f.installed ? f.installed : f.login_default;
  }
  return make ? make() : retained<session_auth_t*>();
}
