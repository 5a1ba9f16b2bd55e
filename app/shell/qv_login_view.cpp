/*
 * Runs the sign-in page. It builds its layout from interface builders registered in code, reads
 * remembered accounts and the current account from profile files, and signs in on a background
 * thread. A sign-in runs login, then AuthenticateWithData, GetDeviceList, HandDeviceTree and
 * finally loginSuccess on the main thread. Progress is reported through SetLoadLabelInfo, and a
 * process-wide timer can time the attempt out. The session handle, tree, root, rights and sign-in
 * token are shared between threads under m_, and tree saves are serialized by myLock_. After a
 * sign-in, a repeating timer can re-fetch the tree through updateGroupOrDeviceData. The page also
 * runs the advertisement strip, the help pages, the platform-address form and the keyboard slides.
 */
#include "app/shell/qv_login_view.h"

#include <algorithm>
#include <cstring>
#include <numbers>
#include <utility>

#include "app/shell/pending_operation.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_device_tab_maker.h"
#include "app/shell/qv_drop_down.h"
#include "app/shell/qv_lan_device_page.h"
#include "app/shell/qv_later_pages.h"
#include "app/shell/qv_messages_page.h"
#include "app/shell/qv_register_view.h"
#include "app/shell/qv_retrieve_pass_view.h"
#include "app/shell/qv_setting_controller.h"
#include "app/shell/qv_shop_patrol.h"
#include "app/shell/qv_shop_round_page.h"
#include "app/shell/screen_rules.h"
#include "app/shell/session_call.h"
#include "app/shell/traffic.h"
#include "platform/core/log.h"
#include "platform/core/thread.h"
#include "platform/device/application.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/ui/tab_bar.h"
#include "sdk/interface/account_records.h"

namespace {

// Size of the error-text buffer handed to server_login.
constexpr int kLoginErrorTextSize = 512;
constexpr double kSlideSeconds = 0.3;
constexpr double kHelpFadeSeconds = 2.0;
constexpr int64_t kHelpLastPage = 3;
// The advertisement strip takes a third of the screen height: about 187 points on a 568-high
// screen.
constexpr double kAdvertHeightShare = 0.33;
// Height of the name strip laid over the bottom of the advertisement strip.
constexpr double kAdvertStripHeight = 25;

constexpr const char* kUserFieldImage = "sign in page_textfeild_user name";
constexpr const char* kUserFieldPressedImage = "sign in page_textfeild_user name_press";

// The sign-in time-out is one for the process, and so is the strip's page.
std::shared_ptr<NSTimer>& loginTimer() {
  // Allocated once and never destroyed, so the timer outlives any page; StartLoginOutTimer starts
  // no second timer while one exists.
  static auto* t = new std::shared_ptr<NSTimer>;
  return *t;
}
// Shared by all page instances, so a new page continues the strip from the page the last one
// reached.
int64_t& advertPage() {
  static auto* p = new int64_t(0);
  return *p;
}
// Counts refresh-timer ticks; it is reset whenever a refresh timer starts or ends its run.
int& refreshRuns() {
  static auto* r = new int(0);
  return *r;
}

// Each helper makes a view and gives it the outlet name that viewDidLoad later looks it up by.
std::shared_ptr<UIImageView> imageView(CGRect f, const std::string& image,
                                       const std::string& name) {
  auto v = std::make_shared<UIImageView>(f);
  v->setImage(UIImage::imageNamed(image));
  v->setOutletName(name);
  return v;
}

std::shared_ptr<UIButton> button(CGRect f, const std::string& title, const std::string& name) {
  auto b = std::make_shared<UIButton>(f);
  b->setTitle(title, UIControlStateNormal);
  b->setOutletName(name);
  return b;
}

std::shared_ptr<UILabel> label(CGRect f, const std::string& name) {
  auto l = std::make_shared<UILabel>(f);
  l->setOutletName(name);
  return l;
}

// The interface file: the page's outlets in code. The form, the shade and
// the drop-down's background start outside the page or hidden.
void buildLoginPage(UIViewController&, UIView& root, double height) {
  // height picks the layout: above 500 (the 568-high builder) the form starts at y 242, otherwise
  // at 200. Every control below is placed from top; for example, the sign-in button sits at 242 +
  // 120 = 362.
  const double top = height > 500 ? 242 : 200;
  // Added first, so it lies under every other control, and a tap on empty space reaches
  // backgroundTap.
  auto back = std::make_shared<UIControl>(CGRect{0, 0, 320, height});
  back->setOutletName("backgroundTap");
  root.addSubview(back);

  // No name field is built here: the drop-down that initUserListForDropDown places at the same y
  // supplies it.
  auto user = std::make_shared<UIView>(CGRect{40, top - 2, 240, 36});
  user->setOutletName("userNameView");
  user->addSubview(imageView({0, 0, 240, 36}, kUserFieldImage, "TextUserImageView"));
  root.addSubview(user);
  root.addSubview(imageView({40, top + 40, 240, 36}, kUserFieldImage, "TextPassImageView"));
  auto pass = std::make_shared<UITextField>(CGRect{105, top + 43, 150, 30});
  pass->setOutletName("userPassword");
  pass->setSecureTextEntry(true);
  pass->setPlaceholder("密码");
  root.addSubview(pass);

  auto box = button({40, top + 86, 100, 24}, "记住密码", "checkboxButton");
  box->setImage(UIImage::imageNamed("sign in page_checkbox.png"), UIControlStateNormal);
  box->setImage(UIImage::imageNamed("sign in page_checkbox_selected.png"), UIControlStateSelected);
  root.addSubview(box);
  root.addSubview(button({180, top + 86, 100, 24}, "忘记密码", "btnRetrievePass"));
  root.addSubview(button({40, top + 120, 240, 40}, "登录", "btnLogin"));
  root.addSubview(button({40, top + 170, 110, 32}, "注册", "btnRegister"));
  root.addSubview(button({170, top + 170, 110, 32}, "局域网设备", "btnSetLAN"));

  auto error = label({40, top + 210, 240, 20}, "textLabel");
  error->setTextColor(UIColor::redColor());
  error->setHidden(true);
  root.addSubview(error);

  // Covers the area the open drop-down spans; hidden until the drop-down asks the page to show it.
  auto listBg = imageView({45, top + 30, 230, 110}, "sign in page_list_bg.png", "imageListbg");
  listBg->setHidden(true);
  root.addSubview(listBg);

  // Covers the page while signing in; added by the sign-in.
  auto shade = std::make_shared<UIView>(CGRect{0, 0, 320, height});
  shade->setOutletName("shadeView");
  shade->setBackgroundColor(UIColor::colorWithRed(0, 0, 0, 0.5));
  shade->addSubview(
      imageView({130, height / 2 - 30, 60, 60}, "loading_round.png", "loadRoundImgView"));
  shade->addSubview(label({130, height / 2 + 35, 60, 20}, "loadLabel"));
  shade->addSubview(label({60, height / 2 + 60, 200, 20}, "progressLable"));
  root.addSubview(shade);  // the page takes it out until a sign-in shows it

  // The address form is centred both ways: x 20 + 140 = 160, and y height/2 − 60 with a height of
  // 120.
  auto form = std::make_shared<UIView>(CGRect{20, height / 2 - 60, 280, 120});
  form->setOutletName("platformSetView");
  auto field = std::make_shared<UITextField>(CGRect{20, 20, 240, 30});
  field->setOutletName("textPlatform");
  form->addSubview(field);
  form->addSubview(button({90, 70, 100, 32}, "确定", "btnPlatformOK"));
  root.addSubview(form);  // shown by the address button
}

void registerLoginPages() {
  // call_once registers both builders only the first time, however many pages are constructed.
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib("QVLoginView_iPhone5", [](UIViewController& vc, UIView& root) {
      buildLoginPage(vc, root, 568);
    });
    UIViewController::registerNib("QVLoginView_iPhone4", [](UIViewController& vc, UIView& root) {
      buildLoginPage(vc, root, 480);
    });
  });
}

