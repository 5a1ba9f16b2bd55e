/*
 * Builds and drives the two registration pages. registerNibs registers one layout builder per nib
 * name, the constructors call it, and viewDidLoad looks up each outlet by name, tags the text
 * fields and wires the buttons to member actions. The first page checks the name and both
 * passwords locally and asks the service in the background whether the name is taken. It then
 * pushes the second page with the name and password. The second page switches between an e-mail
 * path and a mobile path through email_, sends the SMS code request and the registration as
 * background operations, and keeps a one-second timer for the code count-down. Every background
 * callback reaches its page through a weak pointer, so a closed page is not kept alive and its
 * late callbacks do nothing.
 */
#include "app/shell/qv_register_view.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "app/shell/account_results.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "app/shell/traffic.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/device/application.h"
#include "platform/foundation/regex.h"
#include "platform/foundation/strings.h"

namespace {

// Whole-name match of 3 to 24 characters, each a word character or in the given CJK ideograph
// range. RegisterUserTonext checks length() first, so a name that is too short or too long gets
// the length message rather than this one.
constexpr const char* kNamePattern = "^[\\w一-龥]{3,24}$";
// Passwords may hold only these ASCII letters and digits; RegisterUserTonext refuses any other
// byte, so spaces and punctuation fail.
constexpr const char* kPasswordCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Preset into LabNameExist before a name check, so the check's answer only has to show or hide the
// label.
constexpr const char* kNameTaken = "该用户名已存在,请重新输入";
// Kept in LabPassJuge while the label is hidden, so a later mismatch only has to unhide it.
constexpr const char* kPasswordsDiffer = "密码不一致,请重新输入";
constexpr const char* kBadMobile = "请输入规范的手机号码";
constexpr const char* kBadEmail = "邮箱地址输入不规范";
constexpr const char* kEmailHint = "密码重置邮件将发送到该Email";
// Mobile numbers are judged by length() alone: exactly 11, with no check of which characters they
// hold.
constexpr size_t kMobileLength = 11;

// Layout builder for the first page's nib. Each outlet is created under the name viewDidLoad looks
// up, so the names here and there must match.
void buildRegister(UIViewController&, UIView& root) {
  nibBackground(root);
  addOutlet<UIImageView>(root, "imageBack", {10, 26, 50, 30})
      ->setImage(UIImage::imageNamed("camera list_title_back_nor.png"));
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("注册用户");
  // Each row pairs a frame image with the field laid over it; only the two password rows use
  // secure entry.
  struct Row {
    const char* image;
    const char* field;
    double y;
    bool secure;
  } rows[] = {{"nameImage", "textName", 90, false},
              {"passImage", "textPass", 160, true},
              {"passAgainImage", "textPassAgain", 230, true}};
  for (const auto& r : rows) {
    addOutlet<UIImageView>(root, r.image, {20, r.y, 280, 40})
        ->setImage(UIImage::imageNamed(kBoxNormal));
    nibField(root, r.field, {30, r.y, 260, 40}, r.secure);
  }
  // One hint sits under the name field and one under the second password field.
  nibHint(root, "LabNameExist", {20, 132, 280, 20});
  nibHint(root, "LabPassJuge", {20, 272, 280, 20});
  addOutlet<UIImageView>(root, "imageNext", {20, 320, 280, 44})
      ->setImage(UIImage::imageNamed("register_button_next.png"));
  nibButton(root, "btnRegister", {20, 320, 280, 44}, "下一步");
}

// The e-mail and phone fields share one frame, and so do their hints; SetEmailOrPhoneStyle hides
// whichever set is not in use.
void buildRegisterNext(UIViewController&, UIView& root) {
  nibBackground(root);
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("注册用户");
  addOutlet<UIImageView>(root, "imageEmailOrPhone", {20, 70, 280, 36})
      ->setImage(UIImage::imageNamed("login_button_left.png"));
  nibButton(root, "btnEmailTab", {20, 70, 140, 36}, "邮箱注册");
  nibButton(root, "btnPhoneTab", {160, 70, 140, 36}, "手机注册");
  // The Btnselect buttons lie exactly over the tab buttons; SetEmailOrPhoneStyle shows only the
  // one over the inactive tab.
  nibButton(root, "BtnselectEmail", {20, 70, 140, 36}, "邮箱注册");
  nibButton(root, "BtnselectPhone", {160, 70, 140, 36}, "手机注册");
  nibField(root, "textFieldEmail", {20, 120, 280, 40}, false);
  nibHint(root, "labelEmail", {20, 162, 280, 20});
  nibField(root, "textFieldPhone", {20, 120, 280, 40}, false);
  nibHint(root, "labelPhone", {20, 162, 280, 20});
  // Sits inside labelPhone's row so that the count-down number fills the gap of spaces in the hint
  // GetCodeInMainThread writes.
  nibHint(root, "labelRemainTime", {166, 162, 30, 20});
  addOutlet<UIImageView>(root, "imageCode", {20, 190, 170, 40})
      ->setImage(UIImage::imageNamed(kBoxNormal));
  nibField(root, "textFieldCode", {20, 190, 170, 40}, false);
  nibButton(root, "BtngetCode", {200, 190, 100, 40}, "获取验证码");
  nibHint(root, "labelCode", {20, 232, 280, 20})->setText("请输入短信验证码");
  addOutlet<UIImageView>(root, "imageDone", {20, 280, 280, 44})
      ->setImage(UIImage::imageNamed("register_button_done.png"));
  nibButton(root, "btnRegister", {20, 280, 280, 44}, "注册");
}

// call_once registers the builders a single time, however many pages are built and from whichever
// thread.
void registerNibs() {
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib("QVRegisterView_iPhone", buildRegister);
    UIViewController::registerNib("QVRegisterViewNext", buildRegisterNext);
  });
}

