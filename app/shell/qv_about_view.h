// The about page: version, names, the owner's notice and the hot line.
#pragma once
#include <memory>
#include <string>

#include "platform/ui/controls.h"

// The tag of the about page's (inert) alarm-count button.
constexpr int64_t kAlarmCountButtonTag = 203;

class QVAboutView : public UIViewController {
 public:
  explicit QVAboutView(std::string nibName = "QVAboutView");

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void GoBackAction();
  // Calls the service hot line of "AppInfo.plist".
  void CustomerCallAction();

  std::shared_ptr<UILabel> labVersion, labappname, labcopyright, labcompany;
  std::shared_ptr<UIImageView> imagecopyright;
  std::shared_ptr<UIButton> btnTelephone, btnAlarmCount, btnBack;
};

// A value of the bundle's "AppInfo.plist" ("" when absent).
std::string appInfoValue(const std::string& key);
