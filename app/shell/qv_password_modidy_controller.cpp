/*
 * Runs the password change page. The three fields are checked when each one is returned, and their
 * texts are saved when editing ends. The done button runs verifyPassword on those saved texts
 * only. A passing check shows an overlay and sends the change on a background queue, and the
 * answer returns to the main thread. On success it marks the notification profile signed out,
 * replaces the remembered password in both stored files and pops to the root. isModified_ is
 * written off the main thread, so m_ guards it, while inFlight_ keeps a second send from starting
 * before the answer.
 */
#include "app/shell/qv_password_modidy_controller.h"

#include <map>
#include <mutex>
#include <optional>

#include "app/shell/page_envelope.h"
#include "app/shell/profiles.h"
#include "app/shell/qv_account_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_drop_down.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/device/application.h"
#include "platform/foundation/strings.h"
#include "sdk/interface/sdk_result_codes.h"

namespace {

constexpr const char* kNibName = "QVPasswordModidyController";
// Letters and digits only, so spaces and punctuation fail onlyPasswordCharacters.
constexpr const char* kPasswordCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

constexpr const char* kEmpty = "不允许输入为空";
constexpr const char* kChinese = "禁止中文输入。";
constexpr const char* kBadCharacters = "密码必须1-15位，不能输入特殊字符";
constexpr const char* kMismatch = "两次输入的新密码不同，请重新输入";
constexpr const char* kWrongOld = "旧密码输入不正确，请重新输入";
constexpr const char* kSameAsOld = "新密码和旧密码相同，请重新输入";
constexpr const char* kNewBad = "新密码必须1-15位，不能输入特殊字符";
constexpr const char* kChanged = "修改成功，请重新登录";
constexpr const char* kFailed = "修改失败，可能因为是子账号而没有权限";
constexpr const char* kChangeUnknown = "结果未知,密码可能已修改";

// find_first_not_of gives npos only when every character is in the set, so an empty string passes
// too; emptiness is refused separately.
bool onlyPasswordCharacters(const std::string& s) {
  return s.find_first_not_of(kPasswordCharacters) == std::string::npos;
}

// The tags set here are how the delegate methods tell the three fields apart.
void buildPage(UIViewController&, UIView& root) {
  nibBackground(root);
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("修改密码");
  struct Row {
    const char* name;
    const char* placeholder;
    double y;
    int64_t tag;
  } rows[] = {{"textOldPass", "旧密码", 150, kOldPasswordTag},
              {"textNewPass", "新密码", 210, kNewPasswordTag},
              {"textNewPassConfirm", "确认新密码", 270, kConfirmPasswordTag}};
  for (const auto& r : rows) {
    auto f = nibField(root, r.name, {20, r.y, 280, 40}, true);
    f->setPlaceholder(r.placeholder);
    f->setTag(r.tag);
  }
  nibButton(root, "btnDone", {20, 330, 280, 44}, "完成");
}

void registerPageNib() {
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kNibName, buildPage); });
}

}  // namespace

QVPasswordModidyController::QVPasswordModidyController() : UIViewController(kNibName) {
  registerPageNib();
}

// A nonzero token means viewDidLoad registered that observer.
QVPasswordModidyController::~QVPasswordModidyController() {
  auto& center = NSNotificationCenter::defaultCenter();
  if (showToken_) center.removeObserver(showToken_);
  if (hideToken_) center.removeObserver(hideToken_);
}

