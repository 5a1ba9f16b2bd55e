/*
 * Adds a device from a serial number, key and name typed by the user. AddDevbySN trims the fields
 * and checks them in a fixed order; the first failure is shown in red in alarmLabel, and if all
 * pass it starts the base page's attempt with a 5 s time-out. showList reconnects to the server on
 * a background thread, rebuilds the device list when that works, refreshes the device tab on the
 * main thread and dismisses the page. The field tags link each text field to its box image through
 * fieldImage.
 */
#include "app/devices/qv_add_dev_by_sn.h"

#include <mutex>

#include "app/devices/qv_add_dev_view.h"
#include "app/devices/qv_expand_view_controller.h"
#include "app/shell/qv_account_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/foundation/strings.h"

namespace {

// The name field's lift in portrait.
constexpr double kSlideIphone5 = 70;
constexpr double kSlideOther = 140;
// On screens other than 640 x 1136 the add button sits this much higher.
constexpr double kShortScreenLift = 50;

void buildAddDevBySn(UIViewController&, UIView& root) {
  nibBackground(root);
  addOutlet<UIImageView>(root, "imageBack", {10, 26, 50, 30})
      ->setImage(UIImage::imageNamed("camera list_title_back_nor.png"));
  nibButton(root, "btnBack", {10, 26, 50, 30}, "返回");
  addOutlet<UILabel>(root, "labTitle", {80, 26, 160, 30})->setText("SN添加");
  // The alarm-count button is built hidden; viewDidLoad gives it tag 203.
  auto alarms = nibButton(root, "btnAlarmCount", {270, 26, 40, 30}, "");
  alarms->setHidden(true);
  // Each row is a box image with its field inset 10 points inside. The rows sit at y 90, 150 and
  // 210, 60 points apart.
  struct Row {
    const char* image;
    const char* field;
    const char* placeholder;
    double y;
  } rows[] = {{"imageSN", "textSN", "SN", 90},
              {"imageKey", "textKey", "Key", 150},
              {"imageName", "textName", "设备名称", 210}};
  for (const auto& r : rows) {
    addOutlet<UIImageView>(root, r.image, {20, r.y, 280, 40})
        ->setImage(UIImage::imageNamed(kFieldBoxNormal));
    nibField(root, r.field, {30, r.y, 260, 40}, false)->setPlaceholder(r.placeholder);
  }
  // The 12-point label holds the validation and time-out messages.
  auto message = addOutlet<UILabel>(root, "alarmLabel", {20, 256, 280, 20});
  message->setFont(UIFont::systemFontOfSize(12));
  nibButton(root, "btnAddDev", {20, 300, 280, 44}, "添加");
}

}  // namespace

QVAddDevbySN::QVAddDevbySN(std::string nibName) : QVAddDevAttemptPage(std::move(nibName)) {
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kAddDevBySnNib, buildAddDevBySn); });
}

void QVAddDevbySN::viewDidLoad() {
  auto& root = *view();
  textSN = outlet<UITextField>(root, "textSN");
  textKey = outlet<UITextField>(root, "textKey");
  textName = outlet<UITextField>(root, "textName");
  imageSN = outlet<UIImageView>(root, "imageSN");
  imageKey = outlet<UIImageView>(root, "imageKey");
  imageName = outlet<UIImageView>(root, "imageName");
  imageBack = outlet<UIImageView>(root, "imageBack");
  alarmLabel = outlet<UILabel>(root, "alarmLabel");
  btnAddDev = outlet<UIButton>(root, "btnAddDev");
  btnAlarmCount = outlet<UIButton>(root, "btnAlarmCount");
  btnBack = outlet<UIButton>(root, "btnBack");
  moveUnderStatusBar();
  // Only the add button is lifted, by 50 points, on screens other than 640 x 1136.
  if (!isIphone5Screen()) moveUp(btnAddDev, kShortScreenLift);
  if (btnAlarmCount) btnAlarmCount->setTag(203);
  auto self = std::static_pointer_cast<QVAddDevbySN>(shared_from_this());
  int64_t tag = 0;
  // The tag advances only for fields that exist. With all three present, serial number, key and
  // name get 0, 1 and 2, as fieldImage expects.
  for (auto& f : {textSN, textKey, textName}) {
    if (!f) continue;
    f->setTag(tag++);
    f->setDelegate(std::weak_ptr<UITextFieldDelegate>(self));
  }
  wireAction<QVAddDevbySN>(btnAddDev, self, &QVAddDevbySN::AddDevbySN);
  wireAction<QVAddDevbySN>(btnBack, self, &QVAddDevbySN::BtnGoBackUp);
  wireAction<QVAddDevAttemptPage>(outlet<UIControl>(root, "backgroundControl"), self,
                                  &QVAddDevAttemptPage::backgroundTap);
}

