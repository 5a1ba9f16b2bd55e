// Background calls that were handed the platform session's handle on the
// main thread. Ending the session waits until none is left, so a call the
// app queued before the log-out (the log-out's own push registration among
// them) still finds its session.
#pragma once
#include <memory>

class SessionUse {
 public:
  // Main thread, when the handle is handed to the background call; the
  // use ends when the returned object goes.
  static std::shared_ptr<SessionUse> begin();
  // Blocks until every use begun so far has ended. Not on the main thread
  // while its loop runs.
  static void waitUntilUnused();
  ~SessionUse();
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;

 private:
  SessionUse() = default;
};