// The slide for the interface orientation; negated when moving up.
void slideView(UIView& v, double portrait_distance, bool up) {
  // Portrait uses the distance passed in. Upside-down and landscape use fixed distances, and
  // landscape moves along x. Example: portrait with 70 and up gives −70, which raises the view 70
  // points; landscape-left with up gives +320 on x.
  double distance = portrait_distance;
  bool vertical = true;
  switch (UIApplication::sharedApplication().statusBarOrientation()) {
    case UIInterfaceOrientationPortraitUpsideDown:
      distance = -260;
      break;
    case UIInterfaceOrientationLandscapeLeft:
      distance = -320;
      vertical = false;
      break;
    case UIInterfaceOrientationLandscapeRight:
      distance = 320;
      vertical = false;
      break;
    default:
      break;
  }
  const double movement = up ? -distance : distance;
  UIView::beginAnimations("anim");
  // The animation starts from where the view is on screen, so a slide issued during another slide
  // does not jump.
  UIView::setAnimationBeginsFromCurrentState(true);
  UIView::setAnimationDuration(kSlideSeconds);
  CGRect f = v.frame();
  if (vertical)
    f.y += movement;
  else
    f.x += movement;
  v.setFrame(f);
  UIView::commitAnimations();
}

}  // namespace

// One sign-in's time-out state (main thread only), and whether its thread
// may still begin.
struct QVLoginView::attempt_t {
  // Set on the main thread when the timer fires, and read back there by AuthenticateWithData's
  // main-thread step.
  bool timedOut = false;
  // The time-out calls end() on this, after which begin() fails, so a thread that starts after the
  // time-out never signs in.
  WorkStart start{"AuthenticateWithData"};
};

QVLoginView::QVLoginView(std::string nibName)
    : UIViewController(std::move(nibName)), myLock_(std::make_shared<std::mutex>()) {
  // The layout builders are registered before any view load can ask for them.
  registerLoginPages();
}

QVLoginView::~QVLoginView() {
  // Both page timers are stopped. Their handlers hold the page only weakly, so they would not have
  // kept it alive.
  if (timeChange_) timeChange_->invalidate();
  if (refreshlistTimer_) refreshlistTimer_->invalidate();
}

std::shared_ptr<QVLoginView> QVLoginView::self() {
  // Needs the page to be owned by a shared_ptr; every handler built from it holds the page weakly.
  return std::static_pointer_cast<QVLoginView>(shared_from_this());
}

// ---- showing the page

void QVLoginView::viewDidLoad() {
  auto root = view();
  if (isIOS7OrLater()) {
    CGRect b = root->bounds();
    // A bounds origin of −20 draws every subview 20 points lower: a subview at y 0 appears at y
    // 20.
    b.y = -20;
    root->setBounds(b);
  }
  // Outlets are found by name. Any that is missing stays null, and the later uses that check for
  // null skip it.
  textPlatform_ = outlet<UITextField>(*root, "textPlatform");
  userPassword_ = outlet<UITextField>(*root, "userPassword");
  checkboxButton_ = outlet<UIButton>(*root, "checkboxButton");
  btnLogin_ = outlet<UIButton>(*root, "btnLogin");
  btnRegister_ = outlet<UIButton>(*root, "btnRegister");
  btnRetrievePass_ = outlet<UIButton>(*root, "btnRetrievePass");
  btnSetLAN_ = outlet<UIButton>(*root, "btnSetLAN");
  textLabel_ = outlet<UILabel>(*root, "textLabel");
  loadLabel_ = outlet<UILabel>(*root, "loadLabel");
  progressLable_ = outlet<UILabel>(*root, "progressLable");
  shadeView_ = root->viewWithOutlet("shadeView");
  loadRoundImgView_ = outlet<UIImageView>(*root, "loadRoundImgView");
  imageListbg_ = outlet<UIImageView>(*root, "imageListbg");
  TextUserImageView_ = outlet<UIImageView>(*root, "TextUserImageView");
  TextPassImageView_ = outlet<UIImageView>(*root, "TextPassImageView");
  userNameView_ = root->viewWithOutlet("userNameView");
  platformSetView_ = root->viewWithOutlet("platformSetView");
  helpScrView_ = outlet<UIScrollView>(*root, "helpScrView");
  helpPageCtrl_ = outlet<UIPageControl>(*root, "helpPageCtrl");
  // The shade and the form stay off the page until they are needed.
  if (!shadeView_) shadeView_ = std::make_shared<UIView>(root->bounds());
  if (!platformSetView_) platformSetView_ = std::make_shared<UIView>();
  if (!loadLabel_) loadLabel_ = std::make_shared<UILabel>();
  if (!progressLable_) progressLable_ = std::make_shared<UILabel>();
  if (!loadRoundImgView_) loadRoundImgView_ = std::make_shared<UIImageView>();
  // Both leave the view tree here. login adds the shade back, and SetplatformAction adds the form
  // back.
  shadeView_->removeFromSuperview();
  platformSetView_->removeFromSuperview();

  std::weak_ptr<QVLoginView> weak = self();
  // Wires a touch-up action when v is a control; a null view, or one that is not a control, is
  // skipped.
  auto on = [weak](const std::shared_ptr<UIView>& v, void (QVLoginView::*action)(UIControl&)) {
    if (auto c = std::dynamic_pointer_cast<UIControl>(v))
      c->addTarget(
          [weak, action](UIControl& sender) {
            if (auto page = weak.lock()) ((*page).*action)(sender);
          },
          UIControlEventTouchUpInside);
  };
  // login takes a pointer, so it is wired on its own; viewWillAppear calls it with null for an
  // automatic sign-in.
  if (btnLogin_)
    btnLogin_->addTarget(
        [weak](UIControl& sender) {
          if (auto page = weak.lock()) page->login(&sender);
        },
        UIControlEventTouchUpInside);
  on(btnRegister_, &QVLoginView::RegisrerAccount);
  on(btnRetrievePass_, &QVLoginView::RtrievePass);
  on(btnSetLAN_, &QVLoginView::videoByLAN);
  on(checkboxButton_, &QVLoginView::checkboxButton);
  on(root->viewWithOutlet("backgroundTap"), &QVLoginView::backgroundTap);
  on(platformSetView_->viewWithOutlet("btnPlatformOK"), &QVLoginView::SetplatformOK);

  if (textPlatform_) {
    // The tag tells the address field apart in the shared text-field callbacks, which slide the
    // form instead of the page for it.
    textPlatform_->setTag(kPlatformFieldTag);
    textPlatform_->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(self()));
  }
  if (userPassword_)
    userPassword_->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(self()));
  // Order matters: the paths come first because the account list reads the profile file, and the
  // drop-down needs the password field and check box found above.
  initFilePath();
  initUserListForDropDown();
  initPlatformBtn();
  StarLoginScrView();
  if (refreshlistTimer_) refreshlistTimer_->invalidate();
  refreshlistTimer_.reset();
  myLock_ = std::make_shared<std::mutex>();
  // The address button made by initPlatformBtn stays hidden, while the LAN button is shown.
  btnSetPlatform_->setHidden(true);
  if (btnSetLAN_) btnSetLAN_->setHidden(false);
}

