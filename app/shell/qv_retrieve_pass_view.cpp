/*
 * Builds and drives the three password-recovery pages. The first page takes a user name and an
 * e-mail or mobile number, checks the name in the background, and sends the reset through
 * sendReset, which picks e-mail or SMS by whether the text holds an '@'. On success it pushes the
 * second page, which shows where the message went and counts down before a resend is allowed. On
 * the mobile path, that page's done button pushes the third page, which takes the new password
 * twice and the SMS code and sends the mobile reset. The constructors register each page's nib
 * builder once, and background callbacks reach their page through weak pointers so a closed page
 * is not kept alive.
 */
#include "app/shell/qv_retrieve_pass_view.h"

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
#include "platform/foundation/strings.h"

namespace {

// Shown in labSuccess on the second page and put back there by a successful resend.
constexpr const char* kSmsSent = "密码重置短信发送成功";
constexpr const char* kMailSent = "密码重置邮件发送成功";
constexpr const char* kSendFailed = "发送信息失败";
constexpr const char* kMailUnavailableText = "发送失败,邮件服务暂不可用";

// The one rule the first two pages use to tell an e-mail from a mobile number: any text containing
// '@' is an e-mail.
bool holdsAt(const std::string& s) { return s.find('@') != std::string::npos; }

// The call that sends the reset mail or the SMS code, by what the text is.
int sendReset(const std::string& name, const std::string& target) {
  // The address is read on each call, so a resend goes to the server that is current at that
  // moment.
  const HostPort hp = splitHostPort(currentServerAddress());
  if (holdsAt(target)) return sdk().server_reset_password_by_email(hp.host, hp.port, name, target);
  return sdk().server_request_mobile_captcha(hp.host, hp.port, name, target);
}

// The outlet names here must match the ones viewDidLoad looks up; the placeholders are set in the
// builder.
void buildRetrieve(UIViewController&, UIView& root) {
  nibBackground(root);
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("找回密码");
  addOutlet<UIImageView>(root, "textUserImageView", {20, 90, 280, 40})
      ->setImage(UIImage::imageNamed(kBoxNormal));
  nibField(root, "textName", {30, 90, 260, 40}, false)->setPlaceholder("用户名");
  nibHint(root, "labUserExist", {20, 132, 280, 20});
  addOutlet<UIImageView>(root, "textEmailOrPhoneImageView", {20, 160, 280, 40})
      ->setImage(UIImage::imageNamed(kBoxNormal));
  nibField(root, "textPhoneOrEmail", {30, 160, 260, 40}, false)->setPlaceholder("邮箱或手机号码");
  nibHint(root, "labEmaiOrPhone", {20, 202, 280, 20});
  nibButton(root, "btnDone", {20, 240, 280, 44}, "确定");
}

// Builds the result page. labPhoneOrEmail shows the target, and labelRemainTime sits beside the
// resend button.
void buildRetrieveNext(UIViewController&, UIView& root) {
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("找回密码");
  addOutlet<UIImageView>(root, "imageSuccessBg", {20, 80, 280, 100})
      ->setImage(UIImage::imageNamed("forgot password_success_bg.png"));
  addOutlet<UILabel>(root, "labSuccess", {30, 90, 260, 24});
  addOutlet<UILabel>(root, "labPhoneOrEmail", {30, 120, 260, 24});
  addOutlet<UILabel>(root, "labelRemainTime", {30, 190, 40, 24});
  nibButton(root, "btnResend", {80, 190, 220, 36}, "重新发送");
  nibButton(root, "btnDone", {20, 240, 280, 44}, "完成");
}

// Rows in order are the password, the password again and the SMS code; only the code row uses its
// own frame picture.
void buildRetrieveForIphone(UIViewController&, UIView& root) {
  nibBackground(root);
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("重置密码");
  struct Row {
    const char* image;
    const char* field;
    const char* picture;
    double y;
    bool secure;
  } rows[] = {
      {"passImageView", "textPass", "add camera_sn_textfeild_box_nor.png", 90, true},
      {"passagainImageView", "textPassAgain", "add camera_sn_textfeild_box_nor.png", 150, true},
      {"phoneCodeImage", "textCode", "forgot password_verification_nor.png", 210, false}};
  for (const auto& r : rows) {
    addOutlet<UIImageView>(root, r.image, {20, r.y, 280, 40})
        ->setImage(UIImage::imageNamed(r.picture));
    nibField(root, r.field, {30, r.y, 260, 40}, r.secure);
  }
  // labAlert is red from the start, so every message the third page writes there appears in red.
  addOutlet<UILabel>(root, "labAlert", {20, 256, 280, 20})->setTextColor(hintRed());
  nibButton(root, "btnDone", {20, 290, 280, 44}, "确定");
}

// call_once registers all three builders once, whichever page is built first.
void registerNibs() {
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib("QVRetrievePassView", buildRetrieve);
    UIViewController::registerNib("QVRetrievePassNextView", buildRetrieveNext);
    UIViewController::registerNib("QVRetrievePassForIphoneView", buildRetrieveForIphone);
  });
}

}  // namespace

