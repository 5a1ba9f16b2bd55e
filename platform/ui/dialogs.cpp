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
records_t& records() {
  static auto* r = new records_t;
  return *r;
}

void record(platform_test::DialogRecord r) {
  std::lock_guard<std::mutex> l(records().m);
  if (!records().hooked) {
    records().hooked = true;
    platform_test::addResetHook([] {
      std::lock_guard<std::mutex> l2(records().m);
      records().list.clear();
      records().hooked = false;
    });
  }
  records().list.push_back(std::move(r));
}

constexpr double kButtonHeight = 44;

}  // namespace

void SystemDialog::present(UIWindow& window) {
  NSAssertMainThread("SystemDialog");
  setFrame(window.bounds());
  double y = 0;
  for (const auto* text : {&title_, &message_}) {
    if (text->empty()) continue;
    auto label = std::make_shared<UILabel>(CGRect{0, y, frame().width, kButtonHeight});
    label->setText(*text);
    addSubview(label);
    y += kButtonHeight;
  }
  std::weak_ptr<SystemDialog> weak = std::static_pointer_cast<SystemDialog>(shared_from_this());
  for (size_t i = 0; i < buttons_.size(); ++i) {
    auto b = std::make_shared<UIButton>(CGRect{0, y, frame().width, kButtonHeight});
    b->setTitle(buttons_[i], UIControlStateNormal);
    b->addTarget(
        [weak, i](UIControl&) {
          if (auto d = weak.lock()) {
            d->removeFromSuperview();
            d->clicked(static_cast<int64_t>(i));
          }
        },
        UIControlEventTouchUpInside);
    addSubview(b);
    y += kButtonHeight;
  }
  window.addSubview(shared_from_this());
  record({kind(), title_, message_, buttons_});
}

void SystemDialog::dismissWithClickedButtonIndex(int64_t, bool) {
  NSAssertMainThread("SystemDialog");
  removeFromSuperview();
}

UIAlertView::UIAlertView(std::string title, std::string message,
                         std::weak_ptr<UIAlertViewDelegate> delegate, std::string cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : SystemDialog(std::move(title), std::move(message)), delegate_(std::move(delegate)) {
  if (!cancelButtonTitle.empty()) {
    cancel_ = 0;
    buttons_.push_back(std::move(cancelButtonTitle));
  }
  for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
}

void UIAlertView::show() {
  if (auto w = UIWindow::keyWindow()) present(*w);
}

void UIAlertView::clicked(int64_t index) {
  if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, index);
}

UIActionSheet::UIActionSheet(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate,
                             std::string cancelButtonTitle, std::string destructiveButtonTitle,
                             std::vector<std::string> otherButtonTitles)
    : SystemDialog(std::move(title), {}), delegate_(std::move(delegate)) {
  if (!destructiveButtonTitle.empty()) {
    destructive_ = 0;
    buttons_.push_back(std::move(destructiveButtonTitle));
  }
  for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
  if (!cancelButtonTitle.empty()) {
    cancel_ = static_cast<int64_t>(buttons_.size());
    buttons_.push_back(std::move(cancelButtonTitle));
  }
}

void UIActionSheet::showInView(const std::shared_ptr<UIView>& view) {
  if (!view) return;
  if (auto w = view->window()) present(*w);
}

void UIActionSheet::clicked(int64_t index) {
  if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, index);
}

namespace platform_test {
std::vector<DialogRecord> recordedDialogs() {
  std::lock_guard<std::mutex> l(records().m);
  return records().list;
}
}  // namespace platform_test