void QVLoginView::viewWillAppear(bool) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // Recorded as the top page, which the drop-down's page lookup falls back on.
  app->setMyTopViewController(self());
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
  app->setIsStopRotation(true);
  // The network statistics timer stops here and restarts only after a sign-in succeeds in
  // GetDeviceList.
  app->StopnetstatisticsTimer();

  StartScrollTimer();
  if (refreshlistTimer_) refreshlistTimer_->invalidate();
  refreshlistTimer_.reset();

  // The fields are filled from the current-user file, then the account list is reloaded from the
  // profile file and handed to the drop-down.
  remenberLoginAccount(curUserFilePath_);
  GetLocalUserListInfo();
  if (mQVDropDown_) mQVDropDown_->RefreshUserListInfo(UserListArray_);

  // Back on this page the session ends: the delegate's (a re-login may have
  // replaced the one the page made), with its record and tree, in one step,
  // and a re-login under way is voided. The Logout follows once the calls
  // queued on it (the log-out's own push registration) are done, at the
  // logout deadline at most. The tree goes when no mirrored node points
  // into it any more.
  TreeRef tree;
  {
    // The page's handles are taken and cleared together under m_, so a background fetch never sees
    // half of them.
    std::lock_guard<std::mutex> l(m_);
    tree = std::move(myTree_hd_);
    myTree_hd_.reset();
    root_ = nullptr;
    myserver_id_ = nullptr;
  }
  // endSignIn returns what is left to close, if anything; the close runs on a background thread,
  // so the page does not wait for it.
  if (auto ending = app->endSignIn())
    performSelectorInBackground("QVserverdisconnect",
                                [app, ending] { app->finishSignOut(ending); });
  tree.reset();

  // The flag is cleared before signing in, so the automatic sign-in fires only once.
  if (app->autoLogin()) {
    app->setAutoLogin(false);
    login(nullptr);
  }
  changeHelpPageCtrlImage();
}

void QVLoginView::viewWillDisappear(bool) {
  // The shade is removed as well, so it is not left over the page when the user comes back.
  StopScrollTimer();
  if (shadeView_) shadeView_->removeFromSuperview();
}

// ---- signing in

void QVLoginView::login(UIControl*) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // Ending editing closes the keyboard, and the fields' end-editing callbacks slide the page back.
  if (textName_) textName_->endEditing(true);
  if (userPassword_) userPassword_->endEditing(true);
  // The shade and the spinner go up and the controls are disabled before the fields are checked.
  // showLoginError undoes both, so an empty field shows the error with no shade left behind.
  startAnimation();
  loadLabel_->setText("5%");
  view()->addSubview(shadeView_);
  setControlsEnabled(false);

  const std::string address = app->serverStr();
  const std::string user = textName_ ? textName_->text() : std::string();
  const std::string password = userPassword_ ? userPassword_->text() : std::string();
  // An empty address, user name or password fails here, before the platform is contacted.
  if (address.empty() || user.empty() || password.empty()) {
    showLoginError("用户名或密码错误");
    return;
  }
  SetLoadLabelInfo("10%", "登录平台...");
  // The time-out counts from here, not from the thread's start: that start
  // may wait for the loader, for ever if a load never ends.
  auto attempt = std::make_shared<attempt_t>();
  StartLoginOutTimer(attempt);
  auto page = self();
  // The values are copied into the task, so the thread never reads the text fields.
  performSelectorInBackground("AuthenticateWithData", [page, address, user, password, attempt] {
    page->AuthenticateWithData(address, user, password, attempt);
  });
}

void QVLoginView::AuthenticateWithData(const std::string& address, const std::string& user,
                                       const std::string& password,
                                       const std::shared_ptr<attempt_t>& attempt) {
  // Timed out before this thread began: the page said so; no sign-in.
  if (!attempt->start.begin()) return;
  const auto port = sdkPort();
  if (!port) return;
  // The stored address is split into host and port for the request.
  const HostPort hp = splitHostPort(address);
  LoginRequest req;
  req.host = hp.host;
  req.port = hp.port;
  req.user = user;
  req.password = password;
  req.platType = "ios";
  req.platScreen = isIphone5Screen() ? "iphone5" : "iphone4";
  req.platVersion = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion").asString();
  req.keepTime = kPlatformKeepTime;

  auto page = self();
  // Known to the keeper from here on: the app's end logs out the session
  // obtained, after the call under way on it.
  const auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  SessionKeeper& keeper = app->sessionKeeper();
  // A nonzero token names this attempt to the keeper; 0 means no sign-in may start now.
  const uint64_t underWay = keeper.beginSignIn();
  if (underWay == 0) return;
  char err[kLoginErrorTextSize];
  std::memset(err, 0, sizeof err);
  void* server = nullptr;
  const int rc = port->server_login(req, &server, err, sizeof err);
  // mine says whether the keeper took this answer for this token. Only then may the page keep or
  // drop the session it carries.
  const bool mine = keeper.signInAnswered(underWay, server);

  // Whether the time-out came first is decided on the main thread, where
  // it fires.
  bool timedOut = false;
  // true makes the call wait, so timedOut can be captured by reference: it is written before the
  // call returns.
  performSelectorOnMainThread(
      [page, attempt, &timedOut] {
        timedOut = attempt->timedOut;
        page->StopLoginOutTimer(attempt);
      },
      true);

  if (rc != 0) {
    // A refusal that still hands out a session (14, a refused retry) must
    // not leave it open behind the user's back.
    if (mine) keeper.dropSignIn(underWay);
    NSLog("platform sign-in failed: %d", rc);
    // The error is shown only when the timer has not already shown one.
    if (!timedOut) performSelectorOnMainThread([page] { page->showLoginError("登陆失败"); }, true);
    return;
  }
  if (timedOut) {
    // The user was told the sign-in failed: a late success is ended.
    if (mine) keeper.dropSignIn(underWay);
    return;
  }
  // The keeper gave this answer to no one here, so the page neither keeps the session nor reports
  // anything.
  if (!mine) return;
  {
    // The session, token and address are stored together for GetDeviceList and HandDeviceTree to
    // read.
    std::lock_guard<std::mutex> l(m_);
    myserver_id_ = server;
    signInUnderWay_ = underWay;
    address_ = address;
  }
  SetLoadLabelInfo("30%", "获取设备列表...");
  GetDeviceList(user, password);
}