// Both pages leave the flow through this, closing the registration by dismissing from the given
// page.
void dismissRegistration(UIViewController& page) { page.dismissViewControllerAnimated(true); }

}  // namespace

// ---- first page

QVRegisterView::QVRegisterView(std::string nibName) : QVAccountPage(std::move(nibName)) {
  // Registering here, before any view is loaded, gives the default nib names their builders by the
  // time the view is built.
  registerNibs();
}

void QVRegisterView::viewDidLoad() {
  auto& root = *view();
  textName = outlet<UITextField>(root, "textName");
  textPass = outlet<UITextField>(root, "textPass");
  textPassAgain = outlet<UITextField>(root, "textPassAgain");
  nameImage = outlet<UIImageView>(root, "nameImage");
  passImage = outlet<UIImageView>(root, "passImage");
  passAgainImage = outlet<UIImageView>(root, "passAgainImage");
  imageNext = outlet<UIImageView>(root, "imageNext");
  imageBack = outlet<UIImageView>(root, "imageBack");
  LabNameExist = outlet<UILabel>(root, "LabNameExist");
  LabPassJuge = outlet<UILabel>(root, "LabPassJuge");
  btnRegister = outlet<UIButton>(root, "btnRegister");
  btnBack = outlet<UIButton>(root, "btnBack");
  moveBoundsUnderStatusBar();
  // Tags 0 to 2 identify the fields in the editing callbacks and in frameImageOf.
  becomeDelegateOf(textName, 0);
  becomeDelegateOf(textPass, 1);
  becomeDelegateOf(textPassAgain, 2);
  // On screens other than 640 by 1136, the button and its image move up 40 together so they stay
  // aligned.
  if (!isIphone5Screen()) {
    moveUp(btnRegister, 40);
    moveUp(imageNext, 40);
  }
  // The actions hold a shared pointer to the page; shared_from_this requires the page to be owned
  // by a shared_ptr already.
  auto self = std::static_pointer_cast<QVRegisterView>(shared_from_this());
  wireAction<QVRegisterView>(btnRegister, self, &QVRegisterView::RegisterUserTonext);
  wireAction<QVRegisterView>(btnBack, self, &QVRegisterView::BtnGoBackUp);
  wireAction<QVRegisterView>(outlet<UIControl>(root, "backgroundControl"), self,
                             &QVRegisterView::backgroundTap);
}

void QVRegisterView::viewWillAppear(bool) {
  setTopPage();
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
}

