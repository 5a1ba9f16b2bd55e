/*
 * Builds and drives the sign-in page's account picker: a view that sits closed at
 * kDropDownClosedHeight and, through its drop button, grows to the open height given at creation
 * while its table of remembered accounts slides out below the user-name field. The view is its own
 * table data source, table delegate and name-field delegate, so row taps, delete taps and editing
 * all come back to it. The list holds whatever RefreshUserListInfo last passed in. Choosing a row
 * copies that account into the page's password field and check box and records it as the current
 * account. Deleting a row removes the account from the delegate's map, from the profile file and,
 * when it is the current account, from the current-user file. The sign-in page is looked up
 * through the app delegate each time it is needed, not held.
 */
#include "app/shell/qv_drop_down.h"

#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_pages.h"
#include "app/shell/screen_rules.h"
#include "platform/foundation/files.h"

// Returns a callback that sets the delegate's account map. The delegate is looked up when the
// callback runs, not when it is made, and the map is dropped if there is no delegate then.
std::function<void(const AccountMap&)> rememberedAccountsSetter() {
  return [](const AccountMap& accounts) {
    if (auto app = QVAppDelegate::sharedAppDelegate()) app->setDicUserProfile(accounts);
  };
}

std::shared_ptr<QVDropDown> QVDropDown::initWithFrame(CGRect frame,
                                                      std::shared_ptr<UITextField> textPass,
                                                      std::shared_ptr<UIButton> checkboxButton) {
  // The view starts at the closed height, and frame.height is kept as the open height. Example: a
  // 135-high frame opens to 135 with a table 105 high (135 − 30) that starts just below the
  // 30-high field row.
  std::shared_ptr<QVDropDown> d(
      new QVDropDown({frame.x, frame.y, frame.width, kDropDownClosedHeight}));
  d->frameHeight_ = frame.height;
  d->tabheight_ = frame.height - kDropDownClosedHeight;

  // The table starts below the field row, hidden and zero in height; ShowDropdown animates it out
  // to tabheight_.
  d->mtableView_ = std::make_shared<UITableView>(CGRect{0, kDropDownClosedHeight, frame.width, 0});
  d->mtableView_->setOutletName("mtableView");
  d->mtableView_->setHidden(true);
  d->mtableView_->setBackgroundColor(UIColor::clearColor());
  d->mtableView_->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
  // Passing d here needs the view to be owned by a shared_ptr already, which is why construction
  // goes through this factory and the constructor is private.
  d->mtableView_->setDataSource(d);
  d->mtableView_->setDelegate(d);
  d->addSubview(d->mtableView_);

  // The field's y offset depends on the system-version check: 3 on iOS 7 or later, otherwise 9.
  d->textName_ = std::make_shared<UITextField>(CGRect{65, isIOS7OrLater() ? 3.0 : 9.0, 150, 30});
  d->textName_->setOutletName("textName");
  d->textName_->setBorderStyle(UITextBorderStyleNone);
  d->textName_->setKeyboardType(UIKeyboardTypeDefault);
  d->textName_->setFont(UIFont::systemFontOfSize(13));
  d->textName_->setDelegate(d);
  d->addSubview(d->textName_);

  d->dropButton_ = std::make_shared<UIButton>(CGRect{frame.width - 30, 2, 30, 30});
  d->dropButton_->setOutletName("dropButton");
  d->dropButton_->setImage(UIImage::imageNamed("login_textfield_more.png"), UIControlStateNormal);
  d->dropButton_->setTag(kDropButtonTag);
  // The drop button's handler holds the view only weakly, so the button the view owns does not
  // keep the view alive, and a tap after the view is gone does nothing.
  std::weak_ptr<UIView> weak = d;
  d->dropButton_->addTarget(
      [weak](UIControl& sender) {
        if (auto self = std::static_pointer_cast<QVDropDown>(weak.lock())) self->dropDown(sender);
      },
      UIControlEventTouchUpInside);
  d->addSubview(d->dropButton_);

  // The three paths are copied once. Without a delegate they stay empty, and then the file writes
  // in didSelectRowAtIndexPath and DeleteUser are skipped.
  if (auto app = QVAppDelegate::sharedAppDelegate()) {
    d->userProfilePath_ = app->userProfileFilePath();
    d->curUserFilePath_ = app->curUserFilePath();
    d->notificationFilePath_ = app->notificationFilePath();
  }
  d->textPass_ = std::move(textPass);
  d->checkboxButton_ = std::move(checkboxButton);
  return d;
}

