// The settings page: password change, the message switch, the push ring
// tone, the picture cache and the PTZ speed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gesture.h"
#include "platform/ui/table.h"

// The user default of the live page's PTZ speed, its range and first value.
constexpr const char* kPTZSpeedKey = "PTZSpeed";
constexpr int64_t kPTZSpeedMin = 0;
constexpr int64_t kPTZSpeedMax = 10;
constexpr int64_t kPTZSpeedDefault = 5;

class QVSettingViewController : public UIViewController,
                                public UITableViewDataSource,
                                public UITableViewDelegate,
                                public UIAlertViewDelegate {
 public:
  explicit QVSettingViewController(std::string nibName = "QVSettingViewController");

  void viewDidLoad() override;

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath path) override;
  double heightForRowAtIndexPath(UITableView&, NSIndexPath path) override;
  void didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) override;
  void clickedButtonAtIndex(UIAlertView& alert, int64_t index) override;

  void pushBack();
  void configCell(UITableViewCell& cell, NSIndexPath path);
  void configNotification(UISwitch& sender);
  void swipeHandle(UISwipeGestureRecognizer& sender);
  // The picture cache's disk size as "%.2fM".
  std::string sizeOfCache() const;

  const std::vector<std::string>& settingListArr() const { return settingListArr_; }
  std::shared_ptr<UITableView> settingTableView;
  std::shared_ptr<UIImageView> volumeView, sliderView;
  std::shared_ptr<UIButton> btnBack;

 private:
  std::vector<std::string> settingListArr_;
};

// The pictures of a speed: "volume_up_%ld.png", and the slider of an odd
// ("slider_02.png") or even ("slider_01.png") speed.
std::string speedPicture(int64_t speed);
std::string sliderPicture(int64_t speed);