// ---- first page

QVRetrievePassView::QVRetrievePassView(std::string nibName) : QVAccountPage(std::move(nibName)) {
  registerNibs();
}

void QVRetrievePassView::viewDidLoad() {
  auto& root = *view();
  textName = outlet<UITextField>(root, "textName");
  textPhoneOrEmail = outlet<UITextField>(root, "textPhoneOrEmail");
  labUserExist = outlet<UILabel>(root, "labUserExist");
  labEmaiOrPhone = outlet<UILabel>(root, "labEmaiOrPhone");
  btnDone = outlet<UIButton>(root, "btnDone");
  btnBack = outlet<UIButton>(root, "btnBack");
  textUserImageView = outlet<UIImageView>(root, "textUserImageView");
  textEmailOrPhoneImageView = outlet<UIImageView>(root, "textEmailOrPhoneImageView");
  moveBoundsUnderStatusBar();
  // Tags 0 (name) and 1 (target) steer the editing callbacks.
  becomeDelegateOf(textName, 0);
  becomeDelegateOf(textPhoneOrEmail, 1);
  // Only the done button moves up on screens other than 640 by 1136.
  if (!isIphone5Screen()) moveUp(btnDone, 50);
  auto self = std::static_pointer_cast<QVRetrievePassView>(shared_from_this());
  wireAction<QVRetrievePassView>(btnDone, self, &QVRetrievePassView::btnDoneRetrievePass);
  wireAction<QVRetrievePassView>(btnBack, self, &QVRetrievePassView::BtnGoBackUp);
  wireAction<QVRetrievePassView>(outlet<UIControl>(root, "backgroundControl"), self,
                                 &QVRetrievePassView::backgroundTap);
}

void QVRetrievePassView::viewWillAppear(bool) {
  setTopPage();
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
}

// Starting to edit a field clears its hint; only the target field lifts the view.
void QVRetrievePassView::textFieldDidBeginEditing(UITextField& field) {
  if (field.tag() == 0) {
    textUserImageView->setImage(UIImage::imageNamed(kBoxPressed));
    labUserExist->setHidden(true);
  } else {
    textEmailOrPhoneImageView->setImage(UIImage::imageNamed(kBoxPressed));
    labEmaiOrPhone->setHidden(true);
    slideFrame(true);
  }
}

void QVRetrievePassView::textFieldDidEndEditing(UITextField& field) {
  // Leaving the target field only drops the view, while leaving the name field starts the name
  // check.
  if (field.tag() != 0) {
    textEmailOrPhoneImageView->setImage(UIImage::imageNamed(kBoxNormal));
    slideFrame(false);
    return;
  }
  textUserImageView->setImage(UIImage::imageNamed(kBoxNormal));
  if (field.text().empty()) return showHint(labUserExist, "用户名不能为空", hintRed());
  labUserExist->setHidden(true);
  // Preset so the answer of the check only needs to show or hide the label.
  labUserExist->setText("该用户名不存在,请重新输入");
  JugeUserExist(field.text());
}

