/*
 * Tracks picture views by weak reference and, on a tap, copies the delegate's answers into the
 * zoom record until dismiss clears it. A view must be installed before zoomView accepts it, and
 * dead entries are dropped only when another view is installed.
 */
#include "platform/ui/media_zoom.h"

#include <algorithm>

#include "platform/core/thread.h"

void MediaZoom::installOnView(const std::shared_ptr<UIImageView>& view) {
  if (!view || isInstalledOn(view)) return;
  // Pruning here keeps the list from growing with views that have gone away.
  std::erase_if(views_, [](const auto& w) { return w.expired(); });
  views_.push_back(view);
}

bool MediaZoom::isInstalledOn(const std::shared_ptr<UIImageView>& view) const {
  return std::any_of(views_.begin(), views_.end(), [&](const auto& w) { return w.lock() == view; });
}

bool MediaZoom::zoomView(const std::shared_ptr<UIImageView>& view) {
  NSAssertMainThread("MediaZoom");
  auto delegate = delegate_.lock();
  if (!view || !delegate || !isInstalledOn(view)) return false;
  image_ = delegate->imageForZoomingView(*this, *view);
  url_ = delegate->urlForZoomingView(*this, *view);
  frame_ = delegate->finalFrameForZoomingView(*this, *view);
  parent_ = delegate->parentViewControllerForZoom(*this);
  title_ = delegate->titleForZoomingView(*this, *view);
  zoomed_ = true;
  return true;
}

void MediaZoom::dismiss() {
  NSAssertMainThread("MediaZoom");
  zoomed_ = false;
  image_.reset();
  url_.clear();
  frame_ = CGRect{};
  title_.clear();
  parent_.reset();
}
