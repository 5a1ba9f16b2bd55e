// The system's alert and action sheet. Each is a view over the whole key
// window with a button per choice; a user's tap on a button tells the
// delegate its index and closes the dialog. Shown dialogs are recorded.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class UIAlertView;
class UIActionSheet;

struct UIAlertViewDelegate {
  virtual ~UIAlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(UIAlertView&, int64_t) {}
};

struct UIActionSheetDelegate {
  virtual ~UIActionSheetDelegate() = default;
  virtual void clickedButtonAtIndex(UIActionSheet&, int64_t) {}
};

// What the two have in common: a title, a message, buttons in index order.
class SystemDialog : public UIView {
 public:
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int64_t cancelButtonIndex() const { return cancel_; }
  bool isVisible() const { return window() != nullptr; }
  // Closes without telling the delegate.
  void dismissWithClickedButtonIndex(int64_t index, bool animated);

 protected:
  SystemDialog(std::string title, std::string message)
      : title_(std::move(title)), message_(std::move(message)) {}
  // Builds the dialog's views, adds it over `window` and records it.
  void present(UIWindow& window);
  virtual void clicked(int64_t index) = 0;

  std::vector<std::string> buttons_;
  int64_t cancel_ = -1;

 private:
  std::string title_, message_;
};

class UIAlertView : public SystemDialog {
 public:
  // The cancel button (when given) is index 0, the others follow.
  UIAlertView(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
              std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles);
  // Over the key window.
  void show();
  std::string kind() const override { return "alert"; }

 private:
  void clicked(int64_t index) override;
  std::weak_ptr<UIAlertViewDelegate> delegate_;
};

class UIActionSheet : public SystemDialog {
 public:
  // The destructive button (when given) is index 0, then the others, then
  // the cancel button.
  UIActionSheet(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate,
                std::string cancelButtonTitle, std::string destructiveButtonTitle,
                std::vector<std::string> otherButtonTitles);
  int64_t destructiveButtonIndex() const { return destructive_; }
  // Over the window `view` is in; nothing when it is in none.
  void showInView(const std::shared_ptr<UIView>& view);
  std::string kind() const override { return "sheet"; }

 private:
  void clicked(int64_t index) override;
  std::weak_ptr<UIActionSheetDelegate> delegate_;
  int64_t destructive_ = -1;
};

namespace platform_test {
struct DialogRecord {
  std::string kind;  // "alert" or "sheet"
  std::string title, message;
  std::vector<std::string> buttons;
};
// Dialogs shown in this run of the app, oldest first.
std::vector<DialogRecord> recordedDialogs();
}  // namespace platform_test
