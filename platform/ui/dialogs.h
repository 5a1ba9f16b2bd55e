// The system's alert: a view over the whole key window with a button per
// choice; a user's tap on a button closes it and tells the delegate its
// index. Shown alerts and action sheets are recorded.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/action_sheet.h"
#include "platform/ui/controls.h"

class UIAlertView;

struct UIAlertViewDelegate {
  virtual ~UIAlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(UIAlertView&, int64_t) {}
};

class UIAlertView : public UIView {
 public:
  // The cancel button (when given) is index 0, the others follow.
  UIAlertView(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
              std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles);
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int64_t cancelButtonIndex() const { return cancel_; }
  bool isVisible() const { return window() != nullptr; }
  // Over the key window.
  void show();
  // Closes without telling the delegate.
  void dismissWithClickedButtonIndex(int64_t index, bool animated);
  std::string kind() const override { return "alert"; }

 private:
  std::string title_, message_;
  std::weak_ptr<UIAlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  int64_t cancel_ = -1;
};

namespace platform_test {
struct DialogRecord {
  std::string kind;  // "alert" or "sheet"
  std::string title, message;
  std::vector<std::string> buttons;
};
void recordDialog(DialogRecord r);
// Dialogs shown in this run of the app, oldest first.
std::vector<DialogRecord> recordedDialogs();
}  // namespace platform_test
