// Scrolling content and the page dots that go with it. Scrolling is stored:
// setting the offset moves no pixels; a paging scroll tells its delegate
// when a scroll has come to rest.
#pragma once
#include <memory>

#include "platform/ui/controls.h"

class UIScrollView;

struct UIScrollViewDelegate {
  virtual ~UIScrollViewDelegate() = default;
  virtual void scrollViewDidEndDecelerating(UIScrollView&) {}
};

class UIScrollView : public UIView {
 public:
  using UIView::UIView;
  CGSize contentSize() const { return contentSize_; }
  void setContentSize(CGSize s);
  CGPoint contentOffset() const { return offset_; }
  void setContentOffset(CGPoint p);
  // Animated or not, the offset is applied at once (geometry is stored).
  void setContentOffset(CGPoint p, bool animated);
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool p);
  bool bounces() const { return bounces_; }
  void setBounces(bool b);
  bool showsHorizontalScrollIndicator() const { return horizontalIndicator_; }
  void setShowsHorizontalScrollIndicator(bool s);
  std::shared_ptr<UIScrollViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIScrollViewDelegate> d) { delegate_ = std::move(d); }

  // A user's swipe that comes to rest at `offset` (paging snaps it to a
  // whole page), then the delegate hears of it.
  void scrollByUser(CGPoint offset);

  std::string kind() const override { return "scroll"; }

 private:
  CGSize contentSize_;
  CGPoint offset_;
  bool paging_ = false;
  bool bounces_ = true;
  bool horizontalIndicator_ = true;
  std::weak_ptr<UIScrollViewDelegate> delegate_;
};

class UIPageControl : public UIControl {
 public:
  using UIControl::UIControl;
  int64_t numberOfPages() const { return pages_; }
  void setNumberOfPages(int64_t n);
  // Kept within 0 .. pages - 1.
  int64_t currentPage() const { return current_; }
  void setCurrentPage(int64_t p);
  // A user's tap on a dot: the page changes and the value-changed actions run.
  void selectPageByUser(int64_t p);

  std::string kind() const override { return "pages"; }
  std::string screenDetails() const override;

 private:
  int64_t pages_ = 0;
  int64_t current_ = 0;
};