void QVAddDevbySN::viewWillAppear(bool) {
  appearAsTopPage();
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
}

std::shared_ptr<UIImageView> QVAddDevbySN::fieldImage(int64_t tag) const {
  switch (tag) {
    case 0:
      return imageSN;
    case 1:
      return imageKey;
    case 2:
      return imageName;
    default:
      return nullptr;
  }
}

double QVAddDevbySN::slideDistance() const {
  return isIphone5Screen() ? kSlideIphone5 : kSlideOther;
}

void QVAddDevbySN::showMessage(const std::string& text) {
  if (alarmLabel) alarmLabel->setText(text);
}

void QVAddDevbySN::AddDevbySN() {
  const std::string sn = trimSpacesAndTabs(textSN ? textSN->text() : "");
  const std::string key = trimSpacesAndTabs(textKey ? textKey->text() : "");
  const std::string name = trimSpacesAndTabs(textName ? textName->text() : "");
  // The colour is set before the checks, so every message below shows in red.
  if (alarmLabel) alarmLabel->setTextColor(UIColor::redColor());
  // The checks stop at the first failure. A right-length serial number with an empty key shows
  // kKeyMissing, and the name is never checked.
  if (length(sn) != kDeviceSnLength) return showMessage(kSnLengthWrong);
  if (key.empty()) return showMessage(kKeyMissing);
  if (name.empty()) return showMessage(kNameMissing);
  // When every check passes, the old message is cleared before the attempt starts.
  showMessage("");
  startAttempt("addDevInBackgroundThread", kAddDevBySnTimeOutSeconds, sn, key, name);
}

void QVAddDevbySN::JugeAddDevTimeOut() { showMessage(kAddDevTimedOut); }

void QVAddDevbySN::BtnGoBackUp() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QVAddDevbySN::showList() {
  auto m = menu();
  // If the menu's presenter is not a QVExpandViewController, tab is null and only the dismiss
  // happens.
  auto tab = std::dynamic_pointer_cast<QVExpandViewController>(m ? m->presenter() : nullptr);
  std::weak_ptr<UIViewController> weak = shared_from_this();
  // The re-login belongs to the sign-in the device was added in.
  auto added = QVAppDelegate::sharedAppDelegate();
  // The sign-in generation is read on the calling thread before the background hop; with no app
  // delegate it is 0.
  const uint64_t signIn = added ? added->signInGeneration() : 0;
  performSelectorInBackground("reconnectToServer", [weak, tab, signIn] {
    auto app = QVAppDelegate::sharedAppDelegate();
    bool fresh = false;
    // The list is saved and rebuilt only when the reconnect succeeds; fresh records that for the
    // main-thread step.
    if (app && app->reconnectToServer(signIn)) {
      app->SaveAllGroupOrDevice();
      app->myexpandViewArrayEx();
      fresh = true;
    }
    performSelectorOnMainThread(
        [weak, tab, fresh] {
          // The device tab shows the new list before the menu closes.
          if (fresh && tab) tab->RefreshExpandDisplayArray();
          // The dismiss is skipped if the page has already gone.
          if (auto p = weak.lock()) p->dismissViewControllerAnimated(true);
        },
        false);
  });
}