// Maps a field tag to its frame image. Unknown tags give null, which the editing callbacks skip.
std::shared_ptr<UIImageView> QVRegisterView::frameImageOf(int64_t tag) const {
  switch (tag) {
    case 0:
      return nameImage;
    case 1:
      return passImage;
    case 2:
      return passAgainImage;
    default:
      return nullptr;
  }
}

void QVRegisterView::textFieldDidBeginEditing(UITextField& field) {
  if (auto img = frameImageOf(field.tag())) img->setImage(UIImage::imageNamed(kBoxPressed));
  // Only the password fields lift the view; textFieldDidEndEditing drops it again for any field
  // other than the name.
  if (field.tag() == 1 || field.tag() == 2) slideFrame(true);
}

void QVRegisterView::textFieldDidEndEditing(UITextField& field) {
  if (auto img = frameImageOf(field.tag())) img->setImage(UIImage::imageNamed(kBoxNormal));
  // Leaving the name field starts the remote name check. Leaving either password field drops the
  // view and compares the passwords.
  if (field.tag() == 0) {
    if (field.text().empty()) {
      showHint(LabNameExist, "用户名不能为空", hintRed());
      return;
    }
    LabNameExist->setHidden(true);
    LabNameExist->setText(kNameTaken);
    // The label was hidden just before, so an answer about an earlier name disappears until this
    // check replies.
    JugeUserExist(field.text());
    return;
  }
  slideFrame(false);
  checkPasswords();
}

void QVRegisterView::checkPasswords() {
  // Nothing is judged until the second password has text, so typing only the first one never shows
  // the mismatch hint.
  if (textPassAgain->text().empty()) return;
  if (textPass->text() == textPassAgain->text()) {
    LabPassJuge->setHidden(true);
    LabPassJuge->setText(kPasswordsDiffer);
  } else {
    LabPassJuge->setHidden(false);
  }
}

void QVRegisterView::JugeUserExist(const std::string& name) {
  // A newer check replaces one still waiting.
  if (nameCheck_ && nameCheck_->isPending()) nameCheck_->cancel();
  auto app = QVAppDelegate::sharedAppDelegate();
  // The name check asks the configured service address, not the current one.
  const HostPort hp =
      splitHostPort(app && app->infoManager() ? app->infoManager()->oemServiceUrl() : "");
  // The work writes the answer through this shared flag and the answer callback reads it; it
  // starts false, so a flag left untouched reads as not taken.
  auto exists = std::make_shared<bool>(false);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Stored so that the next call can cancel this check while it is still pending.
  nameCheck_ = runOperation(
      "JugeUserExist", kRegisterNameCheckSeconds, "正在验证用户名是否存在...",
      [hp, name, exists] { return sdk().server_user_exist(hp.host, hp.port, name, exists.get()); },
      [weak, exists](int) {
        // Shows the preset taken message only when the service reported that the name exists.
        if (auto p = std::static_pointer_cast<QVRegisterView>(weak.lock()))
          p->LabNameExist->setHidden(!*exists);
      },
      [weak] {
        if (auto p = std::static_pointer_cast<QVRegisterView>(weak.lock()))
          showHint(p->LabNameExist, "判断用户名超时", hintRed());
      });
}

// Checks run in order and the first failure stops with its hint: name empty, name length() outside
// 3 to 24, pattern mismatch, passwords differ or empty, password length() 2 or less, then any
// character outside kPasswordCharacters. Example: the name "ab" fails on length, and the password
// "a b1" typed twice passes the length check but fails on the space.
void QVRegisterView::RegisterUserTonext() {
  textName->resignFirstResponder();
  textPass->resignFirstResponder();
  textPassAgain->resignFirstResponder();
  const std::string name = textName->text();
  const std::string pass = textPass->text();
  if (name.empty()) return showHint(LabNameExist, "用户名不能为空", hintRed());
  const size_t units = length(name);
  if (units < 3 || units > 24)
    return showHint(LabNameExist, "用户名长度必须3~24位,不能输入特殊字符", hintRed());
  // Compiled once and kept. A null pattern refuses every name rather than letting it through.
  static const auto pattern = NSRegularExpression::regularExpressionWithPattern(kNamePattern);
  if (!pattern || !pattern->matchesWhole(name))
    return showHint(LabNameExist, "请输入规范的名称", hintRed());
  if (pass != textPassAgain->text() || pass.empty())
    return showHint(LabPassJuge, kPasswordsDiffer, hintRed());
  if (length(pass) <= 2) return showHint(LabPassJuge, "密码长度不能小于3", hintRed());
  if (pass.find_first_not_of(kPasswordCharacters) != std::string::npos)
    return showHint(LabPassJuge, "密码不能含有空格和特殊字符", hintRed());
  LabPassJuge->setHidden(true);
  // The second page receives the checked name and password through SetRegisterNameAndPass before
  // it is pushed.
  auto next = std::make_shared<QVRegisterViewNext>("QVRegisterViewNext");
  next->SetRegisterNameAndPass(name, pass);
  // Without a navigation controller nothing is pushed.
  if (auto nav = navigationController()) nav->pushViewController(next, true);
}