void QVRetrievePassView::JugeUserExist(const std::string& name) {
  if (nameCheck_ && nameCheck_->isPending()) nameCheck_->cancel();
  // Unlike the registration page's check, this one asks the current server address.
  const HostPort hp = splitHostPort(currentServerAddress());
  // Shared by the work, which writes it, and the answer, which reads it; it starts false.
  auto exists = std::make_shared<bool>(false);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto page = [weak] { return std::static_pointer_cast<QVRetrievePassView>(weak.lock()); };
  nameCheck_ = runOperation(
      "JugeUserExist", kRetrieveOperationSeconds, "正在验证用户名是否存在...",
      [hp, name, exists] { return sdk().server_user_exist(hp.host, hp.port, name, exists.get()); },
      [page, exists](int result) {
        // A failed call says nothing about the name.
        if (auto p = page()) p->labUserExist->setHidden(result != 0 || *exists);
      },
      [page] {
        if (auto p = page()) p->JugeUserTimeOut();
      });
}

// Both the name check and the reset request report their time-outs here, on the target's label
// rather than the name's.
void QVRetrievePassView::JugeUserTimeOut() { showHint(labEmaiOrPhone, "验证超时", hintRed()); }

// Only emptiness is checked here. An '@' in the target picks the e-mail path, and any other text
// is sent as a mobile number.
void QVRetrievePassView::btnDoneRetrievePass() {
  const std::string name = textName->text();
  const std::string target = textPhoneOrEmail->text();
  if (name.empty()) return showHint(labUserExist, "请输入用户名", hintRed());
  if (target.empty()) return showHint(labEmaiOrPhone, "请输入邮箱", hintRed());
  labUserExist->setHidden(true);
  labEmaiOrPhone->setHidden(true);
  // A reset that is still pending is cancelled, so the new request replaces it.
  if (request_ && request_->isPending()) request_->cancel();
  // Captured now so the answer is judged on the path that was actually sent.
  const bool emailPath = holdsAt(target);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto page = [weak] { return std::static_pointer_cast<QVRetrievePassView>(weak.lock()); };
  // A request sent is waited for past the time-out: the mail or the code
  // may be on its way, and the next page's count-down is what keeps the
  // user from asking again.
  request_ = runOperation(
      "ResetPasswordInBackground", kRetrieveOperationSeconds, "正在处理...",
      [name, target] { return sendReset(name, target); },
      [page, emailPath, name, target](int result) {
        if (auto p = page()) p->resetAnswer(emailPath, name, target, result);
      },
      [page] {
        if (auto p = page()) p->JugeUserTimeOut();
      },
      PendingOperation::OnceSent::awaitAnswer);
}

// Result 0 pushes the second page with the path, name and target, and kAccountNoAnswer gets a grey
// hint. Every other code gets a red hint, which is kSendFailed unless a known code for that path
// matches.
void QVRetrievePassView::resetAnswer(bool emailPath, const std::string& name,
                                     const std::string& target, int result) {
  if (result == 0) {
    labEmaiOrPhone->setHidden(true);
    auto next = std::make_shared<QVRetrievePassNextView>("QVRetrievePassNextView");
    next->setIsPhoneRetrievePass(!emailPath);
    next->SetUsernameAndPhoneOrEmail(name, target);
    if (auto nav = navigationController()) nav->pushViewController(next, true);
    return;
  }
  if (result == kAccountNoAnswer) return showHint(labEmaiOrPhone, kMessageSentUnknown, hintGrey());
  const char* text = kSendFailed;
  // Example: kAccountEmailUnverified on the e-mail path shows the unverified text, while the same
  // code on the mobile path falls back to kSendFailed.
  if (emailPath) {
    switch (result) {
      case kAccountUserUnknown:
        text = "用户名不存在";
        break;
      case kAccountUserEmailMismatch:
        text = "用户名邮箱不匹配";
        break;
      case kAccountEmailUnverified:
        text = "电子邮箱未认证";
        break;
      case kAccountMailUnavailable:
        text = kMailUnavailableText;
        break;
      default:
        break;
    }
  } else if (result == kAccountUserMobileMismatch) {
    text = "用户名手机号不匹配";
  }
  showHint(labEmaiOrPhone, text, hintRed());
}

// Closes the recovery from the first page.
void QVRetrievePassView::BtnGoBackUp() { dismissViewControllerAnimated(true); }

void QVRetrievePassView::backgroundTap() {
  textName->resignFirstResponder();
  textPhoneOrEmail->resignFirstResponder();
}

// On this page, 640 by 1136 screens never lift.
void QVRetrievePassView::slideFrame(bool up) {
  if (isIphone5Screen()) return;
  slideViewFrame(*view(), up, kRetrieveSlideFirstPage, kRetrieveSlideSeconds);
}

