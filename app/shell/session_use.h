// Background calls that were handed the platform session's handle on the
// main thread. Ending the session waits until none is left, or for the
// logout deadline at most, so a call the app queued before the log-out (the
// log-out's own push registration among them) still finds its session,
// and a silent platform cannot hold the end up.
#pragma once
#include <atomic>
#include <memory>

class SessionUse {
 public:
  // Main thread, when the handle is handed to the background call; the
  // use ends when the returned object goes.
  static std::shared_ptr<SessionUse> begin();
  // Blocks until every use begun so far has ended, or until `expired` is
  // set (see expireAfter); whether they all ended. Not on the main thread
  // while its loop runs.
  static bool waitUntilUnused(const std::shared_ptr<std::atomic<bool>>& expired);
  ~SessionUse();
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;

 private:
  SessionUse() = default;
};

// The SDK's sign-out deadline, in seconds: what every wait before a
// sign-out is bounded by.
double logoutDeadlineSeconds();

// A flag that is set, and the parked threads woken, once `seconds` have
// passed on the platform's clock (a thread of its own sleeps them): the
// bound of a wait that may run after the main loop has stopped.
std::shared_ptr<std::atomic<bool>> expireAfter(double seconds);

// Logs `server` out once the uses begun so far have ended, or after the
// logout deadline. Blocks: off the main thread while its loop runs.
void logOutWhenUnused(void* server);