void QVRegisterView::BtnGoBackDown() {
  imageBack->setImage(UIImage::imageNamed("camera list_title_back_press.png"));
}

// Restores the normal back image, then closes the whole registration instead of popping.
void QVRegisterView::BtnGoBackUp() {
  imageBack->setImage(UIImage::imageNamed("camera list_title_back_nor.png"));
  dismissRegistration(*this);
}

void QVRegisterView::backgroundTap() {
  textName->resignFirstResponder();
  textPass->resignFirstResponder();
  textPassAgain->resignFirstResponder();
}

void QVRegisterView::slideFrame(bool up) {
  slideViewFrame(*view(), up, isIphone5Screen() ? kRegisterSlideIphone5 : kRegisterSlideOther,
                 kRegisterSlideSeconds);
}

// ---- second page

QVRegisterViewNext::QVRegisterViewNext(std::string nibName) : QVAccountPage(std::move(nibName)) {
  registerNibs();
}

// Only stores the values; they are read when the registration is sent.
void QVRegisterViewNext::SetRegisterNameAndPass(const std::string& name, const std::string& pass) {
  name_ = name;
  pass_ = pass;
}

void QVRegisterViewNext::viewDidLoad() {
  auto& root = *view();
  textFieldEmail = outlet<UITextField>(root, "textFieldEmail");
  textFieldPhone = outlet<UITextField>(root, "textFieldPhone");
  textFieldCode = outlet<UITextField>(root, "textFieldCode");
  labelEmail = outlet<UILabel>(root, "labelEmail");
  labelPhone = outlet<UILabel>(root, "labelPhone");
  labelCode = outlet<UILabel>(root, "labelCode");
  labelRemainTime = outlet<UILabel>(root, "labelRemainTime");
  imageCode = outlet<UIImageView>(root, "imageCode");
  imageEmailOrPhone = outlet<UIImageView>(root, "imageEmailOrPhone");
  imageDone = outlet<UIImageView>(root, "imageDone");
  BtnselectEmail = outlet<UIButton>(root, "BtnselectEmail");
  BtnselectPhone = outlet<UIButton>(root, "BtnselectPhone");
  btnEmailTab = outlet<UIButton>(root, "btnEmailTab");
  btnPhoneTab = outlet<UIButton>(root, "btnPhoneTab");
  BtngetCode = outlet<UIButton>(root, "BtngetCode");
  btnRegister = outlet<UIButton>(root, "btnRegister");
  btnBack = outlet<UIButton>(root, "btnBack");
  moveBoundsUnderStatusBar();
  // The page always opens on the e-mail path, and email_ and the visible controls are set
  // together.
  email_ = true;
  SetEmailOrPhoneStyle(true);
  // Here tags 0 to 2 mean e-mail, phone and code to textFieldDidEndEditing.
  becomeDelegateOf(textFieldEmail, 0);
  becomeDelegateOf(textFieldPhone, 1);
  becomeDelegateOf(textFieldCode, 2);
  if (!isIphone5Screen()) {
    moveUp(btnRegister, 50);
    moveUp(imageDone, 50);
  }
  auto self = std::static_pointer_cast<QVRegisterViewNext>(shared_from_this());
  // The overlay button and the tab button of each path call the same select action.
  wireAction<QVRegisterViewNext>(BtnselectEmail, self, &QVRegisterViewNext::SelectEmailAction);
  wireAction<QVRegisterViewNext>(btnEmailTab, self, &QVRegisterViewNext::SelectEmailAction);
  wireAction<QVRegisterViewNext>(BtnselectPhone, self, &QVRegisterViewNext::SelectPhoneAction);
  wireAction<QVRegisterViewNext>(btnPhoneTab, self, &QVRegisterViewNext::SelectPhoneAction);
  wireAction<QVRegisterViewNext>(BtngetCode, self, &QVRegisterViewNext::GetCodeAction);
  wireAction<QVRegisterViewNext>(btnRegister, self, &QVRegisterViewNext::btnDoneRegister);
  wireAction<QVRegisterViewNext>(btnBack, self, &QVRegisterViewNext::BtnGoBackUp);
  wireAction<QVRegisterViewNext>(outlet<UIControl>(root, "backgroundControl"), self,
                                 &QVRegisterViewNext::backgroundTap);
}

