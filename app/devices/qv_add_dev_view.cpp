/*
 * The add-device menu. presentFrom wraps a new menu in its own navigation controller on top of a
 * presenter and records that presenter. The three buttons push fresh pages for sound-wave set-up,
 * QR code and serial number, and back dismisses the whole stack. Each appearance makes the menu
 * the app's top controller, stops rotation, shows a light status bar, hides the navigation bar and
 * restarts the halo's turning.
 */
#include "app/devices/qv_add_dev_view.h"

#include <mutex>

#include "app/devices/qv_add_dev_by_code.h"
#include "app/devices/qv_add_dev_by_sn.h"
#include "app/devices/qv_set_wifi_info.h"
#include "app/shell/qv_account_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"

namespace {

// On screens other than 640 x 1136 the code and serial-number buttons and
// their labels sit this much higher.
constexpr double kShortScreenLift = 50;

// The 140-point halo and the 100-point sound-wave button share a centre: 90 + 70 = 110 + 50 = 160
// across, and 80 + 70 = 100 + 50 = 150 down.
void buildAddDevView(UIViewController&, UIView& root) {
  nibBackground(root);
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("添加设备");
  auto alarms = nibButton(root, "btnAlarmCount", {270, 26, 40, 30}, "");
  alarms->setHidden(true);
  addOutlet<UIImageView>(root, "HaloImageView", {90, 80, 140, 140})
      ->setImage(UIImage::imageNamed("add camera_halo.png"));
  nibButton(root, "btnNet", {110, 100, 100, 100}, "声波配置");
  nibButton(root, "btnCode", {20, 260, 130, 100}, "扫描二维码");
  addOutlet<UILabel>(root, "labCode", {20, 364, 130, 20})->setText("条形码添加");
  addOutlet<UILabel>(root, "labCodeCon", {20, 386, 130, 20})->setText("扫描设备上的二维码");
  nibButton(root, "btnSn", {170, 260, 130, 100}, "输入序列号");
  addOutlet<UILabel>(root, "labSn", {170, 364, 130, 20})->setText("SN添加");
  addOutlet<UILabel>(root, "labSnCon", {170, 386, 130, 20})->setText("输入设备序列号和Key");
}

// Moves a view up by subtracting from its frame's y; a frame at y 260 lifted by 50 ends at 210. A
// null view is skipped.
void lift(const std::shared_ptr<UIView>& v, double points) {
  if (!v) return;
  CGRect f = v->frame();
  f.y -= points;
  v->setFrame(f);
}

}  // namespace

QVAddDevView::QVAddDevView(std::string nibName) : QVAddDevMenuPage(std::move(nibName)) {
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kAddDevViewNib, buildAddDevView); });
}

std::shared_ptr<QVAddDevView> QVAddDevView::presentFrom(
    const std::shared_ptr<UIViewController>& presenter) {
  // With no presenter, nothing is shown and null is returned.
  if (!presenter) return nullptr;
  auto menu = std::make_shared<QVAddDevView>();
  menu->presenter_ = presenter;
  // The menu is the root of its own navigation controller, so the three pages can be pushed over
  // it.
  auto nav = UINavigationController::initWithRootViewController(menu);
  presenter->presentViewController(nav, true);
  return menu;
}

void QVAddDevView::viewDidLoad() {
  auto& root = *view();
  HaloImageView = outlet<UIImageView>(root, "HaloImageView");
  btnSn = outlet<UIButton>(root, "btnSn");
  btnCode = outlet<UIButton>(root, "btnCode");
  btnNet = outlet<UIButton>(root, "btnNet");
  btnBack = outlet<UIButton>(root, "btnBack");
  btnAlarmCount = outlet<UIButton>(root, "btnAlarmCount");
  labSn = outlet<UILabel>(root, "labSn");
  labCode = outlet<UILabel>(root, "labCode");
  labSnCon = outlet<UILabel>(root, "labSnCon");
  labCodeCon = outlet<UILabel>(root, "labCodeCon");
  // On iOS 7 or later, moving the bounds origin up by 20 draws the content 20 points lower, below
  // the status bar shown in viewWillAppear.
  if (isIOS7OrLater()) {
    CGRect b = root.bounds();
    b.y -= 20;
    root.setBounds(b);
  }
  // The two lower buttons and their four labels move together, 50 points up, on screens other than
  // 640 x 1136.
  if (!isIphone5Screen())
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
             btnCode, btnSn, labCode, labSn, labCodeCon, labSnCon})
      lift(v, kShortScreenLift);
  if (btnAlarmCount) btnAlarmCount->setTag(203);
  auto self = std::static_pointer_cast<QVAddDevView>(shared_from_this());
  wireAction<QVAddDevView>(btnNet, self, &QVAddDevView::AddDevByNetAction);
  wireAction<QVAddDevView>(btnCode, self, &QVAddDevView::AddDevByCodeAction);
  wireAction<QVAddDevView>(btnSn, self, &QVAddDevView::AddDevBySnAction);
  wireAction<QVAddDevView>(btnBack, self, &QVAddDevView::BtnBackUp);
}

void QVAddDevView::viewWillAppear(bool) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) {
    app->setIsStopRotation(true);
    app->setMyTopViewController(shared_from_this());
  }
  UIApplication::sharedApplication().setStatusBarHidden(false);
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
  // The halo animation is re-added on every appearance under the same key, so the new one replaces
  // the old.
  startHaloAnimation();
}

void QVAddDevView::AddDevByNetAction() {
  // Each tap pushes a new set-up page.
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<QVSetWifiInfoViewController>(), true);
}

void QVAddDevView::AddDevByCodeAction() {
  auto page = std::make_shared<QVAddDevbyCode>();
  page->setTitle("条形码添加");
  if (auto nav = navigationController()) nav->pushViewController(page, true);
}

void QVAddDevView::AddDevBySnAction() {
  auto page = std::make_shared<QVAddDevbySN>();
  page->setTitle("SN添加");
  if (auto nav = navigationController()) nav->pushViewController(page, true);
}

void QVAddDevView::BtnBackUp() { dismissViewControllerAnimated(true); }

void QVAddDevView::StartHaloAnimationOnMainThread() {
  // The menu is held weakly, so a closed menu is not started again or kept alive.
  std::weak_ptr<QVAddDevView> weak = std::static_pointer_cast<QVAddDevView>(shared_from_this());
  performSelectorOnMainThread(
      [weak] {
        if (auto p = weak.lock()) p->startHaloAnimation();
      },
      false);
}

void QVAddDevView::startHaloAnimation() {
  if (!HaloImageView) return;
  auto turn = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
  turn.toValue = kHaloTurn;
  turn.duration = kHaloTurnSeconds;
  // Because the animation is cumulative, each repeat continues from the angle where the last one
  // stopped.
  turn.cumulative = true;
  turn.repeatCount = kHaloRepeatCount;
  HaloImageView->layer().addAnimation(turn, "rotationAnimation");
}
