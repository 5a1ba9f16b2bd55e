/*
 * Runs the settings page: five fixed rows titled from kTitles, whose order matches the row enum.
 * cellForRowAtIndexPath picks the tall speed cell or the plain configuration cell. configCell then
 * strips a reused cell's extras and adds the row's own switch, cache-size label or swipe
 * recognisers. The switch writes the pushes flag to the delegate's profile and the notification
 * file, then uploads it. Swipes step the speed stored in the user defaults and redraw its
 * pictures. Selecting a row opens the password or tone page, or confirms before clearing the image
 * cache, after which the table reloads.
 */
#include "app/shell/qv_setting_view_controller.h"

#include <cstdio>
#include <mutex>

#include "app/shell/qv_account_page.h"
#include "app/shell/qv_alarm_choice_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/screen_rules.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/strings.h"
#include "platform/media/image_cache.h"

namespace {

// kRowCount equals the five titles, and configCell checks rows against it.
enum : int64_t { kRowPassword, kRowSwitch, kRowTone, kRowCache, kRowSpeed, kRowCount };
constexpr const char* kTitles[] = {"修改密码", "信息接收开关", "个性推送铃音", "清空图片缓存",
                                   "云台速度调节"};
// Tags for views that configCell adds itself. They differ from the support cells' 99 to 101, so
// removing them never takes the title, icon or slider.
constexpr int64_t kSwitchTag = 98;
constexpr int64_t kCacheLabelTag = 97;

void buildSettingView(UIViewController&, UIView& root) {
  auto title = addOutlet<UILabel>(root, "labTitle", {110, 0, 100, 44});
  title->setText("设置");
  nibButton(root, "btnBack", {0, 0, 60, 44}, "返回");
  addOutlet<UITableView>(root, "settingTableView", {0, 44, 320, 460});
}

void registerNibs() {
  static std::once_flag once;
  std::call_once(
      once, [] { UIViewController::registerNib("QVSettingViewController", buildSettingView); });
}

// viewDidLoad stores a default when the key is absent, so reads made after load find a value.
int64_t storedSpeed() { return NSUserDefaults::standardUserDefaults().integerForKey(kPTZSpeedKey); }

// False without a delegate, without a profile, or when the profile's pushes flag isn't true
// according to boolValue.
bool pushesOn() {
  auto app = QVAppDelegate::sharedAppDelegate();
  auto profile = app ? app->ArrayNotiProfile() : std::nullopt;
  return profile && boolValue(profile->pushes);
}

}  // namespace

// For example, speed 3 gives "volume_up_3.png".
std::string speedPicture(int64_t speed) { return "volume_up_" + std::to_string(speed) + ".png"; }
// Odd speeds get slider_02 and even speeds slider_01; for example, 3 gives "slider_02.png".
std::string sliderPicture(int64_t speed) { return speed % 2 ? "slider_02.png" : "slider_01.png"; }

QVSettingViewController::QVSettingViewController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  registerNibs();
}

void QVSettingViewController::viewDidLoad() {
  auto& root = *view();
  addStatusBarStrip(root);
  moveBoundsUnderStatusBar(root);
  settingListArr_.assign(std::begin(kTitles), std::end(kTitles));
  auto& defaults = NSUserDefaults::standardUserDefaults();
  // Writes the default only when no value exists, so a chosen speed survives later loads.
  if (defaults.objectForKey(kPTZSpeedKey).isNone())
    defaults.setObject(kPTZSpeedKey, PlistValue::integer(kPTZSpeedDefault));
  auto self = std::static_pointer_cast<QVSettingViewController>(shared_from_this());
  settingTableView = outlet<UITableView>(root, "settingTableView");
  if (settingTableView) {
    settingTableView->setDataSource(self);
    settingTableView->setDelegate(self);
  }
  btnBack = outlet<UIButton>(root, "btnBack");
  wireAction(btnBack, self, &QVSettingViewController::pushBack);
}

void QVSettingViewController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

int64_t QVSettingViewController::numberOfRowsInSection(UITableView&, int64_t) {
  return static_cast<int64_t>(settingListArr_.size());
}

double QVSettingViewController::heightForRowAtIndexPath(UITableView&, NSIndexPath path) {
  // Only the speed row is tall: 120 points against 52.
  return path.row == kRowSpeed ? kSpeedRowHeight : kSettingRowHeight;
}

std::shared_ptr<UITableViewCell> QVSettingViewController::cellForRowAtIndexPath(UITableView& table,
                                                                                NSIndexPath path) {
  const bool speed = path.row == kRowSpeed;
  auto cell =
      table.dequeueReusableCellWithIdentifier(speed ? "SpeedRegulateCell" : "ConfigurationCell");
  if (!cell) cell = speed ? speedRegulateCell() : configurationCell();
  configCell(*cell, path);
  return cell;
}

