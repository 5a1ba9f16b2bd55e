// The sign-in page's user-name field with its list of remembered accounts.
// Choosing an account fills the user name, the password and the remember
// box and makes it the current account; each row's delete button forgets
// that account.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/profiles.h"
#include "platform/ui/table.h"

class QVLoginView;

// Sets the app's remembered accounts (`DicUserProfile`) from a change of the
// "userprofile" file, as its writer wrote it: a StoreChange's latestOnMain.
std::function<void(const AccountMap&)> rememberedAccountsSetter();

// The closed height, and the height of one account row.
constexpr double kDropDownClosedHeight = 30;
constexpr double kAccountRowHeight = 35;
// Delete buttons carry their row plus this.
constexpr int64_t kDeleteButtonTagBase = 1000;
constexpr int64_t kDropButtonTag = 11000;

class QVDropDown : public UIView,
                   public UITableViewDataSource,
                   public UITableViewDelegate,
                   public UITextFieldDelegate {
 public:
  // `frame` is the open size; the drop-down starts closed. It fills the
  // sign-in page's password field and remember box.
  static std::shared_ptr<QVDropDown> initWithFrame(CGRect frame,
                                                   std::shared_ptr<UITextField> textPass,
                                                   std::shared_ptr<UIButton> checkboxButton);

  void RefreshUserListInfo(std::vector<StoredAccount> entries);
  void ShowDropdown();
  void HideDropdown();
  void dropDown(UIControl& sender);
  void DeleteUser(UIControl& sender);

  const std::vector<StoredAccount>& tableArray() const { return tableArray_; }
  std::shared_ptr<UITextField> textName() const { return textName_; }
  std::shared_ptr<UITableView> mtableView() const { return mtableView_; }
  std::shared_ptr<UIButton> dropButton() const { return dropButton_; }
  bool showList() const { return showList_; }
  double frameHeight() const { return frameHeight_; }
  double tabheight() const { return tabheight_; }

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) override;
  double heightForRowAtIndexPath(UITableView&, NSIndexPath) override { return kAccountRowHeight; }
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath) override;
  void textFieldDidBeginEditing(UITextField&) override;
  void textFieldDidEndEditing(UITextField&) override;
  bool textFieldShouldReturn(UITextField& field) override;

  std::string kind() const override { return "accounts"; }

 private:
  explicit QVDropDown(CGRect frame) : UIView(frame) {}
  std::shared_ptr<QVLoginView> loginPage() const;

  std::shared_ptr<UITableView> mtableView_;
  std::vector<StoredAccount> tableArray_;
  std::shared_ptr<UITextField> textName_;
  std::shared_ptr<UIButton> dropButton_;
  std::shared_ptr<UITextField> textPass_;
  std::shared_ptr<UIButton> checkboxButton_;
  bool showList_ = false;
  double frameHeight_ = 0, tabheight_ = 0;
  std::string userProfilePath_, curUserFilePath_, notificationFilePath_;
};