// ---- second page

QVRetrievePassNextView::QVRetrievePassNextView(std::string nibName)
    : QVAccountPage(std::move(nibName)) {
  registerNibs();
}

void QVRetrievePassNextView::SetUsernameAndPhoneOrEmail(const std::string& name,
                                                        const std::string& phoneOrEmail) {
  Username = name;
  MyPhoneOrEmail = phoneOrEmail;
}

// Derived from the target on each call, so it agrees with the choice sendReset made for the same
// text.
bool QVRetrievePassNextView::mobilePath() const { return !holdsAt(MyPhoneOrEmail); }

void QVRetrievePassNextView::viewDidLoad() {
  auto& root = *view();
  labPhoneOrEmail = outlet<UILabel>(root, "labPhoneOrEmail");
  labSuccess = outlet<UILabel>(root, "labSuccess");
  labelRemainTime = outlet<UILabel>(root, "labelRemainTime");
  btnDone = outlet<UIButton>(root, "btnDone");
  btnResend = outlet<UIButton>(root, "btnResend");
  btnBack = outlet<UIButton>(root, "btnBack");
  imageSuccessBg = outlet<UIImageView>(root, "imageSuccessBg");
  // The nib's colour is saved before any hint changes it, so a later success can restore it after
  // a red failure.
  successColor_ = labSuccess->textColor();
  moveBoundsUnderStatusBar();
  // Resend stays off until the first count-down ends in RemainTime.
  btnResend->setEnabled(false);
  if (mobilePath()) {
    labSuccess->setText(kSmsSent);
    btnDone->setTitle("下一步", UIControlStateNormal);
  } else {
    labSuccess->setText(kMailSent);
  }
  // The first count-down starts as soon as the view loads, since the first page has already sent
  // the message.
  StartRemainTime();
  if (!isIphone5Screen()) {
    moveUp(btnDone, 50);
    moveUp(imageSuccessBg, 50);
    moveUp(labSuccess, 50);
  }
  auto self = std::static_pointer_cast<QVRetrievePassNextView>(shared_from_this());
  wireAction<QVRetrievePassNextView>(btnDone, self, &QVRetrievePassNextView::ComeBackLoginView);
  wireAction<QVRetrievePassNextView>(btnResend, self, &QVRetrievePassNextView::ResendInfo);
  wireAction<QVRetrievePassNextView>(btnBack, self, &QVRetrievePassNextView::BtnGoBackUp);
}

void QVRetrievePassNextView::viewWillAppear(bool) {
  setTopPage();
  // Sets the mobile title again on each appearance, as viewDidLoad did.
  if (mobilePath()) btnDone->setTitle("下一步", UIControlStateNormal);
}

// Creates the timer and the start time only when they are missing, so a call while a count runs
// neither doubles the timer nor restarts the count.
void QVRetrievePassNextView::StartRemainTime() {
  labPhoneOrEmail->setText(MyPhoneOrEmail);
  if (!my_Timer) {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    my_Timer = NSTimer::scheduledTimerWithTimeInterval(
        1.0,
        [weak] {
          if (auto p = std::static_pointer_cast<QVRetrievePassNextView>(weak.lock()))
            p->RemainTime();
        },
        true);
  }
  if (!m_pStartDate) m_pStartDate = SystemClock::now();
}

void QVRetrievePassNextView::RemainTime() {
  // A tick that arrives after stopCountdown finds no start time and does nothing.
  if (!m_pStartDate) return;
  // With a count of N seconds, the number shown falls from N to 0, and the first tick whose
  // rounded elapsed time passes N ends the count.
  const int t = static_cast<int>(std::lround(SystemClock::now() - *m_pStartDate));
  const int remain = kRetrieveCountdownSeconds - t;
  if (remain >= 0) return showRemainTime(remain);
  // Ending clears both the timer and the start time, so the next StartRemainTime begins a fresh
  // count; only then is resend allowed.
  stopCountdown();
  btnResend->setEnabled(true);
}

void QVRetrievePassNextView::showRemainTime(int remain) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", remain);
  labelRemainTime->setText(text);
}

// Leaves btnResend and labelRemainTime as they are, because callers set those themselves.
void QVRetrievePassNextView::stopCountdown() {
  if (my_Timer) my_Timer->invalidate();
  my_Timer.reset();
  m_pStartDate.reset();
}