void QVSettingViewController::configCell(UITableViewCell& cell, NSIndexPath path) {
  // Rows outside the five return early, so settingListArr_ is never indexed past its end.
  if (path.row < 0 || path.row >= kRowCount) return;
  if (auto l = cellTitle(cell)) l->setText(settingListArr_[static_cast<size_t>(path.row)]);
  // A reused cell keeps nothing of its last row.
  for (int64_t tag : {kSwitchTag, kCacheLabelTag})
    if (auto old = cell.viewWithTag(tag)) old->removeFromSuperview();
  // Reset first, because a reused cell may still carry the disclosure indicator from its last row.
  cell.setAccessoryType(UITableViewCellAccessoryNone);
  std::weak_ptr<QVSettingViewController> weak =
      std::static_pointer_cast<QVSettingViewController>(shared_from_this());
  switch (path.row) {
    case kRowPassword:
    case kRowTone:
      cell.setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
      break;
    case kRowSwitch: {
      auto sw = std::make_shared<UISwitch>(CGRect{1, 1, 20, 20});
      sw->setTag(kSwitchTag);
      sw->setOutletName("switchNotification");
      sw->setOn(pushesOn());
      // Fires on value changes and drags inside. The weak capture stops a cycle from controller to
      // table, cell, switch and back to the controller.
      sw->addTarget(
          [weak](UIControl& c) {
            if (auto self = weak.lock()) self->configNotification(static_cast<UISwitch&>(c));
          },
          UIControlEventValueChanged | UIControlEventTouchDragInside);
      cell.contentView()->addSubview(sw);
      break;
    }
    case kRowCache: {
      const CGRect f = cell.frame();
      // A right-aligned 80 by 20 label ending 20 points from the right edge and centred
      // vertically; in a 320 by 52 cell it sits at x 220, y 16.
      auto size = std::make_shared<UILabel>(CGRect{f.width - 100, (f.height - 20) / 2, 80, 20});
      size->setTag(kCacheLabelTag);
      size->setTextColor(UIColor::colorWithRed(1.0 / 3, 1.0 / 3, 1.0 / 3, 1));  // dark grey
      size->setFont(UIFont::systemFontOfSize(14));
      size->setTextAlignment(NSTextAlignmentRight);
      size->setText(sizeOfCache());
      cell.contentView()->addSubview(size);
      break;
    }
    case kRowSpeed: {
      const int64_t speed = storedSpeed();
      // Kept as members so swipeHandle can redraw them. They point into whichever speed cell was
      // configured last.
      volumeView = std::dynamic_pointer_cast<UIImageView>(cell.viewWithTag(kCellImageTag));
      sliderView = std::dynamic_pointer_cast<UIImageView>(cell.viewWithTag(kCellSliderTag));
      if (volumeView) volumeView->setImage(UIImage::imageNamed(speedPicture(speed)));
      // A reused speed cell already has its two recognisers, so they are added only to a cell that
      // has none, which avoids doubling them.
      if (cell.gestureRecognizers().empty())
        for (auto dir :
             {UISwipeGestureRecognizerDirectionRight, UISwipeGestureRecognizerDirectionLeft}) {
          auto g = std::make_shared<UISwipeGestureRecognizer>([weak](UIGestureRecognizer& r) {
            if (auto self = weak.lock())
              self->swipeHandle(static_cast<UISwipeGestureRecognizer&>(r));
          });
          g->setDirection(dir);
          cell.addGestureRecognizer(g);
        }
      break;
    }
    default:
      break;
  }
}

void QVSettingViewController::configNotification(UISwitch& sender) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  auto profile = app->ArrayNotiProfile();
  if (!profile) return;
  // The profile stores the flag as the string "1" or "0".
  profile->pushes = sender.isOn() ? "1" : "0";
  app->setArrayNotiProfile(profile);
  storeNotificationProfile(*profile);
  // The write runs after the delegate's copy is updated; the upload is queued on the main thread
  // without waiting.
  uploadNotificationInfoOnMainThread();
}

void QVSettingViewController::swipeHandle(UISwipeGestureRecognizer& sender) {
  // For example, stored 3 with a right swipe becomes 4, unless 3 is already kPTZSpeedMax. At
  // either bound, or for another direction, nothing changes or is saved.
  int64_t speed = storedSpeed();
  if (sender.direction() == UISwipeGestureRecognizerDirectionRight) {
    if (speed >= kPTZSpeedMax) return;
    ++speed;
  } else if (sender.direction() == UISwipeGestureRecognizerDirectionLeft) {
    if (speed <= kPTZSpeedMin) return;
    --speed;
  } else {
    return;
  }
  if (sliderView) sliderView->setImage(UIImage::imageNamed(sliderPicture(speed)));
  if (volumeView) volumeView->setImage(UIImage::imageNamed(speedPicture(speed)));
  NSUserDefaults::standardUserDefaults().setObject(kPTZSpeedKey, PlistValue::integer(speed));
}

std::string QVSettingViewController::sizeOfCache() const {
  // Bytes divided by 1048576, shown with two decimals; for example, 5242880 bytes gives "5.00M".
  const double mib = static_cast<double>(ImageCache::sharedImageCache().getSize()) / 1048576.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.2fM", mib);
  return text;
}

void QVSettingViewController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  table.deselectRowAtIndexPath(path, true);
  auto nav = navigationController();
  switch (path.row) {
    case kRowPassword:
      if (auto& make = settingLinks().makePasswordPage)
        if (auto page = make(); page && nav) nav->pushViewController(page, true);
      break;
    case kRowTone:
      // The tone page opens only while pushes are on; otherwise the delegate shows an alert.
      if (!pushesOn()) {
        if (auto app = QVAppDelegate::sharedAppDelegate())
          app->ShowPostAlertMessage("请先打开推送");
      } else if (nav) {
        nav->pushViewController(std::make_shared<QVAlarmChoiceController>(), true);
      }
      break;
    case kRowCache: {
      auto alert = std::make_shared<UIAlertView>(
          "提示", "确定清空图片缓存吗?",
          std::static_pointer_cast<QVSettingViewController>(shared_from_this()), "取消",
          std::vector<std::string>{"确定"});
      alert->show();
      break;
    }
    default:
      break;
  }
}

void QVSettingViewController::clickedButtonAtIndex(UIAlertView&, int64_t index) {
  // With the cancel button at index 0, index 1 is the single confirm button. The reload makes the
  // cache row show its new size.
  if (index != 1) return;
  ImageCache::sharedImageCache().clearDisk();
  ImageCache::sharedImageCache().clearMemory();
  if (settingTableView) settingTableView->reloadData();
}
