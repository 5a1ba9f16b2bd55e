// A small list that opens under a button; choosing a row closes it, writes
// the row into the button's title and tells the delegate.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/table.h"

class QVuiDropDown;

struct QVuiDropDownDelegate {
  virtual ~QVuiDropDownDelegate() = default;
  virtual void QVuiDropDownDelegateMethod(QVuiDropDown& sender) = 0;
};

// Opening and closing take this long.
constexpr double kDropDownAnimationSeconds = 0.5;
constexpr double kDropDownRowHeight = 30;

class QVuiDropDown : public UIView, public UITableViewDataSource, public UITableViewDelegate {
 public:
  QVuiDropDown() = default;
  // Opens the list under `button`, `height` high, with the rows; returns it.
  std::shared_ptr<QVuiDropDown> showDropDown(const std::shared_ptr<UIButton>& button, double height,
                                             std::vector<std::string> rows);
  // Closes it back to no height under the button; once closed it leaves
  // the screen.
  void hideDropDown(const std::shared_ptr<UIButton>& button);
  void myDelegate();

  std::shared_ptr<UITableView> table() const { return table_; }
  std::shared_ptr<UIButton> btnSender() const { return btnSender_; }
  const std::vector<std::string>& list() const { return list_; }
  void setDelegate(std::weak_ptr<QVuiDropDownDelegate> d) { delegate_ = std::move(d); }

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) override;
  double heightForRowAtIndexPath(UITableView&, NSIndexPath) override { return kDropDownRowHeight; }
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath) override;

  std::string kind() const override { return "dropdown"; }

 private:
  std::shared_ptr<UITableView> table_;
  std::shared_ptr<UIButton> btnSender_;
  std::vector<std::string> list_;
  std::weak_ptr<QVuiDropDownDelegate> delegate_;
};