// Timer stops from the base class take the same path, so they clear the start time too.
void QVRetrievePassNextView::stopTimers() { stopCountdown(); }

void QVRetrievePassNextView::ResendInfo() {
  // Disabled at once so a second tap cannot send again while this one runs. It comes back on
  // failure, or after the next count-down on success.
  btnResend->setEnabled(false);
  const bool mobile = mobilePath();
  const std::string name = Username, target = MyPhoneOrEmail;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Sent with a 0 time-out, an empty message and no time-out callback, so only the answer is
  // handled.
  runOperation(
      "ResetPasswordInBackground", 0, "", [name, target] { return sendReset(name, target); },
      [weak, mobile](int result) {
        auto p = std::static_pointer_cast<QVRetrievePassNextView>(weak.lock());
        if (!p) return;
        if (result == 0) {
          // A success replaces the text of an earlier failure on either path.
          p->labSuccess->setText(mobile ? kSmsSent : kMailSent);
          p->labSuccess->setTextColor(p->successColor_);
          return p->StartRemainTime();
        }
        p->btnResend->setEnabled(true);
        // An unknown outcome is shown in the success colour rather than red.
        if (result == kAccountNoAnswer)
          return showHint(p->labSuccess, kMessageSentUnknown, p->successColor_);
        // Only the e-mail path has a specific text, for mail service unavailable; every other
        // failure shows kSendFailed.
        const char* text =
            !mobile && result == kAccountMailUnavailable ? kMailUnavailableText : kSendFailed;
        showHint(p->labSuccess, text, hintRed());
      },
      nullptr);
}

void QVRetrievePassNextView::ComeBackLoginView() {
  // On the mobile path the code has come by SMS, so done leads to the third page. The count-down
  // is stopped and resend opened with 0 shown, so going back finds resend available.
  if (mobilePath()) {
    stopCountdown();
    btnResend->setEnabled(true);
    labelRemainTime->setText("0");
    auto next = std::make_shared<QVRetrievePassForIphoneView>("QVRetrievePassForIphoneView");
    next->SetUsernameAndPhoneNumber(Username, MyPhoneOrEmail);
    if (auto nav = navigationController()) nav->pushViewController(next, true);
    return;
  }
  // On the e-mail path, done ends the recovery.
  stopCountdown();
  dismissViewControllerAnimated(true);
}