// Uses the top page of the delegate's login navigation controller when it is a QVLoginView, and
// otherwise the delegate's recorded top page. Returns null when neither is one, so every caller
// checks the result.
std::shared_ptr<QVLoginView> QVDropDown::loginPage() const {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return nullptr;
  if (auto nav = app->navigationControllerLogin())
    if (auto page = std::dynamic_pointer_cast<QVLoginView>(nav->topViewController())) return page;
  return std::dynamic_pointer_cast<QVLoginView>(app->myTopViewController());
}

// Replaces the list as a whole and reloads it; the table reads tableArray_ through
// numberOfRowsInSection and cellForRowAtIndexPath.
void QVDropDown::RefreshUserListInfo(std::vector<StoredAccount> entries) {
  tableArray_ = std::move(entries);
  mtableView_->reloadData();
}

void QVDropDown::ShowDropdown() {
  dropButton_->setSelected(true);
  dropButton_->setImage(UIImage::imageNamed("login_textfield_more_flip.png"), UIControlStateNormal);
  // Moved in front of its sibling views so the open list draws over them.
  if (auto parent = superview()) parent->bringSubviewToFront(shared_from_this());
  mtableView_->setHidden(false);
  showList_ = true;
  // The table is set to zero height before the animation block so that it grows from the field row
  // downward.
  CGRect t = mtableView_->frame();
  t.height = 0;
  mtableView_->setFrame(t);
  // Both frame changes between begin and commit animate together: the view grows to frameHeight_
  // and the table to tabheight_.
  UIView::beginAnimations("ResizeForKeyBoard");
  UIView::setAnimationCurve(UIViewAnimationCurveLinear);
  CGRect f = frame();
  f.height = frameHeight_;
  setFrame(f);
  t.height = tabheight_;
  mtableView_->setFrame(t);
  UIView::commitAnimations();
  // The table was just unhidden, so this passes false and the page shows its list background.
  if (auto page = loginPage()) page->SetImageListBgHide(mtableView_->isHidden());
}

void QVDropDown::HideDropdown() {
  // Closing is not animated: the table is hidden and both frames jump straight to their closed
  // sizes.
  dropButton_->setSelected(false);
  dropButton_->setImage(UIImage::imageNamed("login_textfield_more.png"), UIControlStateNormal);
  showList_ = false;
  mtableView_->setHidden(true);
  CGRect f = frame();
  f.height = kDropDownClosedHeight;
  setFrame(f);
  CGRect t = mtableView_->frame();
  t.height = 0;
  mtableView_->setFrame(t);
  // The page's list background is hidden along with the list.
  if (auto page = loginPage()) page->SetImageListBgHide(true);
}

void QVDropDown::dropDown(UIControl&) {
  // Toggles on the button's selected state, which ShowDropdown and HideDropdown keep in step with
  // showList_.
  if (dropButton_->isSelected())
    HideDropdown();
  else
    ShowDropdown();
}

int64_t QVDropDown::numberOfRowsInSection(UITableView&, int64_t) {
  // One row per stored account.
  return static_cast<int64_t>(tableArray_.size());
}

std::shared_ptr<UITableViewCell> QVDropDown::cellForRowAtIndexPath(UITableView& table,
                                                                   NSIndexPath path) {
  // A reused cell already carries its delete button and finds it again by outlet name; only a new
  // cell gets a button added.
  auto cell = table.dequeueReusableCellWithIdentifier("Cell");
  std::shared_ptr<UIButton> del;
  if (cell) {
    del = outlet<UIButton>(*cell, "deleteButton");
  } else {
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
    cell->setFrame({0, 0, frame().width, kAccountRowHeight});
    cell->setIndentationLevel(2);
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    cell->textLabel()->setFont(UIFont::systemFontOfSize(14));
    // One delete button per cell, kept when the cell is reused.
    del = UIButton::buttonWithType(UIButtonTypeCustom);
    del->setOutletName("deleteButton");
    del->setFrame({frame().width - 40, 8, 20, 20});
    del->setImage(UIImage::imageNamed("sign in page_button_delete_press.png"),
                  UIControlStateNormal);
    // The delete handler holds the drop-down weakly, like the drop button's handler.
    std::weak_ptr<UIView> weak = weak_from_this();
    del->addTarget(
        [weak](UIControl& sender) {
          if (auto self = std::static_pointer_cast<QVDropDown>(weak.lock()))
            self->DeleteUser(sender);
        },
        UIControlEventTouchUpInside);
    cell->contentView()->addSubview(del);
  }
  // A row past the end of the list shows an empty name instead of reading out of range.
  const auto row = static_cast<size_t>(path.row);
  cell->textLabel()->setText(row < tableArray_.size() ? tableArray_[row].user : std::string());
  // The tag is reset each time the cell is used, because a reused cell's button may have served
  // another row. Row 2 gets tag 1002, which DeleteUser turns back into index 2.
  if (del) del->setTag(path.row + kDeleteButtonTagBase);
  return cell;
}