void QVLoginView::StartLoginOutTimer(const std::shared_ptr<attempt_t>& attempt) {
  // While a timer exists no new one starts, so the running timer stays tied to the attempt that
  // started it.
  if (loginTimer()) return;
  std::weak_ptr<QVLoginView> weak = self();
  loginTimer() = NSTimer::scheduledTimerWithTimeInterval(
      kLoginTimeoutSeconds,
      [weak, attempt] {
        if (auto page = weak.lock()) page->ShowAlertLoginFail(attempt);
      },
      false);
}

void QVLoginView::StopLoginOutTimer(const std::shared_ptr<attempt_t>& attempt) {
  // Only this sign-in's own timer: a late answer leaves a newer one alone.
  if (attempt->timedOut || !loginTimer()) return;
  loginTimer()->invalidate();
  loginTimer().reset();
}

void QVLoginView::ShowAlertLoginFail(const std::shared_ptr<attempt_t>& attempt) {
  // Marks the attempt, stops a thread that has not begun, clears the timer and shows the error.
  // AuthenticateWithData reads timedOut so it can drop a success that arrives late.
  attempt->timedOut = true;
  attempt->start.end();
  if (loginTimer()) loginTimer()->invalidate();
  loginTimer().reset();
  showLoginError("登录失败");
}

void QVLoginView::showLoginError(const std::string& text) {
  // Lifts the shade, enables the controls again and shows the text in the red label.
  shadeView_->removeFromSuperview();
  setControlsEnabled(true);
  if (textLabel_) {
    textLabel_->setText(text);
    textLabel_->setHidden(false);
  }
}

void QVLoginView::setControlsEnabled(bool enabled) {
  if (textName_) textName_->setEnabled(enabled);
  if (userPassword_) userPassword_->setEnabled(enabled);
  if (btnLogin_) btnLogin_->setEnabled(enabled);
}

void QVLoginView::SetLoadLabelInfo(const std::string& percent, const std::string& info) {
  // Can be called from any thread: the update is posted to the main thread and waited for, and it
  // is skipped if the page is gone.
  std::weak_ptr<QVLoginView> weak = self();
  performSelectorOnMainThread(
      [weak, percent, info] {
        if (auto page = weak.lock()) page->setLabelInfo(percent, info);
      },
      true);
}

void QVLoginView::setLabelInfo(const std::string& percent, const std::string& info) {
  // A progress step hides any earlier error text.
  if (textLabel_) textLabel_->setHidden(true);
  loadLabel_->setText(percent);
  progressLable_->setText(info);
}

void QVLoginView::startAnimation() {
  auto a = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
  // One full turn (2π) every 1.5 s, cumulative so the turns add up, repeated 1000 times: about 25
  // minutes of spinning.
  a.toValue = 2 * std::numbers::pi;
  a.duration = 1.5;
  a.cumulative = true;
  a.repeatCount = 1000;
  loadRoundImgView_->layer().addAnimation(a, "rotationAnimation");
}

void QVLoginView::StartAnimationInterface() {
  // Posted to the main thread without waiting.
  std::weak_ptr<QVLoginView> weak = self();
  performSelectorOnMainThread(
      [weak] {
        if (auto page = weak.lock()) page->startAnimation();
      },
      false);
}

// ---- the device list

void QVLoginView::GetDeviceList(const std::string& user, const std::string& password) {
  const auto port = sdkPort();
  if (!port) return;
  SdkPort& p = *port;
  {
    std::lock_guard<std::mutex> l(m_);
    actorPower_ = 0;  // rights never carry over from another account
  }
  // Each platform call goes through onSignInSession with the current sign-in token. A failed group
  // list ends the attempt with an error.
  if (onSignInSession([&p](void* s) { return p.server_get_group_list(s); }) != 0) {
    endFetchEarly();
    return;
  }
  long server_time = 0;
  onSignInSession(
      [&p, &server_time](void* s) { return p.server_get_server_time(s, &server_time); });
  SetLoadLabelInfo("60%", "获取用户信息...");
  _USER_INFO* info = nullptr;
  // A failed user-info call leaves info null. That skips the transfer-service step and passes null
  // on to HandDeviceTree.
  if (onSignInSession([&p, &info](void* s) { return p.server_get_user_info(s, &info); }) != 0)
    info = nullptr;
  SetLoadLabelInfo("70%", "获取连接信息...");
  // The label moves to 80% only when the account uses the transfer service and the call succeeds;
  // otherwise it stays at 70%.
  if (info && info->UseTransferService != 0 &&
      onSignInSession([&p](void* s) { return p.server_get_transfer_service_info(s); }) == 0)
    SetLoadLabelInfo("80%", "获取设备树...");

  void* tree = nullptr;
  const int trc = onSignInSession([&p, &tree](void* s) { return p.server_get_tree(s, &tree); });
  // The raw tree handle is wrapped at once; on a failed fetch the wrapper is dropped in the else
  // branch.
  TreeRef ref = tree ? std::make_shared<SdkTree>(port, tree) : nullptr;
  if (trc == 0 && ref) {
    int count = 0;
    p.tree_get_all_device_count(tree, &count);
    int64_t power = 0;
    // Uses the rights of the first device whose read succeeds. Example: device 0 fails after
    // writing all ones and device 1 reads 5, so power is 5. If every read fails, power keeps what
    // the last failed read wrote, or 0 if none wrote anything.
    for (int i = 0; i < count; ++i) {
      void* node = nullptr;
      if (p.tree_get_all_device_at(tree, i, &node) != 0 || !node) continue;
      // The SDK writes all ones for a device without rights before it fails.
      uint64_t value = static_cast<uint64_t>(power);
      const int prc = p.node_get_power_value(node, &value);
      power = static_cast<int64_t>(value);
      if (prc == 0) break;
    }
    // The rights and the tree are published together under m_.
    std::lock_guard<std::mutex> l(m_);
    actorPower_ = power;
    myTree_hd_ = ref;
  } else {
    ref.reset();
  }
  // HandDeviceTree reports its own failures; only success starts the network statistics timer.
  if (!HandDeviceTree(info, user, password)) return;
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->StartnetstatisticsTimer();
}

