/*
 * Stores scroll geometry and page-dot state, with each setter asserting the main thread.
 * scrollByUser clamps a swipe's target into the content, snaps it to whole pages when paging is
 * on, stores it, and only then tells the delegate. The page control keeps its current page within
 * the page count.
 */
#include "platform/ui/scroll.h"

#include <algorithm>
#include <cmath>

#include "platform/core/thread.h"

void UIScrollView::setContentSize(CGSize s) {
  NSAssertMainThread("UIScrollView");
  contentSize_ = s;
}

void UIScrollView::setContentOffset(CGPoint p) {
  NSAssertMainThread("UIScrollView");
  offset_ = p;
}

void UIScrollView::setContentOffset(CGPoint p, bool) { setContentOffset(p); }

void UIScrollView::setPagingEnabled(bool p) {
  NSAssertMainThread("UIScrollView");
  paging_ = p;
}

void UIScrollView::setBounces(bool b) {
  NSAssertMainThread("UIScrollView");
  bounces_ = b;
}

void UIScrollView::setShowsHorizontalScrollIndicator(bool s) {
  NSAssertMainThread("UIScrollView");
  horizontalIndicator_ = s;
}

void UIScrollView::scrollByUser(CGPoint offset) {
  NSAssertMainThread("UIScrollView");
  const double width = frame().width, height = frame().height;
  // The offset never leaves the content.
  offset.x = std::clamp(offset.x, 0.0, std::max(0.0, contentSize_.width - width));
  offset.y = std::clamp(offset.y, 0.0, std::max(0.0, contentSize_.height - height));
  if (paging_) {
    // For example, with width 320 an offset of 500 gives 1.5625, which rounds to 2 and snaps to
    // 640; a zero width skips the snap and avoids a division by zero.
    if (width > 0) offset.x = std::round(offset.x / width) * width;
    if (height > 0) offset.y = std::round(offset.y / height) * height;
  }
  offset_ = offset;
  if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
}

void UIPageControl::setNumberOfPages(int64_t n) {
  NSAssertMainThread("UIPageControl");
  pages_ = std::max<int64_t>(0, n);
  // Shrinking the count pulls the current page back into range, and with no pages it stays 0.
  current_ = std::clamp<int64_t>(current_, 0, std::max<int64_t>(0, pages_ - 1));
}

void UIPageControl::setCurrentPage(int64_t p) {
  NSAssertMainThread("UIPageControl");
  current_ = std::clamp<int64_t>(p, 0, std::max<int64_t>(0, pages_ - 1));
}

void UIPageControl::selectPageByUser(int64_t p) {
  setCurrentPage(p);
  sendActionsForControlEvents(UIControlEventValueChanged);
}

std::string UIPageControl::screenDetails() const {
  return std::to_string(current_ + 1) + "/" + std::to_string(pages_) + stateText();
}
