// Touches as views receive them: each touch knows its view and where it is
// and was in that view's coordinates.
#pragma once
#include <memory>
#include <set>
#include <vector>

#include "platform/ui/view.h"

class UITouch {
 public:
  UITouch(std::shared_ptr<UIView> view, CGPoint location, CGPoint previous)
      : view_(std::move(view)), location_(location), previous_(previous) {}
  std::shared_ptr<UIView> view() const { return view_.lock(); }
  // Points are kept in the touch's own view; other views get them unchanged.
  CGPoint locationInView(const UIView*) const { return location_; }
  CGPoint previousLocationInView(const UIView*) const { return previous_; }

 private:
  std::weak_ptr<UIView> view_;
  CGPoint location_;
  CGPoint previous_;
};

using UITouchSet = std::set<std::shared_ptr<UITouch>>;

class UIEvent {
 public:
  explicit UIEvent(UITouchSet all = {}) : all_(std::move(all)) {}
  const UITouchSet& allTouches() const { return all_; }
  UITouchSet touchesForView(const UIView* view) const {
    UITouchSet out;
    for (const auto& t : all_)
      if (t->view().get() == view) out.insert(t);
    return out;
  }

 private:
  UITouchSet all_;
};