bool QVLoginView::HandDeviceTree(_USER_INFO* info, const std::string& user,
                                 const std::string& password) {
  TreeRef tree;
  void* server = nullptr;
  uint64_t underWay = 0;
  std::string address;
  {
    // A snapshot is taken under m_, so the rest of the method works on consistent values without
    // holding the lock.
    std::lock_guard<std::mutex> l(m_);
    tree = myTree_hd_;
    server = myserver_id_;
    underWay = signInUnderWay_;
    address = address_;
  }
  // With no tree, or no sorted root below, the attempt ends through endFetchEarly.
  if (!tree) {
    endFetchEarly();
    return false;
  }
  SetLoadLabelInfo("95%", "设备树排序...");
  void* root = tree->sortedRoot();
  if (!root) {
    endFetchEarly();
    return false;
  }
  {
    std::lock_guard<std::mutex> l(m_);
    root_ = root;
  }
  // signIn hands the session, account, user info, tree and token to the delegate; if it refuses,
  // this method returns false with no message of its own.
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return false;
  // From here on the app counts as signed in, as this account; after the
  // app's end the end logs the session out.
  if (!app->signIn(server, SessionAccount{address, user, password}, info, tree, underWay))
    return false;

  auto page = self();
  bool remember = false;
  AccountMap known;
  // Waits (true), so the values captured by reference are filled before use. The remember flag and
  // the delegate's account map are read on the main thread, where the check box changes.
  performSelectorOnMainThread(
      [&] {
        page->setLabelInfo("100%", "");
        page->setControlsEnabled(true);
        remember = page->checkboxSelected_;
        known = app->DicUserProfile();
      },
      true);
  {
    // myLock_ keeps this tree save from overlapping one made by updateGroupOrDeviceData.
    std::lock_guard<std::mutex> l(*myLock_);
    app->SaveAllGroupOrDevice(tree, root);
    app->myexpandViewArrayEx(tree, root);
  }
  // The rights that shape the tabs are asked of the platform here, off the
  // main thread, which never waits for the platform.
  auto& patrol = QVShopPatrol::sharedShopPatrol();
  const bool pedestrianCounting = patrol.isPowerOfPedestrianCounting();
  const bool shopRound = patrol.checkForShopRound();
  // The profile files are written before the tabs show: this thread waits
  // for their writers, the main thread waits for neither. The app's copy of
  // the accounts is set by the writer, from its last write.
  StoreUserInfo(user, password, remember, known);
  // The notification file is changed and waited for here, off the main thread.
  const NotificationEntry note = writeNotificationEntry(user);
  // On the main thread the delegate takes the notification entry first, and then the tabs are
  // built and pushed.
  performSelectorOnMainThread(
      [page, note, shopRound, pedestrianCounting] {
        page->takeNotificationEntry(note);
        page->loginSuccess(shopRound, pedestrianCounting);
      },
      true);
  return true;
}

void QVLoginView::endFetchEarly() {
  // The failure shows first. Then the page's session fields are cleared under m_, and the keeper
  // drops the attempt's session. std::exchange zeroes the token, so a second call drops nothing.
  auto page = self();
  performSelectorOnMainThread([page] { page->showLoginError("登陆失败"); }, true);
  uint64_t underWay = 0;
  TreeRef tree;
  {
    std::lock_guard<std::mutex> l(m_);
    underWay = std::exchange(signInUnderWay_, 0);
    myserver_id_ = nullptr;
    tree = std::move(myTree_hd_);
    myTree_hd_.reset();
    root_ = nullptr;
  }
  tree.reset();
  if (auto app = QVAppDelegate::sharedAppDelegate(); app && underWay)
    app->sessionKeeper().dropSignIn(underWay);
}

int QVLoginView::onSignInSession(const std::function<int(void*)>& call) {
  // Without a delegate the result is kNoSessionResult. Otherwise the keeper runs call against the
  // token read under m_ at the time of the call.
  auto app = QVAppDelegate::sharedAppDelegate();
  uint64_t underWay = 0;
  {
    std::lock_guard<std::mutex> l(m_);
    underWay = signInUnderWay_;
  }
  return app ? app->sessionKeeper().callOnSignIn(underWay, call) : kNoSessionResult;
}

void QVLoginView::loginSuccess(bool shopRound, bool pedestrianCounting) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // The rights read under m_ shape every tab below.
  const int64_t actor = actorPower();

  auto devices = makeDeviceTab(actor, app->expandViewArray());
  auto messages = makeMessagesPage(actor);
  auto round = makeShopRoundPage();
  auto more = std::make_shared<QVSettingController>("QVSettingController");
  more->setDeviceActor(actor);
  more->setPowerOfPedestrianCounting(pedestrianCounting);

  // Tab tags follow the item, not the position: the patrol tab keeps 103 even though it sits
  // before More's 102.
  devices->setTabBarItem(
      std::make_shared<UITabBarItem>("设备", UIImage::imageNamed("list_icon_list.png"), 100));
  messages->setTabBarItem(
      std::make_shared<UITabBarItem>("信息", UIImage::imageNamed("list_icon_message.png"), 101));
  round->setTabBarItem(std::make_shared<UITabBarItem>(
      "巡店", UIImage::imageNamed("home_tabbar_icon_patrol_nor.png"), 103));
  more->setTabBarItem(
      std::make_shared<UITabBarItem>("更多", UIImage::imageNamed("list_icon_more.png"), 102));

  std::vector<std::shared_ptr<UIViewController>> pages{devices, messages};
  // The patrol tab appears only when the shop-round check passed.
  if (shopRound) pages.push_back(round);
  pages.push_back(more);
  {
    std::lock_guard<std::mutex> l(m_);
    // The device tab is kept so that a refresh can update it later.
    deviceTab_ = devices;
  }
  auto tabs = std::make_shared<UITabBarController>();
  tabs->setViewControllers(std::move(pages));
  // The tabs are pushed onto the delegate's login navigation controller.
  if (auto nav = app->navigationControllerLogin()) nav->pushViewController(tabs, true);
}

int64_t QVLoginView::actorPower() const {
  std::lock_guard<std::mutex> l(m_);
  return actorPower_;
}

void* QVLoginView::myserver_id() const {
  std::lock_guard<std::mutex> l(m_);
  return myserver_id_;
}

TreeRef QVLoginView::myTree_hd() const {
  std::lock_guard<std::mutex> l(m_);
  return myTree_hd_;
}

// ---- the refresh

