/*
 * Runs the first two pages of the sound-wave Wi-Fi set-up. Each page registers its layout builder
 * once, then in viewDidLoad binds its outlets, adjusts its layout for the OS and the screen size,
 * and wires its buttons to member actions. The network page pre-fills the phone's current network
 * name, checks the name and the password length, plays the introduction sound, and pushes the
 * match page carrying the text built by QVWifiSetupText. The match page passes that text on
 * unchanged to the audio add-device page it pushes.
 */
#include "app/devices/qv_set_wifi_info.h"

#include <mutex>

#include "app/devices/qv_add_dev_by_audio.h"
#include "app/shell/qv_account_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/audio/system_sound.h"
#include "platform/device/captive_network.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/strings.h"

namespace {

// On 640 x 960 screens the next-step button sits this much higher, the
// start button this much.
constexpr double kNextStepLift = 80;
constexpr double kStartMatchLift = 70;

// The network page's layout; nextStepButton is the button that layOutSetupPage lifts on small
// screens.
void buildSetWifiInfo(UIViewController&, UIView& root) {
  nibBackground(root);
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("声波配置");
  addOutlet<UILabel>(root, "labName", {20, 90, 80, 40})->setText("wifi名称");
  nibField(root, "wifiName", {100, 90, 200, 40}, false);
  addOutlet<UILabel>(root, "labPassword", {20, 150, 80, 40})->setText("wifi密码");
  nibField(root, "wifiPassword", {100, 150, 200, 40}, false)->setPlaceholder("8--24位");
  nibButton(root, "nextStepButton", {20, 380, 280, 44}, "下一步");
}

void buildMatchDevice(UIViewController&, UIView& root) {
  nibBackground(root);
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("声波配置");
  addOutlet<UILabel>(root, "labHint", {20, 120, 280, 60})
      ->setText("请将手机靠近摄像机,调大手机音量");
  nibButton(root, "startMatchButton", {20, 380, 280, 44}, "开始配置");
}

}  // namespace

std::string QVWifiSetupText(const std::string& name, const std::string& password) {
  // For the name "home" and the password "12345678", the result is a double quote, then S:home, a
  // newline, P:12345678, a newline and a closing quote; neither value is escaped.
  return "\"S:" + name + "\nP:" + password + "\n\"";
}

bool isIphone4Screen() {
  // With no current mode, the check is false.
  const auto mode = UIScreen::mainScreen().currentMode();
  return mode && mode->width == 640 && mode->height == 960;
}

void layOutSetupPage(UIView& root, const std::shared_ptr<UIView>& mainButton, double points) {
  // The bounds shift happens on every screen size, even when mainButton is null.
  if (isIOS7OrLater()) {
    CGRect b = root.bounds();
    b.y -= 20;
    root.setBounds(b);
  }
  // The button is lifted only on 640 x 960 screens and only when the outlet exists: a button at y
  // 380 lifted by 80 ends at y 300.
  if (!mainButton || !isIphone4Screen()) return;
  CGRect f = mainButton->frame();
  f.y -= points;
  mainButton->setFrame(f);
}

// ---- network page

QVSetWifiInfoViewController::QVSetWifiInfoViewController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kSetWifiInfoNib, buildSetWifiInfo); });
}

void QVSetWifiInfoViewController::viewDidLoad() {
  auto& root = *view();
  wifiName = outlet<UITextField>(root, "wifiName");
  wifiPassword = outlet<UITextField>(root, "wifiPassword");
  nextStepButton = outlet<UIButton>(root, "nextStepButton");
  btnBack = outlet<UIButton>(root, "btnBack");
  layOutSetupPage(root, nextStepButton, kNextStepLift);
  // The page registers itself as each field's delegate through a weak pointer, so the fields do
  // not own it.
  auto self = std::static_pointer_cast<QVSetWifiInfoViewController>(shared_from_this());
  for (auto& f : {wifiName, wifiPassword})
    if (f) f->setDelegate(std::weak_ptr<UITextFieldDelegate>(self));
  // When the phone is not on Wi-Fi, the field starts empty and nextStep refuses until a name is
  // typed.
  if (wifiName) wifiName->setText(currentWifiSSID());
  wireAction<QVSetWifiInfoViewController>(nextStepButton, self,
                                          &QVSetWifiInfoViewController::nextStep);
  wireAction<QVSetWifiInfoViewController>(btnBack, self, &QVSetWifiInfoViewController::pushBack);
  wireAction<QVSetWifiInfoViewController>(outlet<UIControl>(root, "backgroundControl"), self,
                                          &QVSetWifiInfoViewController::backgroundTapEvent);
}

std::string QVSetWifiInfoViewController::currentWifiSSID() {
  return CaptiveNetwork::currentSSID().value_or("");
}

void QVSetWifiInfoViewController::nextStep() {
  const std::string name = wifiName ? wifiName->text() : "";
  const std::string password = wifiPassword ? wifiPassword->text() : "";
  auto app = QVAppDelegate::sharedAppDelegate();
  if (name.empty()) {
    if (app) app->ShowPostAlertMessage(kNoWifiName);
    return;
  }
  // Both bounds are inclusive: lengths 8 and 24 pass, while 7 and 25 show the length message.
  const size_t n = length(password);
  if (n < kWifiPasswordShortest || n > kWifiPasswordLongest) {
    if (app) app->ShowPostAlertMessage(kWifiPasswordLength);
    return;
  }
  // The sound plays before the push; if the sound cannot be created, it is skipped and the push
  // still happens.
  playIntroduceSound();
  auto match = std::make_shared<QVMatchDeviceController>();
  match->setWifiInfo(QVWifiSetupText(name, password));
  if (auto nav = navigationController()) nav->pushViewController(match, true);
}

void QVSetWifiInfoViewController::playIntroduceSound() {
  const std::string path =
      NSBundle::mainBundle().pathForResource(kIntroduceSoundName, kIntroduceSoundType);
  SystemSoundID id = 0;
  // The sound plays only when create returns 0.
  if (SystemSound::create(path, &id) == 0) SystemSound::play(id);
}

bool QVSetWifiInfoViewController::textFieldShouldReturn(UITextField& field) {
  field.resignFirstResponder();
  return true;
}

// A tap on the background ends editing in either field, which closes the keyboard.
void QVSetWifiInfoViewController::backgroundTapEvent() { view()->endEditing(true); }

void QVSetWifiInfoViewController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- match page

QVMatchDeviceController::QVMatchDeviceController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kMatchDeviceNib, buildMatchDevice); });
}

void QVMatchDeviceController::viewDidLoad() {
  auto& root = *view();
  startMatchButton = outlet<UIButton>(root, "startMatchButton");
  btnBack = outlet<UIButton>(root, "btnBack");
  layOutSetupPage(root, startMatchButton, kStartMatchLift);
  auto self = std::static_pointer_cast<QVMatchDeviceController>(shared_from_this());
  wireAction<QVMatchDeviceController>(startMatchButton, self,
                                      &QVMatchDeviceController::startMatchDevice);
  wireAction<QVMatchDeviceController>(btnBack, self, &QVMatchDeviceController::pushBack);
}

void QVMatchDeviceController::startMatchDevice() {
  auto page = std::make_shared<QVAddDevbyAudioController>();
  // The text is passed on exactly as nextStep set it; if setWifiInfo was never called, it is
  // empty.
  page->setWifiInfo(wifiInfo_);
  if (auto nav = navigationController()) nav->pushViewController(page, true);
}

void QVMatchDeviceController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
