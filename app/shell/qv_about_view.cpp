/*
 * The about page, laid out in code rather than from an interface file. The constructor registers a
 * builder under "QVAboutView" once per process. viewDidLoad then looks up the built outlets by
 * name, fills the labels from the shared app information and the bundle's "AppInfo.plist", and
 * wires the back and phone buttons to the page through weak references. viewWillAppear makes the
 * page the delegate's top controller, hides the navigation bar, stops rotation and queues an
 * orientation reset.
 */
#include "app/shell/qv_about_view.h"

#include <mutex>

#include "app/shell/app_infomation_manager.h"
#include "app/shell/qv_account_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/foundation/bundle.h"

namespace {

// Places each outlet at a fixed frame under the name viewDidLoad looks it up by; viewDidLoad
// checks every looked-up member for null before using it.
void buildAbout(UIViewController&, UIView& root) {
  nibButton(root, "btnBack", {0, 0, 60, 44}, "返回");
  addOutlet<UIImageView>(root, "imagecopyright", {110, 60, 100, 100})
      ->setImage(UIImage::imageNamed("about_logo.png"));
  addOutlet<UILabel>(root, "labappname", {20, 170, 280, 24});
  addOutlet<UILabel>(root, "labVersion", {20, 200, 280, 24});
  nibButton(root, "btnTelephone", {20, 250, 280, 44}, "客服热线");
  addOutlet<UIButton>(root, "btnAlarmCount", {260, 0, 60, 44})
      ->setImage(UIImage::imageNamed("about_alarm_count.png"), UIControlStateNormal);
  addOutlet<UILabel>(root, "labcopyright", {20, 420, 280, 20});
  addOutlet<UILabel>(root, "labcompany", {20, 444, 280, 20});
}

void registerNibs() {
  // call_once keeps the registration to one, however many pages are built and on whichever
  // threads.
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib("QVAboutView", buildAbout); });
}

}  // namespace

// The property list is read anew on every call, with nothing cached; when the bundle has no such
// file the result is empty.
std::string appInfoValue(const std::string& key) {
  const std::string path = NSBundle::mainBundle().pathForResource("AppInfo", "plist");
  if (path.empty()) return {};
  return NSPropertyListSerialization::propertyListWithContentsOfFile(path)[key].asString();
}

QVAboutView::QVAboutView(std::string nibName) : UIViewController(std::move(nibName)) {
  // Registering here, before the view is first asked for, lets the base class find the builder
  // when it loads the view.
  registerNibs();
}

void QVAboutView::viewDidLoad() {
  auto& root = *view();
  moveBoundsUnderStatusBar(root);
  labVersion = outlet<UILabel>(root, "labVersion");
  labappname = outlet<UILabel>(root, "labappname");
  labcopyright = outlet<UILabel>(root, "labcopyright");
  labcompany = outlet<UILabel>(root, "labcompany");
  imagecopyright = outlet<UIImageView>(root, "imagecopyright");
  btnTelephone = outlet<UIButton>(root, "btnTelephone");
  btnAlarmCount = outlet<UIButton>(root, "btnAlarmCount");
  btnBack = outlet<UIButton>(root, "btnBack");
  auto info = AppInfomationManager::sharedAppInfo();
  if (labVersion) labVersion->setText("Version : " + info->bundleCurVersion());
  if (labappname) labappname->setText(info->bundleCurName());
  if (labcopyright) labcopyright->setText(appInfoValue("OEMCNCopyRight") + " 版权所有");
  if (labcompany)
    labcompany->setText("Copyright © " + appInfoValue("OEMENCopyRight") + " All Rights Reserved");
  // The button's operation does not exist, so it stays without one.
  if (btnAlarmCount) btnAlarmCount->setTag(kAlarmCountButtonTag);
  // wireAction keeps only a weak reference to this pointer, so a tap after the page is freed does
  // nothing.
  auto self = std::static_pointer_cast<QVAboutView>(shared_from_this());
  wireAction(btnBack, self, &QVAboutView::GoBackAction);
  wireAction(btnTelephone, self, &QVAboutView::CustomerCallAction);
}

void QVAboutView::viewWillAppear(bool) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) {
    app->setMyTopViewController(shared_from_this());
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
    app->setIsStopRotation(true);
  }
  // Passing false queues the orientation reset without waiting, so it runs after the rotation flag
  // above has been set.
  performSelectorOnMainThread([] { SetMyOrientation(); }, false);
}

void QVAboutView::GoBackAction() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QVAboutView::CustomerCallAction() {
  // The number comes from the bundle's "OEMPhone" entry on each tap.
  UIApplication::sharedApplication().openURL("tel:" + appInfoValue("OEMPhone"));
}
