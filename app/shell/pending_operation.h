// A platform call in flight under a time-out. The call runs on a background
// thread of its own; its answer and the time-out both reach the main
// thread, and whichever gets there first acts while the other is dropped.
// Each operation is its own token: two operations never share a timer.
//
// A background thread's start may wait for seconds (the dynamic loader is
// busy), so the time-out can come before the work has begun. Such work
// never begins: the user was told it failed. Work that has begun has its
// request on the wire; what its time-out does then is the operation's
// choice (OnceSent).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class NSTimer;

// Whether work handed to a background thread may still begin. Its thread's
// start and its time-out (or a cancel) race; whichever comes first decides,
// once.
class WorkStart {
 public:
  explicit WorkStart(std::string name) : name_(std::move(name)) {}
  // The work's thread, before anything else: true when the work may begin
  // (it counts as begun from now on), false when it was ended first.
  bool begin();
  // Main thread, at the time-out or a cancel: true when the work had not
  // begun (it never will), false when it had.
  bool end();
  // Tests only: runs on the work's thread at begin(), before the decision,
  // with the work's name (where a late thread start can be held).
  static void setBeginHook(std::function<void(const std::string& name)> hook);

 private:
  enum state_t { kWaiting, kBegun, kEnded };
  const std::string name_;
  std::atomic<int> state_{kWaiting};
};

class PendingOperation : public std::enable_shared_from_this<PendingOperation> {
 public:
  using Work = std::function<int()>;
  using Answer = std::function<void(int result)>;
  using TimeOut = std::function<void()>;

  // What the time-out does to work that has begun.
  enum class OnceSent {
    // The time-out acts and a later answer is dropped: for questions, which
    // change nothing on the platform.
    dropLateAnswer,
    // The time-out does not act; the operation waits for the answer and
    // shows it: the request may change something on the platform (an
    // account made), and the user must not be told it failed when it may
    // not have.
    awaitAnswer,
  };

  // Main thread. Starts `work` on a thread named `name` and, when `timeout`
  // is above 0, a one-shot timer of that many seconds.
  static std::shared_ptr<PendingOperation> start(const std::string& name, double timeout, Work work,
                                                 Answer onAnswer, TimeOut onTimeout,
                                                 OnceSent onceSent = OnceSent::dropLateAnswer);
  // Main thread: ends the wait without acting; a later answer is dropped,
  // and work not yet begun never begins.
  void cancel();
  // Main thread: the page that started the operation goes. Work not yet
  // begun never begins and nothing acts (as cancel); work begun has its
  // request out, so its answer is still handed on, however late, and the
  // time-out no longer acts.
  void leave();
  // Main thread: neither the answer nor the time-out has acted yet.
  bool isPending() const { return !done_; }

 private:
  explicit PendingOperation(const std::string& name) : start_(name) {}
  void answer(int result);
  void timedOut();
  // Marks the operation ended; false when it had already ended.
  bool end();

  WorkStart start_;
  OnceSent onceSent_ = OnceSent::dropLateAnswer;
  bool done_ = false;
  std::shared_ptr<NSTimer> timer_;
  Answer onAnswer_;
  TimeOut onTimeout_;
};
