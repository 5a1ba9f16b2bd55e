#include "app/shell/pending_operation.h"

#include "platform/core/runloop.h"
#include "platform/core/thread.h"

std::shared_ptr<PendingOperation> PendingOperation::start(const std::string& name, double timeout,
                                                          Work work, Answer onAnswer,
                                                          TimeOut onTimeout) {
  NSAssertMainThread("PendingOperation");
  std::shared_ptr<PendingOperation> op(new PendingOperation);
  op->onAnswer_ = std::move(onAnswer);
  op->onTimeout_ = std::move(onTimeout);
  if (timeout > 0) {
    std::weak_ptr<PendingOperation> weak = op;
    op->timer_ = NSTimer::scheduledTimerWithTimeInterval(
        timeout,
        [weak] {
          if (auto self = weak.lock()) self->timedOut();
        },
        false);
  }
  performSelectorInBackground(name, [op, work = std::move(work)] {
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
  end();
  onAnswer_ = nullptr;
  onTimeout_ = nullptr;
}

void PendingOperation::answer(int result) {
  if (!end()) return;
  auto fn = std::move(onAnswer_);
  onTimeout_ = nullptr;
  if (fn) fn(result);
}

void PendingOperation::timedOut() {
  if (!end()) return;
  auto fn = std::move(onTimeout_);
  onAnswer_ = nullptr;
  if (fn) fn();
}
