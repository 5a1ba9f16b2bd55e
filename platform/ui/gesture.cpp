/*
 * Attaches recognisers to views through a weak back-reference and runs a recogniser's actions when
 * it fires; swipe directions are looked up by name.
 */
#include "platform/ui/gesture.h"

#include "platform/core/thread.h"

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& g) {
  NSAssertMainThread("UIView");
  if (!g) return;
  g->view_ = weak_from_this();
  gestures_.push_back(g);
}

void UIGestureRecognizer::addTarget(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void UIGestureRecognizer::fire() {
  NSAssertMainThread("UIGestureRecognizer");
  // The copy means actions added while firing wait for the next fire.
  auto actions = actions_;
  for (auto& a : actions) a(*this);
}

UISwipeGestureRecognizerDirection swipeDirectionNamed(const std::string& name) {
  if (name == "right") return UISwipeGestureRecognizerDirectionRight;
  if (name == "left") return UISwipeGestureRecognizerDirectionLeft;
  if (name == "up") return UISwipeGestureRecognizerDirectionUp;
  if (name == "down") return UISwipeGestureRecognizerDirectionDown;
  // Names match exactly, so "Left" gives 0.
  return 0;
}
