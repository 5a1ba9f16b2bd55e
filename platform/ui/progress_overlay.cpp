/*
 * Creates hidden overlays sized to a view, switches their visibility on the main thread, and runs
 * a task in the background with the overlay shown until the task returns. screenDetails joins the
 * quoted main and detail texts and leaves out whichever is empty.
 */
#include "platform/ui/progress_overlay.h"

#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/ui/controls.h"

std::shared_ptr<ProgressOverlay> ProgressOverlay::initWithView(
    const std::shared_ptr<UIView>& view) {
  // A null view yields a zero-sized overlay at the origin.
  const CGRect b = view ? view->bounds() : CGRect{};
  auto overlay = std::make_shared<ProgressOverlay>(CGRect{0, 0, b.width, b.height});
  overlay->setHidden(true);
  return overlay;
}

void ProgressOverlay::show(bool) {
  NSAssertMainThread("ProgressOverlay");
  setHidden(false);
}

void ProgressOverlay::hide(bool) {
  NSAssertMainThread("ProgressOverlay");
  setHidden(true);
  if (remove_on_hide_) removeFromSuperview();
}

void ProgressOverlay::showWhileExecuting(std::function<void()> task, bool animated) {
  show(animated);
  // The background closure holds this shared pointer so the overlay outlives the task even if its
  // owner lets go; shared_from_this needs the overlay to be owned by a shared_ptr already.
  auto self = std::static_pointer_cast<ProgressOverlay>(shared_from_this());
  performSelectorInBackground(
      "ProgressOverlay", [self, task = std::move(task), animated]() mutable {
        if (task) task();
        // The overlay goes back to the main thread whole, so a view never ends
        // its life on this thread.
        performSelectorOnMainThread([self = std::move(self), animated] { self->hide(animated); },
                                    false);
      });
}

std::string ProgressOverlay::screenDetails() const {
  std::string s;
  if (!label_.empty()) s = screenQuote(label_);
  if (!details_.empty()) {
    if (!s.empty()) s += ' ';
    s += screenQuote(details_);
  }
  return s;
}
