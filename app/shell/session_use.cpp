#include "app/shell/session_use.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/shell/sdk_port.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"

namespace {
// Used without an SDK behind the port.
constexpr double kDefaultLogoutDeadlineSeconds = 5.0;

// The deadlines of the waits, served by one timer thread: a wait that ends
// first drops its flag, and the timer forgets it. A thread's sleep cannot
// be cut short, so a deadline earlier than the one the timer sleeps toward
// gets a timer of its own.
struct deadlines_t {
  std::mutex m;
  std::multimap<double, std::weak_ptr<std::atomic<bool>>> pending;  // by clock time
  std::multiset<double> sleeping;  // what each timer thread sleeps toward
};
deadlines_t& deadlines() {
  static auto* d = new deadlines_t;  // timer threads may outlive statics
  return *d;
}

void runTimer(double until) {
  auto& d = deadlines();
  for (;;) {
    NSThread::sleepForTimeInterval(until - SystemClock::now());
    bool fired = false;
    bool done = false;
    {
      std::lock_guard<std::mutex> l(d.m);
      d.sleeping.erase(d.sleeping.find(until));
      // What is due by the time slept toward: a sleep the harness cuts
      // short at its end counts as slept, so the timer runs out.
      const double due = std::max(until, SystemClock::now());
      for (auto it = d.pending.begin(); it != d.pending.end();) {
        auto flag = it->second.lock();
        if (flag && it->first > due) {
          ++it;
          continue;
        }
        if (flag) {
          flag->store(true);
          fired = true;
        }
        it = d.pending.erase(it);
      }
      if (d.pending.empty() ||
          (!d.sleeping.empty() && *d.sleeping.begin() <= d.pending.begin()->first)) {
        done = true;
      } else {
        until = d.pending.begin()->first;
        d.sleeping.insert(until);
      }
    }
    if (fired) wakeParkedThreads();
    if (done) return;
  }
}
}  // namespace

double logoutDeadlineSeconds() {
  const auto port = sdkPort();
  const int ms = port ? port->server_logout_timeout_ms() : 0;
  return ms > 0 ? ms / 1000.0 : kDefaultLogoutDeadlineSeconds;
}

std::shared_ptr<std::atomic<bool>> expireAfter(double seconds) {
  auto expired = std::make_shared<std::atomic<bool>>(false);
  const double at = SystemClock::now() + seconds;
  bool start = false;
  {
    auto& d = deadlines();
    std::lock_guard<std::mutex> l(d.m);
    d.pending.emplace(at, expired);
    if (d.sleeping.empty() || at < *d.sleeping.begin()) {
      d.sleeping.insert(at);
      start = true;
    }
  }
  // Not a main-loop timer: the loop may be held, or have stopped (the
  // process's end).
  if (start) performSelectorInBackground("wait deadline", [at] { runTimer(at); });
  return expired;
}