void QVLoginView::updateGroupOrDeviceData() {
  const auto port = sdkPort();
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!port || !app) return;
  SdkPort& p = *port;
  // One refresh at a time, and none while HandDeviceTree is saving its tree.
  std::lock_guard<std::mutex> serial(*myLock_);
  // The sign-in generation is read first; the tree found below is set on the keeper only for this
  // generation.
  const uint64_t signIn = app->signInGeneration();
  // The delegate's session, not this page's: a re-login (pull-to-refresh,
  // unbinding, the add pages) ends the session the page opened and hands
  // the delegate a new one with its own tree. One under way is waited for.
  if (!app->Getmyserverid()) return;
  // The group list result is not checked; the tree is fetched either way.
  callOnSession([&p](void* server) { return p.server_get_group_list(server); });
  // The group fetch refreshed the session's tree; handles already taken
  // keep showing the tree as it was, so the mirror and every page keep
  // their nodes readable until they let the old handle go. A fresh handle
  // shows what was added. Without one the tree in hand is mirrored as it
  // stands.
  TreeRef tree;
  void* root = nullptr;
  void* fresh = nullptr;
  // If the call runs again, the handle from the earlier run is released first, so only the last
  // handle is kept.
  const int trc = callOnSession([&p, &fresh](void* server) {
    if (fresh) p.tree_release(fresh);
    fresh = nullptr;
    return p.server_get_tree(server, &fresh);
  });
  if (trc == 0 && fresh) {
    tree = std::make_shared<SdkTree>(port, fresh);
  } else {
    // A failed fetch releases any handle it got and falls back on the delegate's current tree.
    if (fresh) p.tree_release(fresh);
    tree = app->treeRef();
  }
  // With no tree or no sorted root, nothing changes.
  if (!tree || !(root = tree->sortedRoot())) return;
  app->SaveAllGroupOrDevice(tree, root);
  app->myexpandViewArrayEx(tree, root);
  TreeRef old;
  std::shared_ptr<QVDeviceListPage> tab;
  {
    std::lock_guard<std::mutex> l(m_);
    old = std::move(myTree_hd_);
    myTree_hd_ = tree;
    root_ = root;
    // The tab is taken under the same lock that swaps the tree.
    tab = std::dynamic_pointer_cast<QVDeviceListPage>(deviceTab_.lock());
  }
  // Only while the sign-in it was fetched for is the app's.
  if (tree != app->treeRef()) app->sessionKeeper().setTree(tree, signIn);
  old.reset();  // freed once no mirrored node points into it
  // The tab shows what the mirror now holds (a device just added) without
  // waiting for a pull. The page goes on the main thread.
  if (tab) {
    // The tab refreshes its display array here on the background thread.
    tab->RefreshExpandDisplayArray();
    performSelectorOnMainThread([tab = std::move(tab)] {}, false);
  }
}

void QVLoginView::refreshlistTimerInterface() {
  // Posted to the main thread without waiting.
  std::weak_ptr<QVLoginView> weak = self();
  performSelectorOnMainThread(
      [weak] {
        if (auto page = weak.lock()) page->startrefreshlistTimer();
      },
      false);
}

void QVLoginView::startrefreshlistTimer() {
  // A timer that is still running is left alone; a new one starts with the run count at 0.
  if (refreshlistTimer_ && refreshlistTimer_->isValid()) return;
  refreshRuns() = 0;
  std::weak_ptr<QVLoginView> weak = self();
  refreshlistTimer_ = NSTimer::scheduledTimerWithTimeInterval(
      kRefreshListSeconds,
      [weak] {
        if (auto page = weak.lock()) page->refreshlistinterface();
      },
      true);
}

void QVLoginView::refreshlistinterface() {
  // Each tick starts one background refresh until kRefreshListRuns ticks have fired, and the next
  // tick stops the timer. With 3 runs, ticks 1–3 refresh at counts 0–2, and tick 4 finds 3, resets
  // the count to 0 and stops; the increment then leaves 1 until the next start resets it.
  if (refreshRuns() < kRefreshListRuns) {
    auto page = self();
    performSelectorInBackground("updateGroupOrDeviceData",
                                [page] { page->updateGroupOrDeviceData(); });
  } else {
    refreshRuns() = 0;
    if (refreshlistTimer_) refreshlistTimer_->invalidate();
    refreshlistTimer_.reset();
  }
  ++refreshRuns();
}

// ---- remembered accounts

void QVLoginView::initFilePath() {
  // Without a delegate the paths stay as they were.
  if (auto app = QVAppDelegate::sharedAppDelegate()) {
    curUserFilePath_ = app->curUserFilePath();
    userProfilePath_ = app->userProfileFilePath();
    notificationPath_ = app->notificationFilePath();
  }
}

void QVLoginView::GetLocalUserListInfo() {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // The list is rebuilt from scratch on each call.
  UserListArray_.clear();
  auto profiles = app->DicUserProfile();
  // A file that cannot be read stays as it is: the page goes on with the
  // accounts it knows of. The list shows the file as last written; a change
  // still queued sets the app's copy once it is.
  auto stored = loadUserProfileFile(userProfilePath_);
  // A file that was read replaces the delegate's map. A missing file is created from the
  // delegate's map. Any other state keeps the delegate's map.
  if (stored.state == StoreState::Read)
    profiles = std::move(stored.value);
  else if (stored.state == StoreState::Missing)
    changeUserProfileFile(userProfilePath_, {nullptr, profiles, {}});
  changeNotificationFile(notificationPath_, {nullptr, NotificationMap{}, {}});
  for (auto& [name, entry] : profiles) UserListArray_.push_back(entry);
  // Newest sign-in first; stable_sort keeps the map's order among equal times.
  std::stable_sort(UserListArray_.begin(), UserListArray_.end(), [](auto& a, auto& b) {
    return a.signedIn.timeIntervalSince1970() > b.signedIn.timeIntervalSince1970();
  });
  // Accounts past kRememberedAccounts leave the list and the map, and the writer is told to erase
  // the same names. With a limit of 5 and 7 accounts, the two oldest are removed one by one from
  // index 5.
  if (UserListArray_.size() > kRememberedAccounts) {
    std::vector<std::string> dropped;
    while (UserListArray_.size() > kRememberedAccounts) {
      dropped.push_back(UserListArray_[kRememberedAccounts].user);
      profiles.erase(dropped.back());
      UserListArray_.erase(UserListArray_.begin() + kRememberedAccounts);
    }
    changeUserProfileFile(userProfilePath_,
                          {[dropped](AccountMap& m) {
                             for (auto& user : dropped) m.erase(user);
                           },
                           profiles, rememberedAccountsSetter()});
  }
  // The delegate gets the trimmed map at once.
  app->setDicUserProfile(std::move(profiles));
}

void QVLoginView::initUserListForDropDown() {
  GetLocalUserListInfo();
  // Same y as the form's top in buildLoginPage; 135 is the drop-down's open height.
  const double y = isIphone5Screen() ? 242 : 200;
  mQVDropDown_ = QVDropDown::initWithFrame({50, y, 220, 135}, userPassword_, checkboxButton_);
  mQVDropDown_->setOutletName("mQVDropDown");
  mQVDropDown_->RefreshUserListInfo(UserListArray_);
  // The page has no name field of its own: it uses the drop-down's field.
  textName_ = mQVDropDown_->textName();
  view()->addSubview(mQVDropDown_);
}

void QVLoginView::remenberLoginAccount(const std::string& path) {
  // The remember flag is cleared first, so it ends up off when there is no current account.
  checkboxSelected_ = false;
  // Read as the file's writer will leave it: a write may still be queued.
  auto current = readCurUserFile(path);
  if (!current) return;
  if (textName_) textName_->setText(current->user);
  if (userPassword_) userPassword_->setText(current->password);
  checkboxSelected_ = current->remember;
  if (checkboxButton_) checkboxButton_->setSelected(current->remember);
}

