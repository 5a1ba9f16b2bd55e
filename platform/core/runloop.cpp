/*
 * Drives the single main run loop, whose posted blocks and timers sit in one state guarded by the
 * core lock. run() repeats a pass over posts and due timers, then sleeps on the core's loop
 * condition until a post, a stop or a counted wake-up. performSelectorOnMainThread and the main
 * dispatch queue feed the same post list. Background calls and global or serial dispatch queues
 * start tracked threads instead; a serial queue keeps at most one worker, which drains its deque.
 */
#include "platform/core/runloop.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/core_state.h"
#include "platform/core/thread.h"

using platform_detail::core;

struct NSRunLoop::state_t {
  std::deque<std::function<void()>> posts;  // guarded by core().m
  std::vector<std::shared_ptr<NSTimer>> timers;
  uint64_t next_seq = 1;
  bool stopped = false;
};

NSRunLoop& NSRunLoop::mainRunLoop() {
  static NSRunLoop* loop = new NSRunLoop;
  return *loop;
}

NSRunLoop::state_t& NSRunLoop::state() const {
  static state_t* s = new state_t;
  return *s;
}

void NSRunLoop::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(core().m);
  state().posts.push_back(std::move(fn));
  // notifyAll bumps loopWakes and wakes the run loop, the main thread's waits and any parked
  // thread whose condition now holds.
  core().notifyAll();
}

bool NSRunLoop::hasPosts() const {
  std::lock_guard<std::mutex> l(core().m);
  return !state().posts.empty();
}

double NSRunLoop::nextTimerDeadline() const {
  std::lock_guard<std::mutex> l(core().m);
  double best = std::numeric_limits<double>::infinity();
  for (auto& t : state().timers)
    if (t->valid_ && t->deadline_ < best) best = t->deadline_;
  return best;
}

bool NSRunLoop::runOnce() {
  bool ran = false;
  std::deque<std::function<void()>> posts;
  {
    std::lock_guard<std::mutex> l(core().m);
    // Only the posts present now are taken. Blocks posted while these run wait for the next pass,
    // so a block that reposts itself cannot extend this one.
    posts.swap(state().posts);
  }
  for (auto& fn : posts) {
    fn();
    ran = true;
  }
  // Read once, after the posts have run. A timer that falls due while callbacks run waits for the
  // next pass.
  const double now = SystemClock::now();
  // Each due timer fires once per pass; a timer invalidated by an earlier one
  // in the same pass does not fire.
  std::vector<NSTimer*> fired;
  for (;;) {
    std::shared_ptr<NSTimer> next;
    {
      std::lock_guard<std::mutex> l(core().m);
      auto& ts = state().timers;
      std::erase_if(ts, [](const std::shared_ptr<NSTimer>& t) { return !t->valid_; });
      for (auto& t : ts) {
        if (t->deadline_ > now) continue;
        if (std::find(fired.begin(), fired.end(), t.get()) != fired.end()) continue;
        // The earliest deadline wins. On a tie, the timer scheduled first (lower seq_) fires
        // first.
        if (!next || t->deadline_ < next->deadline_ ||
            (t->deadline_ == next->deadline_ && t->seq_ < next->seq_))
          next = t;
      }
      if (!next) break;
      fired.push_back(next.get());
      // A repeating timer skips missed periods instead of firing once for each. For example,
      // interval 2, deadline 10 and now 15 step to 12, 14 and then 16. A repeating timer with
      // interval 0 is invalidated like a one-shot timer.
      if (next->repeats_ && next->interval_ > 0) {
        while (next->deadline_ <= now) next->deadline_ += next->interval_;
      } else {
        next->valid_ = false;
      }
    }
    // Called without the lock, so the callback may schedule, invalidate or query timers.
    next->fn_();
    ran = true;
  }
  return ran;
}

void NSRunLoop::run() {
  {
    std::lock_guard<std::mutex> l(core().m);
    state().stopped = false;
  }
  for (;;) {
    // Read before the timers are looked at: a timer added or a clock moved
    // from now on wakes the wait below.
    uint64_t seen;
    {
      std::lock_guard<std::mutex> l(core().m);
      seen = core().loopWakes;
    }
    runOnce();
    const double next = nextTimerDeadline();
    const bool virtualClock = SystemClock::isVirtual();
    const double wait = next - SystemClock::now();
    std::unique_lock<std::mutex> l(core().m);
    if (state().stopped) return;
    // Posts that arrived during the pass are run at once, without sleeping.
    if (!state().posts.empty()) continue;
    // Any wakeLoop after seen was read, such as a new timer or a clock move, ends the wait so the
    // deadline is computed again. A deadline already passed (wait <= 0) skips the wait and loops
    // at once.
    auto pred = [this, seen] {
      return state().stopped || !state().posts.empty() || core().loopWakes != seen;
    };
    // A virtual clock moves only by a call that wakes the loop.
    if (next == std::numeric_limits<double>::infinity() || virtualClock)
      core().loop.wait(l, pred);
    else if (wait > 0)
      core().loop.wait_for(l, std::chrono::duration<double>(wait), pred);
  }
}

void NSRunLoop::stop() {
  std::lock_guard<std::mutex> l(core().m);
  state().stopped = true;
  core().notifyAll();
}

void NSRunLoop::resume() {
  std::lock_guard<std::mutex> l(core().m);
  state().stopped = false;
}

