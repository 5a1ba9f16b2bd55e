// Gesture recognisers. Headless, a gesture is what the harness or the road
// says the user did on a view: the first recogniser of that kind on the
// view or an ancestor takes it, as a hit test would.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/view.h"

class UIGestureRecognizer {
 public:
  using Action = std::function<void(UIGestureRecognizer& sender)>;
  virtual ~UIGestureRecognizer() = default;
  void addTarget(Action action);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  std::shared_ptr<UIView> view() const { return view_.lock(); }
  // Runs the actions, in the order they were added.
  void fire();

 private:
  friend class UIView;
  std::vector<Action> actions_;
  bool enabled_ = true;
  std::weak_ptr<UIView> view_;
};

using UISwipeGestureRecognizerDirection = unsigned;
constexpr UISwipeGestureRecognizerDirection UISwipeGestureRecognizerDirectionRight = 1 << 0;
constexpr UISwipeGestureRecognizerDirection UISwipeGestureRecognizerDirectionLeft = 1 << 1;
constexpr UISwipeGestureRecognizerDirection UISwipeGestureRecognizerDirectionUp = 1 << 2;
constexpr UISwipeGestureRecognizerDirection UISwipeGestureRecognizerDirectionDown = 1 << 3;

class UISwipeGestureRecognizer : public UIGestureRecognizer {
 public:
  explicit UISwipeGestureRecognizer(Action action) { addTarget(std::move(action)); }
  // Right unless set.
  UISwipeGestureRecognizerDirection direction() const { return direction_; }
  void setDirection(UISwipeGestureRecognizerDirection d) { direction_ = d; }

 private:
  UISwipeGestureRecognizerDirection direction_ = UISwipeGestureRecognizerDirectionRight;
};

// "left", "right", "up" or "down"; 0 for anything else.
UISwipeGestureRecognizerDirection swipeDirectionNamed(const std::string& name);