void QVLoginView::StoreUserInfo(const std::string& user, const std::string& password,
                                bool remember, const AccountMap& known) {
  // The local wall-clock time, kept as a date value.
  const NSDate now = NSDate::date();
  StoredAccount entry;
  entry.user = user;
  // The password is stored only when remember is on.
  entry.password = remember ? password : std::string();
  entry.remember = remember;
  // The zone's offset is added, so a device at UTC+8 stores the moment plus 28800 seconds.
  entry.signedIn = now.dateByAddingTimeInterval(NSTimeZone::systemTimeZone().secondsFromGMT());
  // The writer applies the entry after every change handed over before, and
  // the app's copy is set from the write that comes last.
  changeUserProfileFile(userProfilePath_,
                        {[user, entry](AccountMap& m) { m[user] = entry; }, known,
                         rememberedAccountsSetter()})
      .wait();
  // The current-user file is written only after the profile write has been waited for.
  writeCurUserFile(curUserFilePath_, entry);
}

namespace {
// The entry of a sign-in: the stored choices kept, signed in.
void signInEntry(NotificationMap& m, const std::string& user) {
  // Marks the user signed in with "1". Push and sound choices are carried over only from an
  // existing entry with a non-empty user; otherwise they stay at their defaults.
  NotificationEntry entry;
  entry.user = user;
  entry.signedIn = "1";
  auto it = m.find(user);
  if (it != m.end() && !it->second.user.empty()) {
    entry.pushes = it->second.pushes;
    entry.sound = it->second.sound;
  }
  m[user] = entry;
}
}  // namespace

NotificationEntry QVLoginView::writeNotificationEntry(const std::string& user) {
  // Written only over a file that was read: no fallback.
  auto stored = changeNotificationFile(
                    notificationPath_,
                    {[user](NotificationMap& m) { signInEntry(m, user); }, std::nullopt, {}})
                    .wait();
  // A file that could not be read gives the defaults.
  if (!stored.value.count(user)) signInEntry(stored.value, user);
  // The entry exists by now, since the line above adds it when the write did not.
  return stored.value.at(user);
}

void QVLoginView::takeNotificationEntry(const NotificationEntry& entry) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // The delegate takes the entry now; the upload is posted without waiting.
  app->setArrayNotiProfile(entry);
  // The gateway hears of the sign-in once the sign-in's own work is done.
  std::weak_ptr<QVAppDelegate> weak = app;
  performSelectorOnMainThread(
      [weak] {
        if (auto a = weak.lock()) a->uploadNotificationInfo();
      },
      false);
}

void QVLoginView::storeNotificationInfo(const std::string& user) {
  // Like writeNotificationEntry, but without waiting: the entry reaches the delegate through the
  // writer's callback, and not at all if the page is gone by then.
  std::weak_ptr<QVLoginView> weak = self();
  changeNotificationFile(notificationPath_,
                         {[user](NotificationMap& m) { signInEntry(m, user); }, std::nullopt,
                          [weak, user](const NotificationMap& m) {
                            auto page = weak.lock();
                            if (!page) return;
                            NotificationMap entries = m;
                            if (!entries.count(user)) signInEntry(entries, user);
                            page->takeNotificationEntry(entries.at(user));
                          }});
}

// ---- actions

void QVLoginView::RegisrerAccount(UIControl&) {
  // Registration and password recovery each open modally inside their own navigation controller.
  auto page = std::make_shared<QVRegisterView>("QVRegisterView_iPhone");
  page->setTitle("注册用户");
  presentViewController(UINavigationController::initWithRootViewController(page), true);
}

void QVLoginView::RtrievePass(UIControl&) {
  auto page = std::make_shared<QVRetrievePassView>("QVRetrievePassView");
  presentViewController(UINavigationController::initWithRootViewController(page), true);
}

void QVLoginView::videoByLAN(UIControl&) {
  // The LAN page is pushed onto this page's navigation controller.
  if (auto nav = navigationController()) nav->pushViewController(makeLanDevicePage(), true);
}

void QVLoginView::initPlatformBtn() {
  // A small button near the top right, created hidden; viewDidLoad keeps it hidden.
  btnSetPlatform_ = button({250, 30, 61, 17}, "输入平台地址", "btnSetPlatform");
  btnSetPlatform_->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
  btnSetPlatform_->setImage(UIImage::imageNamed("setnet_button.png"), UIControlStateNormal);
  std::weak_ptr<QVLoginView> weak = self();
  btnSetPlatform_->addTarget(
      [weak](UIControl& sender) {
        if (auto page = weak.lock()) page->SetplatformAction(sender);
      },
      UIControlEventTouchUpInside);
  btnSetPlatform_->setHidden(true);
  view()->addSubview(btnSetPlatform_);
}

void QVLoginView::SetplatformAction(UIControl&) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app || !textPlatform_) return;
  // The form opens filled with the current server address.
  textPlatform_->setText(app->serverStr());
  view()->addSubview(platformSetView_);
}

void QVLoginView::SetplatformOK(UIControl&) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app || !textPlatform_) return;
  // An empty field falls back on the OEM service address.
  if (textPlatform_->text().empty()) textPlatform_->setText(app->infoManager()->oemServiceUrl());
  const std::string address = textPlatform_->text();
  // The address goes to index 1 in a longer list, but a list of 0 or 1 entries appends it, so an
  // empty list gets it at index 0.
  auto change = [address](AddressList& list) {
    if (list.size() < 2)
      list.push_back(address);
    else
      list[1] = address;
  };
  // The app's copy now, and from the file once the writer has written it.
  AddressList local = app->localSettingArray();
  std::weak_ptr<QVAppDelegate> weak = app;
  changeSettingFile(app->LocalSettingFilePath(),
                    {change, local, [weak](const AddressList& list) {
                       if (auto a = weak.lock()) a->setLocalSettingArray(list);
                     }});
  // The same edit is applied to the delegate's copy at once; the writer's callback sets it again
  // from the file.
  change(local);
  app->setLocalSettingArray(std::move(local));
  app->setServerStr(address);
  platformSetView_->removeFromSuperview();
}

void QVLoginView::checkboxButton(UIControl&) {
  // Flips the page's flag and the button together.
  checkboxSelected_ = !checkboxSelected_;
  if (checkboxButton_) checkboxButton_->setSelected(checkboxSelected_);
}

// Sets only the flag; the drop-down has already set the button.
void QVLoginView::SetCheckboxSelected(bool selected) { checkboxSelected_ = selected; }

void QVLoginView::backgroundTap(UIControl&) {
  if (textPlatform_) textPlatform_->endEditing(true);
  if (textName_) textName_->endEditing(true);
  if (userPassword_) userPassword_->endEditing(true);
  // A tap on empty space ends all editing and closes an open list.
  if (mQVDropDown_ && mQVDropDown_->showList()) mQVDropDown_->HideDropdown();
}

void QVLoginView::SetImageListBgHide(bool hide) {
  if (imageListbg_) imageListbg_->setHidden(hide);
}

void QVLoginView::SetPasswordImageView(bool editing) {
  // Switches the user field's background between its pressed and normal images.
  if (TextUserImageView_)
    TextUserImageView_->setImage(
        UIImage::imageNamed(editing ? kUserFieldPressedImage : kUserFieldImage));
}