void QVPasswordModidyController::viewDidLoad() {
  auto& root = *view();
  textOldPass = outlet<UITextField>(root, "textOldPass");
  textNewPass = outlet<UITextField>(root, "textNewPass");
  textNewPassConfirm = outlet<UITextField>(root, "textNewPassConfirm");
  btnDone = outlet<UIButton>(root, "btnDone");
  btnBack = outlet<UIButton>(root, "btnBack");
  auto self = std::static_pointer_cast<QVPasswordModidyController>(shared_from_this());
  // The aliasing constructor gives a delegate pointer that shares ownership with the page itself.
  for (const auto& f : {textOldPass, textNewPass, textNewPassConfirm})
    if (f) f->setDelegate(std::shared_ptr<UITextFieldDelegate>(self, this));
  wireAction<QVPasswordModidyController>(btnDone, self,
                                         &QVPasswordModidyController::modifyPassword);
  wireAction<QVPasswordModidyController>(btnBack, self, &QVPasswordModidyController::pushBack);
  wireAction<QVPasswordModidyController>(outlet<UIControl>(root, "backgroundControl"), self,
                                         &QVPasswordModidyController::backgroundEvent);
  setStatusBar();
  // Moving the bounds origin to -20 brings the black strip, placed at y -20, into view at the top.
  if (isIOS7OrLater()) {
    CGRect b = view()->bounds();
    b.y -= 20;
    view()->setBounds(b);
  }
  // Each load starts with no saved texts and no result.
  oldPassword_.clear();
  newPassword_.clear();
  newPasswordConfirm_.clear();
  {
    std::lock_guard<std::mutex> l(m_);
    isModified_ = false;
  }
  std::weak_ptr<QVPasswordModidyController> weak = self;
  auto& center = NSNotificationCenter::defaultCenter();
  // The observers hold only a weak pointer, so a keyboard notification after the page is gone does
  // nothing.
  showToken_ = center.addObserver(UIKeyboardWillShowNotification, [weak](const NSNotification& n) {
    if (auto p = weak.lock()) p->keyboardWillShown(n);
  });
  hideToken_ = center.addObserver(UIKeyboardWillHideNotification, [weak](const NSNotification& n) {
    if (auto p = weak.lock()) p->keyboardWillHidden(n);
  });
}

void QVPasswordModidyController::viewWillAppear(bool) {
  if (auto app = QVAppDelegate::sharedAppDelegate())
    app->setMyTopViewController(shared_from_this());
}

void QVPasswordModidyController::setStatusBar() {
  auto strip = std::make_shared<UIView>(CGRect{0, -20, 320, 20});
  strip->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(strip);
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
}

bool QVPasswordModidyController::isModified() const {
  std::lock_guard<std::mutex> l(m_);
  return isModified_;
}

void QVPasswordModidyController::showToast(const std::string& text) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage(text);
}

std::shared_ptr<UITextField> QVPasswordModidyController::fieldWithTag(int64_t tag) const {
  for (const auto& f : {textOldPass, textNewPass, textNewPassConfirm})
    if (f && f->tag() == tag) return f;
  return nullptr;
}

bool QVPasswordModidyController::QV_IsChineseCharacter(const std::string& text) {
  // Works on UTF-16 units, so characters outside the BMP appear as surrogates, which lie above
  // this range.
  for (char16_t u : utf16Units(text))
    if (u > 0x4E00 && u < 0x9FFF) return true;
  return false;
}

// ---- fields

bool QVPasswordModidyController::textFieldShouldBeginEditing(UITextField& field) {
  // Remembered weakly for keyboardWillShown, which lifts the view by this field's overlap.
  currentTextField_ = std::static_pointer_cast<UITextField>(field.shared_from_this());
  return true;
}

// Only these saved texts reach verifyPassword. The live field contents are not read there.
void QVPasswordModidyController::textFieldDidEndEditing(UITextField& field) {
  switch (field.tag()) {
    case kOldPasswordTag:
      oldPassword_ = field.text();
      break;
    case kNewPasswordTag:
      newPassword_ = field.text();
      break;
    case kConfirmPasswordTag:
      newPasswordConfirm_ = field.text();
      break;
    default:
      break;
  }
}

bool QVPasswordModidyController::textFieldShouldReturn(UITextField& field) {
  const std::string text = field.text();
  // An empty field keeps the focus, and nothing is cleared.
  if (text.empty()) {
    showToast(kEmpty);
    field.becomeFirstResponder();
    return true;
  }
  // Chinese text is cleared, but unlike the next check the focus is not requested again.
  if (QV_IsChineseCharacter(text)) {
    showToast(kChinese);
    field.setText("");
    return true;
  }
  // For example, 16 letters exceed kPasswordMaxLength and are refused, as is a 15-character text
  // containing an underscore.
  if (!onlyPasswordCharacters(text) || length(text) > kPasswordMaxLength) {
    showToast(kBadCharacters);
    field.setText("");
    field.becomeFirstResponder();
    return true;
  }
  // The confirm text is compared with the new field's current text. On a match that text also
  // becomes the saved new password; on a mismatch only the toast shows.
  if (field.tag() == kConfirmPasswordTag) {
    auto newField = fieldWithTag(kNewPasswordTag);
    if (newField && text == newField->text()) {
      newPassword_ = text;
    } else {
      showToast(kMismatch);
      return true;
    }
  }
  // Return moves the focus from old to new to confirm. The confirm field's return moves it
  // nowhere.
  if (field.tag() == kOldPasswordTag) {
    if (auto next = fieldWithTag(kNewPasswordTag)) next->becomeFirstResponder();
  } else if (field.tag() == kNewPasswordTag) {
    if (auto next = fieldWithTag(kConfirmPasswordTag)) next->becomeFirstResponder();
  }
  return true;
}