bool NSRunLoop::isStopped() const {
  std::lock_guard<std::mutex> l(core().m);
  return state().stopped;
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(double seconds,
                                                                 std::function<void()> fn,
                                                                 bool repeats) {
  std::shared_ptr<NSTimer> t(new NSTimer);
  // A zero or negative interval puts the deadline at now, so the timer fires on the next pass.
  t->interval_ = seconds > 0 ? seconds : 0;
  t->repeats_ = repeats;
  t->fn_ = std::move(fn);
  const double now = SystemClock::now();
  auto& st = NSRunLoop::mainRunLoop().state();
  std::lock_guard<std::mutex> l(core().m);
  t->seq_ = st.next_seq++;
  t->deadline_ = now + t->interval_;
  st.timers.push_back(t);
  // Bumping loopWakes makes a sleeping run loop recompute its wait for this deadline.
  core().notifyAll();
  return t;
}

void NSTimer::invalidate() {
  std::lock_guard<std::mutex> l(core().m);
  valid_ = false;
}

bool NSTimer::isValid() const {
  std::lock_guard<std::mutex> l(core().m);
  return valid_;
}

double NSTimer::fireDate() const {
  std::lock_guard<std::mutex> l(core().m);
  return deadline_;
}

bool performSelectorOnMainThread(std::function<void()> fn, bool wait) {
  // The main thread runs the posts itself, so waiting on its own post would never end; a waited
  // call runs inline instead.
  if (NSThread::isMainThread()) {
    if (wait) {
      fn();
      return true;
    }
    NSRunLoop::mainRunLoop().post(std::move(fn));
    return true;
  }
  if (!wait) {
    NSRunLoop::mainRunLoop().post(std::move(fn));
    return true;
  }
  // The waiter and the main thread agree, under the core lock, on who owns
  // the block: the main thread takes it to run it, or a waiter whose loop
  // has stopped takes it back, so it can never run after the waiter left.
  enum class slot_t { queued, running, ran, refused };
  auto slot = std::make_shared<slot_t>(slot_t::queued);
  auto& st = NSRunLoop::mainRunLoop().state();
  {
    std::lock_guard<std::mutex> l(core().m);
    // With the loop stopped, the block is not queued and the call returns false.
    if (st.stopped) return false;
    st.posts.push_back([fn = std::move(fn), slot] {
      {
        std::lock_guard<std::mutex> l2(core().m);
        // The waiter has already given up on a stopped loop and returned, so the block is dropped
        // without running.
        if (*slot == slot_t::refused) return;
        *slot = slot_t::running;
      }
      fn();
      {
        std::lock_guard<std::mutex> l2(core().m);
        *slot = slot_t::ran;
      }
      platform_detail::wakeWaiters();
    });
    core().changed.notify_all();
    core().wakeLoop();
  }
  // The condition is only read here (the harness reads it too); the block is
  // taken back under the lock afterwards, unless the main thread began it
  // meanwhile.
  for (;;) {
    platform_detail::parkUntil(
        [slot, &st] { return *slot == slot_t::ran || (*slot == slot_t::queued && st.stopped); });
    std::lock_guard<std::mutex> l(core().m);
    if (*slot == slot_t::ran) return true;
    // Marking the slot refused under the lock means that if the loop later runs the block, it
    // returns without calling fn.
    if (*slot == slot_t::queued && st.stopped) {
      *slot = slot_t::refused;
      return false;
    }
  }
}

void performSelectorInBackground(const std::string& name, std::function<void()> fn) {
  platform_detail::startTrackedThread(name, std::move(fn));
}

void performReservedInBackground(const std::string& name, std::function<void()> fn) {
  platform_detail::startTrackedThread(name, std::move(fn), false,
                                      platform_detail::ThreadNeed::reserved);
}

std::shared_ptr<NSTimer> performSelectorAfterDelay(double seconds, std::function<void()> fn) {
  return NSTimer::scheduledTimerWithTimeInterval(seconds, std::move(fn), false);
}

class DispatchQueue {
 public:
  enum class Kind { main, global, serial };
  DispatchQueue(Kind k, std::string label) : kind(k), label(std::move(label)) {}
  const Kind kind;
  const std::string label;
  std::deque<std::function<void()>> work;  // guarded by core().m
  bool worker = false;
};

dispatch_queue_t dispatch_get_main_queue() {
  static auto* q =
      new dispatch_queue_t(std::make_shared<DispatchQueue>(DispatchQueue::Kind::main, "main"));
  return *q;
}

dispatch_queue_t dispatch_get_global_queue(long, unsigned long) {
  static auto* q =
      new dispatch_queue_t(std::make_shared<DispatchQueue>(DispatchQueue::Kind::global, "global"));
  return *q;
}

dispatch_queue_t dispatch_queue_create(const std::string& label) {
  return std::make_shared<DispatchQueue>(DispatchQueue::Kind::serial, label);
}

void dispatch_async(const dispatch_queue_t& queue, std::function<void()> fn) {
  // A null queue drops the block.
  if (!queue) return;
  switch (queue->kind) {
    case DispatchQueue::Kind::main:
      NSRunLoop::mainRunLoop().post(std::move(fn));
      return;
    case DispatchQueue::Kind::global:
      // Each block gets its own thread, so global blocks run concurrently with no order between
      // them.
      platform_detail::startTrackedThread("global", std::move(fn));
      return;
    case DispatchQueue::Kind::serial:
      break;
  }
  {
    std::lock_guard<std::mutex> l(core().m);
    queue->work.push_back(std::move(fn));
    // A worker already draining this queue will run the block after the earlier ones.
    if (queue->worker) return;
    queue->worker = true;
  }
  // The worker ends when the queue runs dry, so an idle queue holds no thread.
  platform_detail::startTrackedThread(queue->label, [queue] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard<std::mutex> l(core().m);
        if (queue->work.empty()) {
          queue->worker = false;
          return;
        }
        next = std::move(queue->work.front());
        queue->work.pop_front();
      }
      next();
    }
  });
}