void QVRegisterViewNext::viewWillAppear(bool) {
  setTopPage();
  // The overlay buttons are disabled each time the page appears, while the tab buttons keep their
  // actions.
  BtnselectEmail->setEnabled(false);
  BtnselectPhone->setEnabled(false);
}

// email_ decides which path btnDoneRegister sends and which field textFieldDidEndEditing judges.
void QVRegisterViewNext::SelectEmailAction() {
  email_ = true;
  SetEmailOrPhoneStyle(true);
}

void QVRegisterViewNext::SelectPhoneAction() {
  email_ = false;
  SetEmailOrPhoneStyle(false);
}

// Shows the e-mail field and its hint only on the e-mail path, and every phone-path control only
// on the phone path.
void QVRegisterViewNext::SetEmailOrPhoneStyle(bool email) {
  BtnselectEmail->setHidden(email);
  BtnselectPhone->setHidden(!email);
  imageEmailOrPhone->setImage(
      UIImage::imageNamed(email ? "login_button_left.png" : "login_button_right.png"));
  textFieldEmail->setHidden(!email);
  labelEmail->setHidden(!email);
  // Each typed outlet is copied into a UIView pointer so one loop can hide them all; all seven
  // must already have been looked up.
  for (const std::shared_ptr<UIView>& v :
       {std::shared_ptr<UIView>(BtngetCode), std::shared_ptr<UIView>(imageCode),
        std::shared_ptr<UIView>(textFieldPhone), std::shared_ptr<UIView>(textFieldCode),
        std::shared_ptr<UIView>(labelCode), std::shared_ptr<UIView>(labelPhone),
        std::shared_ptr<UIView>(labelRemainTime)})
    v->setHidden(email);
}

// Every field lifts the view; this page has no per-field frame images.
void QVRegisterViewNext::textFieldDidBeginEditing(UITextField&) { slideFrame(true); }

void QVRegisterViewNext::textFieldDidEndEditing(UITextField& field) {
  slideFrame(false);
  // Only the field of the active path is judged. An empty e-mail field gets no hint, but an empty
  // phone field gets the red one because its length() is 0.
  if (email_ && field.tag() == 0) {
    if (field.text().empty()) return;
    if (field.text().find('@') != std::string::npos)
      showHint(labelEmail, kEmailHint, hintGrey());
    else
      showHint(labelEmail, kBadEmail, hintRed());
  } else if (!email_ && field.tag() == 1) {
    if (length(field.text()) == kMobileLength)
      showHint(labelPhone, "密码重置短信将发送到该手机", hintGrey());
    else
      showHint(labelPhone, kBadMobile, hintRed());
    // Leaving the phone field hides the count-down number; GetCodeInMainThread shows it again
    // after its own resign.
    labelRemainTime->setHidden(true);
  }
}