void QVRetrievePassNextView::BtnGoBackUp() {
  // The timer is stopped before leaving, so its ticks end with this page.
  stopCountdown();
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- third page

QVRetrievePassForIphoneView::QVRetrievePassForIphoneView(std::string nibName)
    : QVAccountPage(std::move(nibName)) {
  registerNibs();
}

void QVRetrievePassForIphoneView::SetUsernameAndPhoneNumber(const std::string& name,
                                                            const std::string& phone) {
  Username = name;
  MyPhoneNo = phone;
}

void QVRetrievePassForIphoneView::viewDidLoad() {
  auto& root = *view();
  textPass = outlet<UITextField>(root, "textPass");
  textPassAgain = outlet<UITextField>(root, "textPassAgain");
  textCode = outlet<UITextField>(root, "textCode");
  passImageView = outlet<UIImageView>(root, "passImageView");
  passagainImageView = outlet<UIImageView>(root, "passagainImageView");
  phoneCodeImage = outlet<UIImageView>(root, "phoneCodeImage");
  labAlert = outlet<UILabel>(root, "labAlert");
  btnDone = outlet<UIButton>(root, "btnDone");
  btnBack = outlet<UIButton>(root, "btnBack");
  moveBoundsUnderStatusBar();
  // Tags start at 1 on this page; setFrameImage treats 3 as the code field and any other tag as a
  // password field.
  becomeDelegateOf(textPass, 1);
  becomeDelegateOf(textPassAgain, 2);
  becomeDelegateOf(textCode, 3);
  if (!isIphone5Screen()) {
    moveUp(btnDone, 50);
    moveUp(labAlert, 50);
  }
  auto self = std::static_pointer_cast<QVRetrievePassForIphoneView>(shared_from_this());
  wireAction<QVRetrievePassForIphoneView>(btnDone, self,
                                          &QVRetrievePassForIphoneView::RetrievePassAction);
  wireAction<QVRetrievePassForIphoneView>(btnBack, self, &QVRetrievePassForIphoneView::GobackTap);
  wireAction<QVRetrievePassForIphoneView>(outlet<UIControl>(root, "backgroundControl"), self,
                                          &QVRetrievePassForIphoneView::backgroundTap);
}

// Tag 3 is the code field with its own pictures; tag 1 is the first password, and any other tag is
// the second.
void QVRetrievePassForIphoneView::setFrameImage(int64_t tag, bool editing) {
  if (tag == 3)
    return phoneCodeImage->setImage(
        UIImage::imageNamed(editing ? "forgot password_verification_press.png"
                                    : "forgot password_verification_nor.png"));
  auto image = UIImage::imageNamed(editing ? "add camera_sn_textfeild_box_press.png"
                                           : "add camera_sn_textfeild_box_nor.png");
  (tag == 1 ? passImageView : passagainImageView)->setImage(image);
}

void QVRetrievePassForIphoneView::textFieldDidBeginEditing(UITextField& field) {
  setFrameImage(field.tag(), true);
  // Only the code field lifts the view, and never on 640 by 1136 screens.
  if (field.tag() == 3 && !isIphone5Screen()) slideFrame(true);
}

void QVRetrievePassForIphoneView::textFieldDidEndEditing(UITextField& field) {
  setFrameImage(field.tag(), false);
  if (field.tag() == 3 && !isIphone5Screen()) slideFrame(false);
}

// Checks run in order, and each writes labAlert and stops: either password empty, password
// length() 2 or less, passwords differ, code empty. Example: "ab" typed twice stops at the length
// check before the code is looked at.
void QVRetrievePassForIphoneView::RetrievePassAction() {
  const std::string pass = textPass->text();
  const std::string code = textCode->text();
  if (pass.empty() || textPassAgain->text().empty()) return labAlert->setText("密码不能为空");
  if (length(pass) <= 2) return labAlert->setText("密码长度不能小于2");
  if (pass != textPassAgain->text()) return labAlert->setText("密码输入不一致");
  if (code.empty()) return labAlert->setText("验证码不能为空");
  // The name and number come from the earlier pages; only the new password and the code are typed
  // here.
  const HostPort hp = splitHostPort(currentServerAddress());
  const std::string name = Username, mobile = MyPhoneNo;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto page = [weak] { return std::static_pointer_cast<QVRetrievePassForIphoneView>(weak.lock()); };
  // A reset sent is waited for past the time-out: the platform may set the
  // new password, and the page must not have said the reset failed.
  runOperation(
      "ResetPasswordForIphoneInBackground", kRetrieveResetSeconds, "正在处理...",
      [hp, name, pass, mobile, code] {
        return sdk().server_reset_password_by_mobile(hp.host, hp.port, name, pass, mobile, code);
      },
      [page](int result) {
        auto p = page();
        if (!p) return;
        // Result 0 clears the alert, posts the success message and closes the recovery. Known
        // failure codes get their own text, and any other code gets the general failure.
        switch (result) {
          case 0:
            p->labAlert->setText("");
            if (auto app = QVAppDelegate::sharedAppDelegate())
              app->ShowPostAlertMessage("修改密码成功");
            return p->dismissViewControllerAnimated(true);
          case kAccountCaptchaWrong:
            return p->labAlert->setText("验证码错误");
          case kAccountPlatformInternal:
            return p->labAlert->setText("服务器内部错误");
          case kAccountNoAnswer:
            return p->labAlert->setText(kPasswordResetUnknown);
          default:
            return p->labAlert->setText("重置密码失败");
        }
      },
      [page] {
        if (auto p = page()) p->labAlert->setText("修改密码超时");
      },
      PendingOperation::OnceSent::awaitAnswer);
}

// Pops back to the second page, whose count-down was stopped when it pushed this one.
void QVRetrievePassForIphoneView::GobackTap() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QVRetrievePassForIphoneView::backgroundTap() {
  textPass->resignFirstResponder();
  textPassAgain->resignFirstResponder();
  textCode->resignFirstResponder();
}

// Callers use this only for the code field, and only on screens other than 640 by 1136.
void QVRetrievePassForIphoneView::slideFrame(bool up) {
  slideViewFrame(*view(), up, kRetrieveSlideCodeField, kRetrieveSlideSeconds);
}
