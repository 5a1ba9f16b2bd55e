#include "app/shell/session_use.h"

#include <condition_variable>
#include <mutex>

namespace {
struct uses_t {
  std::mutex m;
  std::condition_variable idle;
  int count = 0;
};
uses_t& uses() {
  static auto* u = new uses_t;
  return *u;
}
}  // namespace

std::shared_ptr<SessionUse> SessionUse::begin() {
  uses_t& u = uses();
  {
    std::lock_guard<std::mutex> l(u.m);
    ++u.count;
  }
  return std::shared_ptr<SessionUse>(new SessionUse);
}

SessionUse::~SessionUse() {
  uses_t& u = uses();
  std::lock_guard<std::mutex> l(u.m);
  if (--u.count == 0) u.idle.notify_all();
}

void SessionUse::waitUntilUnused() {
  uses_t& u = uses();
  std::unique_lock<std::mutex> l(u.m);
  u.idle.wait(l, [&u] { return u.count == 0; });
}
