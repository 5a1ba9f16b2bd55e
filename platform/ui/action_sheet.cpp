/*
 * Each added button becomes a subview whose tap target dismisses the sheet with that button's
 * index. showInView attaches the sheet to the window of the given view and lays the buttons out
 * along its bottom edge. A dismissal removes the sheet and only then tells the delegate.
 */
#include "platform/ui/action_sheet.h"

#include "platform/core/thread.h"

UIActionSheet::UIActionSheet(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate)
    : title_(std::move(title)), delegate_(std::move(delegate)) {}

int64_t UIActionSheet::addButtonWithTitle(const std::string& title) {
  NSAssertMainThread("UIActionSheet");
  auto b = UIButton::buttonWithType(UIButtonTypeCustom);
  b->setTitle(title, UIControlStateNormal);
  // The index is the count before the push, so buttons are numbered 0, 1, 2… in the order they are
  // added, which matches buttonTitleAtIndex.
  const int64_t index = numberOfButtons();
  // The sheet owns the button and the button owns this closure, so a strong capture would form a
  // cycle.
  std::weak_ptr<UIView> weak = weak_from_this();
  b->addTarget(
      [weak, index](UIControl&) {
        auto self = std::static_pointer_cast<UIActionSheet>(weak.lock());
        if (self) self->dismissWithClickedButtonIndex(index, true);
      },
      UIControlEventTouchUpInside);
  buttons_.push_back(b);
  addSubview(b);
  return index;
}

std::string UIActionSheet::buttonTitleAtIndex(int64_t index) const {
  if (index < 0 || index >= numberOfButtons()) return {};
  return buttons_[static_cast<size_t>(index)]->titleForState(UIControlStateNormal);
}

void UIActionSheet::layout() {
  const double h = kButtonHeight * static_cast<double>(buttons_.size());
  auto top = superview();
  // Without a superview, the area is 320 wide and exactly h high, so the sheet sits at y = 0.
  const CGRect area = top ? top->bounds() : CGRect{0, 0, 320, h};
  // For example, a 480-high window with 3 buttons gives h = 132, so the sheet sits at y = 348.
  setFrame({0, area.height - h, area.width, h});
  double y = 0;
  for (auto& b : buttons_) {
    b->setFrame({0, y, area.width, kButtonHeight});
    y += kButtonHeight;
  }
}

void UIActionSheet::showInView(const std::shared_ptr<UIView>& view) {
  NSAssertMainThread("UIActionSheet");
  if (!view) return;
  std::shared_ptr<UIView> top = view->window();
  if (!top) top = view;
  top->addSubview(shared_from_this());
  layout();
}

void UIActionSheet::dismissWithClickedButtonIndex(int64_t index, bool) {
  NSAssertMainThread("UIActionSheet");
  // removeFromSuperview may drop the last strong reference, so this keeps the sheet alive through
  // the delegate call.
  auto keep = shared_from_this();
  removeFromSuperview();
  if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, index);
}

std::string UIActionSheet::screenDetails() const { return screenQuote(title_); }