// Only the length() of the number is checked before sending; the user name comes from the first
// page.
void QVRegisterViewNext::GetCodeAction() {
  const std::string mobile = textFieldPhone->text();
  if (length(mobile) != kMobileLength) return showHint(labelPhone, kBadMobile, hintRed());
  // Turns a red hint left by an earlier bad number back to grey without changing its text.
  labelPhone->setTextColor(hintGrey());
  const HostPort hp = splitHostPort(currentServerAddress());
  const std::string name = name_;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto page = [weak] { return std::static_pointer_cast<QVRegisterViewNext>(weak.lock()); };
  // A request sent is waited for past the time-out: the code may be on its
  // way, and its count-down is what keeps the user from asking again.
  runOperation(
      "GetCodeInBackground", kRegisterOperationSeconds, "正在获取验证码...",
      [hp, name, mobile] {
        return sdk().server_request_mobile_captcha(hp.host, hp.port, name, mobile);
      },
      [page](int result) {
        auto p = page();
        if (!p) return;
        // Result 0 starts the count-down. Each other known code gets its own hint on labelPhone,
        // and any unknown code gets the general failure text.
        switch (result) {
          case 0:
            return p->GetCodeInMainThread();
          case kAccountNoAnswer:
            return showHint(p->labelPhone, kMessageSentUnknown, hintGrey());
          case kAccountSmsUnavailable:
            return showHint(p->labelPhone, "短信服务不可用", hintRed());
          case kAccountUserMobileMismatch:
            return showHint(p->labelPhone, "用户名手机号不匹配", hintRed());
          case kAccountPlatformError:
            return showHint(p->labelPhone, "服务器错误", hintRed());
          default:
            return showHint(p->labelPhone, "注册失败", hintRed());
        }
      },
      [page] {
        if (auto p = page()) p->JugeUserTimeOut(false);
      },
      PendingOperation::OnceSent::awaitAnswer);
}

// Locks the get-code button and the phone field, so the number the code was sent to cannot change
// while the count runs.
void QVRegisterViewNext::GetCodeInMainThread() {
  BtngetCode->setEnabled(false);
  textFieldPhone->resignFirstResponder();
  textFieldPhone->setEnabled(false);
  showHint(labelPhone, "如未收到验证码,请于       秒后重新发送", hintGrey());
  labelRemainTime->setText(std::to_string(kRegisterCodeCountdownSeconds));
  // Shown after the resign above, because ending the phone field's editing hides this label.
  labelRemainTime->setHidden(false);
  // Each tick measures the count from this start time instead of counting ticks, so late ticks do
  // not stretch it.
  countdownStart_ = SystemClock::now();
  // A running timer is stopped before the new one replaces it, so ticks never come from two
  // timers.
  if (countdown_) countdown_->invalidate();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  countdown_ = NSTimer::scheduledTimerWithTimeInterval(
      1.0,
      [weak] {
        if (auto p = std::static_pointer_cast<QVRegisterViewNext>(weak.lock()))
          p->cycleRemainTime();
      },
      true);
}

void QVRegisterViewNext::cycleRemainTime() {
  // Example: starting at 100.0, a tick at 159.6 gives t = 60 and remain 0, which is still shown; a
  // tick at 160.6 gives t = 61 and remain -1, and the count ends.
  const int t = static_cast<int>(std::lround(SystemClock::now() - countdownStart_));
  const int remain = kRegisterCodeCountdownSeconds - t;
  if (remain >= 0) return showRemainTime(remain);
  // Ending the count re-enables what GetCodeInMainThread disabled; the label keeps its last
  // number.
  countdown_->invalidate();
  countdown_.reset();
  BtngetCode->setEnabled(true);
  textFieldPhone->setEnabled(true);
}

void QVRegisterViewNext::showRemainTime(int remain) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", remain);
  labelRemainTime->setText(text);
}

// Returns at once when no count-down runs, so it can be called before every phone registration
// without touching the controls.
void QVRegisterViewNext::stopCountdown() {
  if (!countdown_) return;
  countdown_->invalidate();
  countdown_.reset();
  labelRemainTime->setHidden(true);
  BtngetCode->setEnabled(true);
  // What the count-down disabled comes back with it, so a refused number
  // can be corrected.
  textFieldPhone->setEnabled(true);
}

// Only stops the timer; unlike stopCountdown, it leaves the button, field and label as they are.
void QVRegisterViewNext::stopTimers() {
  if (countdown_) countdown_->invalidate();
  countdown_.reset();
}