// ---- keyboard

void QVLoginView::textFieldDidBeginEditing(UITextField& field) {
  // The address field slides the form; every other field changes the password field's background
  // and slides the page by 70.
  if (field.tag() == kPlatformFieldTag) {
    slideFrameForPlatformView(true);
    return;
  }
  if (TextPassImageView_) TextPassImageView_->setImage(UIImage::imageNamed(kUserFieldPressedImage));
  slideFrame(true);
}

void QVLoginView::textFieldDidEndEditing(UITextField& field) {
  if (field.tag() == kPlatformFieldTag) {
    slideFrameForPlatformView(false);
    return;
  }
  if (TextPassImageView_) TextPassImageView_->setImage(UIImage::imageNamed(kUserFieldImage));
  slideFrame(false);
}

bool QVLoginView::textFieldShouldReturn(UITextField& field) {
  field.resignFirstResponder();
  return true;
}

void QVLoginView::slideFrame(bool up) { slideView(*view(), 70, up); }

void QVLoginView::slideFrameForPlatformView(bool up) { slideView(*platformSetView_, 230, up); }

// ---- advertisement strip and help

void QVLoginView::StarLoginScrView() {
  // The strip is as wide as the view, but each of its pages is a screen width wide.
  const double width = view()->frame().width;
  const double screen_width = UIScreen::mainScreen().bounds().width;
  const double height = UIScreen::mainScreen().bounds().height * kAdvertHeightShare;
  LoginScrView_ = std::make_shared<UIScrollView>(CGRect{0, 0, width, height});
  LoginScrView_->setOutletName("LoginScrView");
  LoginScrView_->setTag(kAdvertScrollTag);
  LoginScrView_->setPagingEnabled(true);
  LoginScrView_->setBounces(true);
  LoginScrView_->setShowsHorizontalScrollIndicator(false);
  LoginScrView_->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(self()));
  // The content spans kAdvertPages screen widths.
  LoginScrView_->setContentSize({screen_width * kAdvertPages, height});
  for (int64_t i = 0; i < kAdvertPages; ++i)
    LoginScrView_->addSubview(
        imageView({screen_width * static_cast<double>(i), 0, screen_width, height},
                  "login_ad_pic_" + std::to_string(i + 1) + ".png", ""));
  view()->addSubview(LoginScrView_);
  // The name strip covers the bottom 25 points of the advertisement strip.
  view()->addSubview(imageView({0, height - kAdvertStripHeight, width, kAdvertStripHeight},
                               "sign in page_tab_name.png", ""));
  // The page dots sit in the right 50 points of the name strip.
  pageCtrl_ = std::make_shared<UIPageControl>(
      CGRect{width - 50, height - kAdvertStripHeight, 50, kAdvertStripHeight});
  pageCtrl_->setOutletName("pageCtrl");
  pageCtrl_->setNumberOfPages(kAdvertPages);
  pageCtrl_->setCurrentPage(0);
  std::weak_ptr<QVLoginView> weak = self();
  pageCtrl_->addTarget(
      [weak](UIControl& sender) {
        if (auto page = weak.lock()) page->pageTurn(sender);
      },
      UIControlEventValueChanged);
  view()->addSubview(pageCtrl_);
}

void QVLoginView::pageTurn(UIControl&) {
  const double width = LoginScrView_->frame().width;
  // Scrolls to page × width: page 2 at a width of 320 goes to offset 640.
  LoginScrView_->setContentOffset({width * static_cast<double>(pageCtrl_->currentPage()), 0}, true);
}

void QVLoginView::StartScrollTimer() {
  std::weak_ptr<QVLoginView> weak = self();
  // Waits (true), so the timer exists when viewWillAppear goes on.
  performSelectorOnMainThread(
      [weak] {
        if (auto page = weak.lock()) page->StartScrollTimerOnMainThread();
      },
      true);
}

void QVLoginView::StartScrollTimerOnMainThread() {
  StopScrollTimer();  // one strip timer, however often the page shows
  std::weak_ptr<QVLoginView> weak = self();
  timeChange_ = NSTimer::scheduledTimerWithTimeInterval(
      kAdvertPageSeconds,
      [weak] {
        if (auto page = weak.lock()) page->scrollTimer();
      },
      true);
}

void QVLoginView::StopScrollTimer() {
  if (timeChange_) timeChange_->invalidate();
  timeChange_.reset();
}

void QVLoginView::scrollTimer() {
  // Wraps to the first page: with 3 pages, page 2 is followed by page 0.
  advertPage() = (advertPage() + 1) % kAdvertPages;
  pageCtrl_->setCurrentPage(advertPage());
  LoginScrView_->setContentOffset(
      {LoginScrView_->frame().width * static_cast<double>(advertPage()), 0}, true);
}

int64_t QVLoginView::advertPageIndex() { return advertPage(); }

void QVLoginView::scrollViewDidEndDecelerating(UIScrollView& scroll) {
  const double width = scroll.frame().width;
  // A zero width would divide by zero, so the method stops.
  if (width <= 0) return;
  // Truncates toward the page scrolled to: an offset of 650 at width 320 gives page 2.
  const auto page = static_cast<int64_t>(scroll.contentOffset().x / width);
  if (&scroll == LoginScrView_.get()) {
    pageCtrl_->setCurrentPage(page);
    return;
  }
  if (&scroll != helpScrView_.get() || !helpPageCtrl_) return;
  helpPageCtrl_->setCurrentPage(page);
  changeHelpPageCtrlImage();
  // Only the last help page, index 3, goes on. It shows the status bar, fades the help out over 2
  // s, and removes it once the fade is done.
  if (helpPageCtrl_->currentPage() != kHelpLastPage) return;
  ShowStatueOnMainThread();
  auto help = helpScrView_;
  UIView::animateWithDuration(kHelpFadeSeconds, [help] { help->setAlpha(0); });
  helpPageCtrl_->removeFromSuperview();
  std::weak_ptr<QVLoginView> weak = self();
  performSelectorAfterDelay(kHelpFadeSeconds, [weak] {
    if (auto p = weak.lock()) p->removeStarHelpImageView();
  });
}

void QVLoginView::changeHelpPageCtrlImage() {
  if (!helpPageCtrl_) return;
  int64_t i = 0;
  // Gives the image subview whose index matches the current page the highlighted image and the
  // rest the normal one; subviews that are not images are skipped and not counted.
  for (auto& v : helpPageCtrl_->subviews()) {
    auto image = std::dynamic_pointer_cast<UIImageView>(v);
    if (!image) continue;
    image->setImage(UIImage::imageNamed(i == helpPageCtrl_->currentPage()
                                            ? "add camera_sn_textfeild_password_hl.png"
                                            : "add camera_sn_textfeild_password_nor.png"));
    ++i;
  }
}

void QVLoginView::removeStarHelpImageView() {
  if (helpScrView_) helpScrView_->removeFromSuperview();
}

void QVLoginView::ShowStatueOnMainThread() {
  UIApplication::sharedApplication().setStatusBarHidden(false, UIStatusBarAnimationSlide);
}