// ---- keyboard

void QVPasswordModidyController::keyboardWillShown(const NSNotification& note) {
  auto field = currentTextField_.lock();
  if (!field || !isViewLoaded()) return;
  const CGRect keyboard = keyboardEndFrame(note.userInfo);
  const CGRect f = field->frame();
  // Overlap is how far the field's bottom reaches below the keyboard's top. For example, a field
  // bottom of 310 and a keyboard top of 264 give 46, so the view rises to y -96, keeping the
  // 50-point gap.
  const auto overlap = static_cast<int64_t>(f.y + f.height - keyboard.y);
  // Truncation to an integer makes an overlap under one point count as none, and the view stays
  // put.
  if (overlap < 1) return;
  auto v = view();
  UIView::animateWithDuration(kKeyboardLiftSeconds, [v, overlap] {
    CGRect frame = v->frame();
    frame.y = -(static_cast<double>(overlap) + kKeyboardLiftGap);
    v->setFrame(frame);
  });
}

void QVPasswordModidyController::keyboardWillHidden(const NSNotification&) {
  if (!isViewLoaded()) return;
  auto v = view();
  UIView::animateWithDuration(kKeyboardDropSeconds, [v] {
    CGRect frame = v->frame();
    // The view always goes back to y 0, whatever lift was applied.
    frame.y = 0;
    v->setFrame(frame);
  });
}

// ---- actions

void QVPasswordModidyController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QVPasswordModidyController::backgroundEvent() {
  if (isViewLoaded()) view()->endEditing(true);
}

bool QVPasswordModidyController::verifyPassword() {
  // Stops at the first rule that fails, in this order, and each refusal shows its own toast.
  auto refuse = [this](const char* text) {
    showToast(text);
    return false;
  };
  if (oldPassword_.empty() || newPassword_.empty() || newPasswordConfirm_.empty())
    return refuse(kEmpty);
  if (newPassword_ != newPasswordConfirm_) return refuse(kMismatch);
  auto app = QVAppDelegate::sharedAppDelegate();
  // The old password is compared with the one the delegate used to sign in, not checked with the
  // server.
  if (!app || oldPassword_ != app->loginPass()) return refuse(kWrongOld);
  if (oldPassword_ == newPassword_) return refuse(kSameAsOld);
  if (length(newPassword_) > kPasswordMaxLength || QV_IsChineseCharacter(oldPassword_) ||
      QV_IsChineseCharacter(newPassword_))
    return refuse(kNewBad);
  if (!onlyPasswordCharacters(newPassword_)) return refuse(kBadCharacters);
  return true;
}

std::string QVPasswordModidyController::modifyPasswordEnvelope(const std::string& oldPass,
                                                               const std::string& newPass) {
  return pageEnvelope("ModifyPassword", {{"oldPass", oldPass}, {"newPass", newPass}});
}

void QVPasswordModidyController::modifyPassword() {
  // inFlight_ blocks repeated taps until modifyAnswered clears it.
  if (inFlight_ || !verifyPassword()) return;
  inFlight_ = true;
  overlay_ = ProgressOverlay::initWithView(view());
  view()->addSubview(overlay_);
  overlay_->show(true);
  // The values stay on the page for another try; the call takes copies.
  const std::string oldPass = oldPassword_, newPass = newPassword_;
  std::weak_ptr<QVPasswordModidyController> weak =
      std::static_pointer_cast<QVPasswordModidyController>(shared_from_this());
  // The page is locked once on the background queue, and that strong pointer is handed to the
  // main-thread callback, so the page lives until the answer is handled.
  dispatch_async(dispatch_get_global_queue(0, 0), [weak, oldPass, newPass] {
    auto page = weak.lock();
    if (!page) return;
    bool unanswered = false;
    const bool ok = page->isModifyPassword(oldPass, newPass, &unanswered);
    performSelectorOnMainThread(
        [page, ok, unanswered, newPass] { page->modifyAnswered(ok, unanswered, newPass); }, false);
  });
}

