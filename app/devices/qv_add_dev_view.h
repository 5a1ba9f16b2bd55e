// The add-device menu: sound-wave Wi-Fi set-up, scanning the device's code
// or typing its serial number, shown modally in its own navigation
// controller above the device pages, with its ring turning.
#pragma once
#include <memory>
#include <string>

#include "app/shell/qv_add_dev_menu_page.h"
#include "platform/ui/controls.h"

constexpr const char* kAddDevViewNib = "QVAddDevView";
// The ring: one turn in this many seconds, this many times.
constexpr double kHaloTurnSeconds = 2.0;
constexpr double kHaloRepeatCount = 2000;
constexpr double kHaloTurn = 6.2831855;

class QVAddDevView : public QVAddDevMenuPage {
 public:
  explicit QVAddDevView(std::string nibName = kAddDevViewNib);

  // Presents a new menu in its own navigation controller from `presenter`,
  // which the serial-number page refreshes when it is the device tab.
  static std::shared_ptr<QVAddDevView> presentFrom(
      const std::shared_ptr<UIViewController>& presenter);
  std::shared_ptr<UIViewController> presenter() const { return presenter_.lock(); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int) override { return false; }

  void AddDevByNetAction();
  void AddDevByCodeAction();
  void AddDevBySnAction();
  void BtnBackUp();
  void StartHaloAnimationOnMainThread() override;
  void startHaloAnimation();

  std::shared_ptr<UIImageView> HaloImageView;
  std::shared_ptr<UIButton> btnSn, btnCode, btnNet, btnBack, btnAlarmCount;
  std::shared_ptr<UILabel> labSn, labCode, labSnCon, labCodeCon;

 private:
  std::weak_ptr<UIViewController> presenter_;
};

// A page no page opens; kept for the interface file of the same name.
class QVAddDevSuccessController : public UIViewController {
 public:
  using UIViewController::UIViewController;
};