void QVDropDown::didSelectRowAtIndexPath(UITableView&, NSIndexPath path) {
  const auto row = static_cast<size_t>(path.row);
  // Rows outside the list are ignored.
  if (row >= tableArray_.size()) return;
  const StoredAccount entry = tableArray_[row];
  textName_->setText(entry.user);
  if (textPass_) textPass_->setText(entry.password);
  if (checkboxButton_) checkboxButton_->setSelected(entry.remember);
  // The page's own remember flag follows too, so a sign-in right after uses the chosen account's
  // choice.
  if (auto page = loginPage()) page->SetCheckboxSelected(entry.remember);
  // Handed to the file's writer: the tap does not wait for the disk.
  if (!curUserFilePath_.empty()) writeCurUserFile(curUserFilePath_, entry);
  // Choosing an account closes the list.
  HideDropdown();
}

void QVDropDown::DeleteUser(UIControl& sender) {
  // The tag is turned back into a row. A tag below the base, or one past the list, is ignored: tag
  // 1005 with three rows does nothing.
  if (tableArray_.empty()) return;
  const int64_t row = sender.tag() - kDeleteButtonTagBase;
  if (row < 0 || row >= static_cast<int64_t>(tableArray_.size())) return;
  const std::string user = tableArray_[static_cast<size_t>(row)].user;
  // A strong reference keeps this view alive until the method returns, whatever the calls below
  // release.
  auto keep = shared_from_this();
  if (auto app = QVAppDelegate::sharedAppDelegate()) {
    // A copy of the delegate's map is edited. It goes to the writer with the change, and it is
    // also set back on the delegate below.
    auto profiles = app->DicUserProfile();
    profiles.erase(user);
    // Handed to the file's writer, which applies it after a sign-in's write
    // under way: the tap does not wait for the disk.
    if (!userProfilePath_.empty())
      changeUserProfileFile(userProfilePath_,
                            {[user](AccountMap& m) { m.erase(user); }, profiles,
                             rememberedAccountsSetter()});
    // The delegate is updated at once, so the page sees the deletion without waiting for the
    // write.
    app->setDicUserProfile(std::move(profiles));
  }
  // A forgotten account's password must not come back as the current
  // account at the next start.
  if (!curUserFilePath_.empty()) {
    auto current = readCurUserFile(curUserFilePath_);
    // On the file's writer, after a choice of this account still queued.
    if (current && current->user == user) removeCurUserFile(curUserFilePath_);
  }
  // The row leaves the list after the files have been dealt with; then the table reloads and the
  // list closes.
  tableArray_.erase(tableArray_.begin() + row);
  mtableView_->reloadData();
  HideDropdown();
}

void QVDropDown::textFieldDidBeginEditing(UITextField&) {
  // The page is looked up once and used for both calls. The user-field image turns to its pressed
  // form, the list closes, and only then does the page slide up.
  auto page = loginPage();
  if (page) page->SetPasswordImageView(true);
  HideDropdown();
  if (page) page->slideFrame(true);
}

void QVDropDown::textFieldDidEndEditing(UITextField&) {
  // Undoes the begin-editing changes: the normal field image comes back and the page slides down.
  if (auto page = loginPage()) {
    page->SetPasswordImageView(false);
    page->slideFrame(false);
  }
}

bool QVDropDown::textFieldShouldReturn(UITextField& field) {
  // The return key only dismisses the keyboard.
  field.resignFirstResponder();
  return true;
}
