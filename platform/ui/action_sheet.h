// Action sheets: a title over a column of buttons at the bottom of the
// window. A tap on a button tells the delegate its index and closes the
// sheet; the harness taps them by title like any button.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class UIActionSheet;

struct UIActionSheetDelegate {
  virtual ~UIActionSheetDelegate() = default;
  virtual void clickedButtonAtIndex(UIActionSheet&, int64_t) {}
};

class UIActionSheet : public UIView {
 public:
  // The height of one button row.
  static constexpr double kButtonHeight = 44;

  UIActionSheet(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate);
  const std::string& title() const { return title_; }
  // The new button's index.
  int64_t addButtonWithTitle(const std::string& title);
  int64_t numberOfButtons() const { return static_cast<int64_t>(buttons_.size()); }
  std::string buttonTitleAtIndex(int64_t index) const;
  int64_t cancelButtonIndex() const { return cancel_; }
  void setCancelButtonIndex(int64_t index) { cancel_ = index; }

  // Over the whole window of `view`, in front.
  void showInView(const std::shared_ptr<UIView>& view);
  void dismissWithClickedButtonIndex(int64_t index, bool animated);

  std::string kind() const override { return "sheet"; }
  std::string screenDetails() const override;

 private:
  void layout();
  std::string title_;
  std::weak_ptr<UIActionSheetDelegate> delegate_;
  std::vector<std::shared_ptr<UIButton>> buttons_;
  int64_t cancel_ = -1;
};
