// The main run loop, timers and the ways of moving work between threads.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NSTimer;

class NSRunLoop {
 public:
  static NSRunLoop& mainRunLoop();

  // Queues a block for the main thread (from any thread).
  void post(std::function<void()> fn);
  // Runs the queued blocks, then every timer that is due, in deadline order
  // (ties in creation order). True when anything ran.
  bool runOnce();
  // Runs on the real clock until stop().
  void run();
  // Marks the loop stopped (run() returns; a waiting post from another
  // thread is refused) until the next run() or resume().
  void stop();
  void resume();
  bool isStopped() const;

  bool hasPosts() const;
  // The earliest deadline of a valid timer; infinity when none.
  double nextTimerDeadline() const;

 private:
  NSRunLoop() = default;
  friend class NSTimer;
  friend bool performSelectorOnMainThread(std::function<void()> fn, bool wait);
  struct state_t;
  state_t& state() const;
};

class NSTimer : public std::enable_shared_from_this<NSTimer> {
 public:
  // A timer on the main run loop, first due `seconds` from now.
  static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(double seconds,
                                                                 std::function<void()> fn,
                                                                 bool repeats);
  void invalidate();
  bool isValid() const;
  double timeInterval() const { return interval_; }
  double fireDate() const;

 private:
  friend class NSRunLoop;
  NSTimer() = default;
  double interval_ = 0;
  bool repeats_ = false;
  uint64_t seq_ = 0;
  double deadline_ = 0;  // guarded by the run loop's lock
  bool valid_ = true;    // guarded by the run loop's lock
  std::function<void()> fn_;
};

// Runs `fn` on the main thread; with `wait` the caller blocks until it has
// run (inline when the caller is the main thread). Once the main loop has
// stopped, a waiting call from another thread refuses the block instead (it
// never runs, and false is returned); a block the main thread had already
// begun is waited for.
bool performSelectorOnMainThread(std::function<void()> fn, bool wait);
// Runs `fn` on a new tracked thread of that name.
void performSelectorInBackground(const std::string& name, std::function<void()> fn);
// As above, for work that waits for no other work (a file's writes, a
// database's open): while a long load holds thread starts, it runs on a
// thread kept for such work, however many others wait.
void performReservedInBackground(const std::string& name, std::function<void()> fn);
// Runs `fn` on the main thread after `seconds`; invalidate the timer to cancel.
std::shared_ptr<NSTimer> performSelectorAfterDelay(double seconds, std::function<void()> fn);

// Dispatch queues: the main queue, the global queue (a new tracked thread per
// block) and named serial queues (one tracked worker while work is queued).
class DispatchQueue;
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
dispatch_queue_t dispatch_get_main_queue();
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
dispatch_queue_t dispatch_queue_create(const std::string& label);
void dispatch_async(const dispatch_queue_t& queue, std::function<void()> fn);
