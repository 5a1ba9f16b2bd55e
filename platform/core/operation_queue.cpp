/*
 * Runs a queue's operations in order on one tracked worker thread at a time, with all queue state
 * under the core lock. Adding work starts a worker only when none is running. The worker drains
 * the deque, counts each operation down after it returns and wakes parked threads; on finding the
 * deque empty it clears its flag and ends. Waiting parks the caller until that count is zero.
 */
#include "platform/core/operation_queue.h"

#include <deque>

#include "platform/core/core_state.h"
#include "platform/core/thread.h"

using platform_detail::core;

namespace {
// The queue whose operation this thread is running, if any.
thread_local const void* t_running_queue = nullptr;
}  // namespace

struct NSOperationQueue::state_t {
  // All guarded by core().m.
  std::string name = "NSOperationQueue";
  std::deque<std::function<void()>> work;
  int64_t unfinished = 0;
  bool worker = false;
};

NSOperationQueue::NSOperationQueue() : s_(std::make_shared<state_t>()) {}

// Work already queued keeps its state alive and still runs.
NSOperationQueue::~NSOperationQueue() = default;

void NSOperationQueue::setName(const std::string& name) {
  std::lock_guard<std::mutex> l(core().m);
  s_->name = name;
}

std::string NSOperationQueue::name() const {
  std::lock_guard<std::mutex> l(core().m);
  return s_->name;
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> fn) {
  std::string name;
  {
    std::lock_guard<std::mutex> l(core().m);
    s_->work.push_back(std::move(fn));
    ++s_->unfinished;
    // The running worker will take this operation. It clears its flag only under this same lock
    // and only on an empty deque, so no operation is left without a worker.
    if (s_->worker) return;
    s_->worker = true;
    name = s_->name;
  }
  platform_detail::startTrackedThread(name, [s = s_] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard<std::mutex> l(core().m);
        if (s->work.empty()) {
          s->worker = false;
          return;
        }
        next = std::move(s->work.front());
        s->work.pop_front();
      }
      // Lets waitUntilAllOperationsAreFinished refuse a call made from inside one of this queue's
      // own operations.
      t_running_queue = s.get();
      next();
      t_running_queue = nullptr;
      {
        std::lock_guard<std::mutex> l(core().m);
        --s->unfinished;
      }
      platform_detail::wakeWaiters();
    }
  });
}

bool NSOperationQueue::waitUntilAllOperationsAreFinished() {
  // An operation of this queue would wait for itself.
  if (t_running_queue == s_.get()) return false;
  platform_detail::parkUntil([s = s_] { return s->unfinished == 0; });
  return true;
}

int64_t NSOperationQueue::operationCount() const {
  std::lock_guard<std::mutex> l(core().m);
  return s_->unfinished;
}
