// The first two pages of the sound-wave Wi-Fi set-up: the network's name and
// password, then a page that asks the user to hold the phone near the camera
// and start.
#pragma once
#include <memory>
#include <string>

#include "platform/ui/controls.h"

constexpr const char* kSetWifiInfoNib = "QVSetWifiInfoViewController";
constexpr const char* kMatchDeviceNib = "QVMatchDeviceController";
constexpr const char* kNoWifiName = "请确认手机接入了wifi网络";
constexpr const char* kWifiPasswordLength = "wifi密码长度应为8--24位";
// The introduction sound played before the match page (bundle resource).
constexpr const char* kIntroduceSoundName = "wifiaddDev";
constexpr const char* kIntroduceSoundType = "mp3";
// Accepted Wi-Fi password lengths, in characters.
constexpr size_t kWifiPasswordShortest = 8;
constexpr size_t kWifiPasswordLongest = 24;

// What the phone plays to the camera: the network name and password in the
// form "S:<name>\nP:<password>\n" with one double quote on each side.
std::string QVWifiSetupText(const std::string& name, const std::string& password);

// The screen is 640 x 960 pixels: the set-up pages lift their main buttons.
bool isIphone4Screen();
// The set-up pages' layout: the view 20 points up from iOS 7 on, and on
// 640 x 960 screens the page's main button `points` higher.
void layOutSetupPage(UIView& root, const std::shared_ptr<UIView>& mainButton, double points);

class QVSetWifiInfoViewController : public UIViewController, public UITextFieldDelegate {
 public:
  explicit QVSetWifiInfoViewController(std::string nibName = kSetWifiInfoNib);

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(int) override { return false; }
  bool textFieldShouldReturn(UITextField& field) override;

  // The name of the Wi-Fi network the phone is on; "" when none.
  static std::string currentWifiSSID();
  void nextStep();
  void playIntroduceSound();
  void backgroundTapEvent();
  void pushBack();

  std::shared_ptr<UITextField> wifiName, wifiPassword;
  std::shared_ptr<UIButton> nextStepButton, btnBack;
};

class QVMatchDeviceController : public UIViewController {
 public:
  explicit QVMatchDeviceController(std::string nibName = kMatchDeviceNib);

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(int) override { return false; }

  void setWifiInfo(std::string info) { wifiInfo_ = std::move(info); }
  const std::string& wifiInfo() const { return wifiInfo_; }
  void startMatchDevice();
  void pushBack();

  std::shared_ptr<UIButton> startMatchButton, btnBack;

 private:
  std::string wifiInfo_;
};