bool QVPasswordModidyController::isModifyPassword(const std::string& oldPass,
                                                  const std::string& newPass, bool* unanswered) {
  const std::string envelope = modifyPasswordEnvelope(oldPass, newPass);
  auto port = sdkPort();
  if (!port) return false;
  int result = 0;
  auto doc = sendPageEnvelopeOnSession(*port, "ModifyPassword", envelope, &result);
  // unanswered follows the result code even when a document did come back.
  if (unanswered) *unanswered = result == SDK_ERR_NO_ANSWER;
  if (!doc) return false;
  // If the answer has no ModifyPasswordResult element, isModified_ keeps the value it had before
  // this send.
  QVIsModified(doc->rootElement());
  return isModified();
}

// Searches depth first. A match ends only its own branch, and the remaining siblings are still
// searched, so the last match found sets the value.
void QVPasswordModidyController::QVIsModified(const std::shared_ptr<XMLElement>& element) {
  if (!element) return;
  if (element->name() == "ModifyPasswordResult") {
    const bool v = boolValue(element->stringValue());
    std::lock_guard<std::mutex> l(m_);
    isModified_ = v;
    return;
  }
  for (const auto& child : element->children()) QVIsModified(child);
}

void QVPasswordModidyController::modifyAnswered(bool ok, bool unanswered,
                                                const std::string& newPass) {
  // Cleared before anything else, so the page can send again after a failure.
  inFlight_ = false;
  if (!ok) {
    // An unanswered request gets kChangeUnknown, because the server may have applied the change.
    showToast(unanswered ? kChangeUnknown : kFailed);
    if (overlay_) overlay_->hide(true);
    overlay_.reset();
    return;
  }
  if (overlay_) overlay_->hide(true);
  overlay_.reset();
  showToast(kChanged);
  if (auto app = QVAppDelegate::sharedAppDelegate()) {
    // Pushes stay off for the account until it signs in again.
    if (auto entry = app->ArrayNotiProfile()) {
      // One character, not a literal: g++ 12 at -O3 warns falsely
      // (-Wrestrict) on assigning this literal here.
      entry->signedIn.assign(1, '0');
      app->setArrayNotiProfile(entry);
      storeNotificationProfile(*entry);
    }
    // Runs after the profile write and before the upload, on the main thread.
    replaceRememberedPassword(*app, newPass);
    app->uploadNotificationInfo();
  }
  if (auto nav = navigationController()) nav->popToRootViewControllerAnimated(true);
}

void QVPasswordModidyController::replaceRememberedPassword(QVAppDelegate& app,
                                                           const std::string& newPass) {
  // The old password would fail the next sign-in with the remembered
  // account. Only that item changes: the files are edited as they stand.
  const std::string user = app.loginUserName();
  // Without a signed-in user name, neither file nor the in-memory map is touched.
  if (user.empty()) return;
  // Only this user's stored account with a saved password changes. Its array gets newPass at index
  // 1, and the other items stay as they were.
  auto replaced = [user, newPass](const PlistValue& account) -> std::optional<PlistValue> {
    auto a = storedAccountFrom(account);
    if (!a || a->user != user || a->password.empty()) return std::nullopt;
    PlistValue::Array items = account.asArray();
    items[1] = PlistValue::string(newPass);
    return PlistValue::array(std::move(items));
  };
  // Both files go through their writers: the main thread does not wait for
  // the disk, and no change of another thread is lost.
  editCurUserFile(app.curUserFilePath(), replaced);
  auto known = app.DicUserProfile();
  // The in-memory map follows the same rule as the files: only an entry with a saved password is
  // updated.
  if (auto it = known.find(user); it != known.end() && !it->second.password.empty())
    it->second.password = newPass;
  editUserProfilePlist(
      app.userProfileFilePath(),
      [user, replaced](const PlistValue& profiles) -> std::optional<PlistValue> {
        // The dictionary file reuses the account rule on this user's entry.
        auto next = replaced(profiles[user]);
        if (!next) return std::nullopt;
        PlistValue::Dictionary d = profiles.asDictionary();
        d[user] = *next;
        return PlistValue::dictionary(std::move(d));
      },
      known, rememberedAccountsSetter());
  // The updated map goes back to the delegate after both edits have been handed to their writers.
  app.setDicUserProfile(std::move(known));
}
