// A platform call in flight under a time-out. The call runs on a background
// thread of its own; its answer and the time-out both reach the main
// thread, and whichever gets there first acts while the other is dropped.
// Each operation is its own token: two operations never share a timer.
#pragma once
#include <functional>
#include <memory>
#include <string>

class NSTimer;

class PendingOperation : public std::enable_shared_from_this<PendingOperation> {
 public:
  using Work = std::function<int()>;
  using Answer = std::function<void(int result)>;
  using TimeOut = std::function<void()>;

  // Main thread. Starts `work` on a thread named `name` and, when `timeout`
  // is above 0, a one-shot timer of that many seconds.
  static std::shared_ptr<PendingOperation> start(const std::string& name, double timeout, Work work,
                                                 Answer onAnswer, TimeOut onTimeout);
  // Main thread: ends the wait without acting; a later answer is dropped.
  void cancel();
  // Main thread: neither the answer nor the time-out has acted yet.
  bool isPending() const { return !done_; }

 private:
  PendingOperation() = default;
  void answer(int result);
  void timedOut();
  // Marks the operation ended; false when it had already ended.
  bool end();

  bool done_ = false;
  std::shared_ptr<NSTimer> timer_;
  Answer onAnswer_;
  TimeOut onTimeout_;
};
