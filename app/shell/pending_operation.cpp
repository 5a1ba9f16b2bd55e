/*
 * Runs a blocking call on its own background thread, with an optional time-out on the main-thread
 * timer. `WorkStart` is an atomic three-state latch that settles, once, whether the thread's start
 * or a time-out or cancel came first. `answer` and `timedOut` both run on the main thread;
 * `done_`, set by `end()`, lets only the first of them act. `leave` and `cancel` clear the
 * callbacks so later events do nothing.
 */
#include "app/shell/pending_operation.h"

#include <mutex>

#include "platform/core/runloop.h"
#include "platform/core/thread.h"

namespace {

// Allocated and never freed, so the lock and hook stay usable while the process ends.
std::mutex& hookLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<void(const std::string&)>& beginHook() {
  static auto* h = new std::function<void(const std::string&)>;
  return *h;
}

}  // namespace

bool WorkStart::begin() {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> l(hookLock());
    hook = beginHook();
  }
  // Called on a copy, outside the lock, so a hook that blocks holds no one else up.
  if (hook) hook(name_);
  int waiting = kWaiting;
  // Fails when `end()` already moved the state to kEnded.
  return state_.compare_exchange_strong(waiting, kBegun);
}

bool WorkStart::end() {
  int waiting = kWaiting;
  // On failure `waiting` holds the state seen: kEnded (a second end, such as a cancel after a
  // time-out) still counts as not begun; kBegun gives false.
  return state_.compare_exchange_strong(waiting, kEnded) || waiting == kEnded;
}

void WorkStart::setBeginHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> l(hookLock());
  beginHook() = std::move(hook);
}

std::shared_ptr<PendingOperation> PendingOperation::start(const std::string& name, double timeout,
                                                          Work work, Answer onAnswer,
                                                          TimeOut onTimeout, OnceSent onceSent) {
  NSAssertMainThread("PendingOperation");
  std::shared_ptr<PendingOperation> op(new PendingOperation(name));
  op->onAnswer_ = std::move(onAnswer);
  op->onTimeout_ = std::move(onTimeout);
  op->onceSent_ = onceSent;
  if (timeout > 0) {
    std::weak_ptr<PendingOperation> weak = op;
    // The timer holds only a weak pointer; the background lambda's strong `op` keeps the operation
    // alive until the answer is posted.
    op->timer_ = NSTimer::scheduledTimerWithTimeInterval(
        timeout,
        [weak] {
          if (auto self = weak.lock()) self->timedOut();
        },
        false);
  }
  performSelectorInBackground(name, [op, work = std::move(work)] {
    // Work ended first never runs and posts no answer.
    if (!op->start_.begin()) return;
    const int result = work();
    performSelectorOnMainThread([op, result] { op->answer(result); }, false);
  });
  return op;
}

bool PendingOperation::end() {
  if (done_) return false;
  done_ = true;
  if (timer_) timer_->invalidate();
  timer_.reset();
  return true;
}

void PendingOperation::cancel() {
  NSAssertMainThread("PendingOperation");
  start_.end();
  end();
  onAnswer_ = nullptr;
  onTimeout_ = nullptr;
}

void PendingOperation::leave() {
  NSAssertMainThread("PendingOperation");
  if (done_) return;
  // Begun work keeps `onAnswer_`; only the time-out path is dropped.
  if (start_.end()) return cancel();
  onTimeout_ = nullptr;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void PendingOperation::answer(int result) {
  // A time-out or cancel already ended it, so this late answer is dropped.
  if (!end()) return;
  auto fn = std::move(onAnswer_);
  onTimeout_ = nullptr;
  if (fn) fn(result);
}

void PendingOperation::timedOut() {
  if (done_) return;
  const bool neverBegins = start_.end();
  // For awaitAnswer, `done_` stays false, so the answer can still act when it arrives.
  if (!neverBegins && onceSent_ == OnceSent::awaitAnswer) {
    // The request is on the wire: its answer, whenever it comes, is what
    // the user sees. The SDK's own deadlines bound the wait.
    timer_.reset();
    return;
  }
  end();
  auto fn = std::move(onTimeout_);
  onAnswer_ = nullptr;
  if (fn) fn();
}