void QVRegisterViewNext::btnDoneRegister() {
  // The path is fixed here, so the answer and the time-out report on the path that was sent even
  // if the user switches tabs in the meantime.
  const bool emailPath = email_;
  const HostPort hp = splitHostPort(currentServerAddress());
  const std::string name = name_, pass = pass_;
  PendingOperation::Work work;
  if (!emailPath) {
    const std::string mobile = textFieldPhone->text();
    const std::string code = textFieldCode->text();
    if (length(mobile) != kMobileLength) return showHint(labelPhone, kBadMobile, hintRed());
    // A missing code only turns labelCode red, because its text already asks for the code.
    if (code.empty()) {
      labelCode->setTextColor(hintRed());
      return;
    }
    labelCode->setTextColor(hintGrey());
    // The count-down stops before sending, which gives back the get-code button and the phone
    // field.
    stopCountdown();
    work = [hp, name, pass, mobile, code] {
      return sdk().server_register_user_by_mobile(hp.host, hp.port, mobile, name, pass, code);
    };
  } else {
    const std::string email = textFieldEmail->text();
    // An e-mail needs only an '@' to be sent.
    if (email.find('@') == std::string::npos) return showHint(labelEmail, kBadEmail, hintRed());
    showHint(labelEmail, kEmailHint, hintGrey());
    work = [hp, name, pass, email] {
      return sdk().server_register_user_with_email(hp.host, hp.port, name, pass, email);
    };
  }
  // A registration sent is waited for past the time-out: the platform may
  // make the account, and the page must not have said it timed out.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto page = [weak] { return std::static_pointer_cast<QVRegisterViewNext>(weak.lock()); };
  runOperation(
      emailPath ? "RegisterByEmialInBackground" : "RegisterByPhoneInBackground",
      kRegisterOperationSeconds, "正在注册...", std::move(work),
      [page, emailPath](int result) {
        if (auto p = page()) p->registerAnswer(emailPath, result);
      },
      [page, emailPath] {
        if (auto p = page()) p->JugeUserTimeOut(emailPath);
      },
      PendingOperation::OnceSent::awaitAnswer);
}

// Result 0 closes the registration with a posted alert, and kAccountNoAnswer shows grey on the
// label of the path used. Other codes are mapped separately for each path.
void QVRegisterViewNext::registerAnswer(bool emailPath, int result) {
  if (result == 0) {
    if (!emailPath) stopCountdown();
    if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage("注册成功");
    return dismissRegistration(*this);
  }
  if (result == kAccountNoAnswer)
    return showHint(emailPath ? labelEmail : labelPhone, kAccountRegisteredUnknown, hintGrey());
  if (emailPath) {
    switch (result) {
      case kAccountUserTaken:
        return showHint(labelEmail, "用户名已经存在", hintRed());
      case kAccountEmailMalformed:
        return showHint(labelEmail, "邮箱地址错误", hintRed());
      case kAccountPlatformError:
        return showHint(labelEmail, "服务器错误", hintRed());
      default:
        return showHint(labelEmail, "注册失败", hintRed());
    }
  }
  // On the phone path, a wrong code is reported at the code field and every other failure as a
  // server error.
  if (result == kAccountCaptchaWrong) return showHint(labelCode, "验证码错误", hintRed());
  showHint(labelPhone, "服务器错误", hintRed());
}

// false serves the time-outs of both the code request and the phone registration, which share
// labelPhone.
void QVRegisterViewNext::JugeUserTimeOut(bool emailPath) {
  if (emailPath)
    showHint(labelEmail, "注册超时", hintRed());
  else
    showHint(labelPhone, "获取验证码超时", hintRed());
}

// Pops back to the first page instead of closing the registration.
void QVRegisterViewNext::BtnGoBackUp() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Resigning every field ends editing, which also drops a lifted view through
// textFieldDidEndEditing.
void QVRegisterViewNext::backgroundTap() {
  textFieldEmail->resignFirstResponder();
  textFieldPhone->resignFirstResponder();
  textFieldCode->resignFirstResponder();
}

void QVRegisterViewNext::slideFrame(bool up) {
  slideViewFrame(*view(), up, isIphone5Screen() ? kRegisterSlideIphone5 : kRegisterSlideOther,
                 kRegisterSlideSeconds);
}
