/*
 * Builds an alert as a view the size of the key window, with a label for each non-empty title or
 * message and a button for each choice, stacked 44 points apart. Each shown dialog is appended to
 * a process-wide list that tests read back. A mutex guards the list, and a reset hook that
 * recordDialog registers again after each reset empties it.
 */
#include "platform/ui/dialogs.h"

#include <mutex>

#include "platform/core/shared.h"
#include "platform/core/thread.h"

namespace {

struct records_t {
  std::mutex m;
  std::vector<platform_test::DialogRecord> list;
  bool hooked = false;
};
// Allocated once and never destroyed, so it stays usable at any point during program exit.
records_t& records() {
  static auto* r = new records_t;
  return *r;
}

constexpr double kButtonHeight = 44;

}  // namespace

UIAlertView::UIAlertView(std::string title, std::string message,
                         std::weak_ptr<UIAlertViewDelegate> delegate, std::string cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {
  // Without a cancel title, cancel_ stays -1; with "No" and others {"Yes"} the buttons are {"No",
  // "Yes"} and the cancel index is 0.
  if (!cancelButtonTitle.empty()) {
    cancel_ = 0;
    buttons_.push_back(std::move(cancelButtonTitle));
  }
  for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
}

void UIAlertView::show() {
  NSAssertMainThread("UIAlertView");
  auto window = UIWindow::keyWindow();
  // With no key window, nothing is laid out, shown or recorded.
  if (!window) return;
  setFrame(window->bounds());
  // A title, a message and two buttons put the labels at y 0 and 44 and the buttons at 88 and 132.
  double y = 0;
  for (const auto* text : {&title_, &message_}) {
    if (text->empty()) continue;
    auto label = std::make_shared<UILabel>(CGRect{0, y, frame().width, kButtonHeight});
    label->setText(*text);
    addSubview(label);
    y += kButtonHeight;
  }
  // The reference is weak, so the buttons' actions do not keep the alert alive.
  std::weak_ptr<UIView> weak = weak_from_this();
  for (size_t i = 0; i < buttons_.size(); ++i) {
    auto b = std::make_shared<UIButton>(CGRect{0, y, frame().width, kButtonHeight});
    b->setTitle(buttons_[i], UIControlStateNormal);
    b->addTarget(
        [weak, i](UIControl&) {
          auto self = std::static_pointer_cast<UIAlertView>(weak.lock());
          if (!self) return;
          // The alert is removed before the delegate hears, so the delegate sees it as no longer
          // visible.
          self->removeFromSuperview();
          if (auto d = self->delegate_.lock())
            d->clickedButtonAtIndex(*self, static_cast<int64_t>(i));
        },
        UIControlEventTouchUpInside);
    addSubview(b);
    y += kButtonHeight;
  }
  window->addSubview(shared_from_this());
  platform_test::recordDialog({kind(), title_, message_, buttons_});
}

void UIAlertView::dismissWithClickedButtonIndex(int64_t, bool) {
  NSAssertMainThread("UIAlertView");
  removeFromSuperview();
}

namespace platform_test {
void recordDialog(DialogRecord r) {
  std::lock_guard<std::mutex> l(records().m);
  // The hook is added once per filling of the list; the reset clears the flag, so the next record
  // adds it again.
  if (!records().hooked) {
    records().hooked = true;
    addResetHook([] {
      std::lock_guard<std::mutex> l2(records().m);
      records().list.clear();
      records().hooked = false;
    });
  }
  records().list.push_back(std::move(r));
}

std::vector<DialogRecord> recordedDialogs() {
  std::lock_guard<std::mutex> l(records().m);
  return records().list;
}
}  // namespace platform_test
