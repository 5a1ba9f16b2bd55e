/*
 * Builds in code the table cells shared by the More tab and the settings page. Each cell has a
 * title label tagged kCellTitleTag, and some add image views tagged for lookup through
 * viewWithTag. The file also adds the black status-bar strip and shifts bounds on iOS 7 and later.
 * It hands notification profiles to the file writer and keeps the single QVSettingLinks instance
 * that other parts fill in and these pages call.
 */
#include "app/shell/qv_setting_support.h"

#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"

namespace {

// The cell is 320 points wide at the given height. The title spans 200 points from x 50 at full
// height, leaving the left 50 points for an icon.
std::shared_ptr<UITableViewCell> cellWithTitle(const std::string& id, double height) {
  auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, id);
  cell->setFrame({0, 0, 320, height});
  auto title = std::make_shared<UILabel>(CGRect{50, 0, 200, height});
  title->setTag(kCellTitleTag);
  cell->contentView()->addSubview(title);
  return cell;
}

std::shared_ptr<UIImageView> cellImage(UITableViewCell& cell, int64_t tag, const char* outlet_name,
                                       CGRect frame) {
  auto image = std::make_shared<UIImageView>(frame);
  image->setTag(tag);
  // A null name leaves the view without an outlet name.
  if (outlet_name) image->setOutletName(outlet_name);
  cell.contentView()->addSubview(image);
  return image;
}

}  // namespace

std::shared_ptr<UITableViewCell> settingCell(const std::string& reuseIdentifier) {
  auto cell = cellWithTitle(reuseIdentifier, kSettingRowHeight);
  // The 30-point icon is centred vertically in the 52-point row: (52 - 30) / 2 = 11.
  cellImage(*cell, kCellImageTag, nullptr, {10, 11, 30, 30});
  return cell;
}

std::shared_ptr<UITableViewCell> configurationCell() {
  return cellWithTitle("ConfigurationCell", kSettingRowHeight);
}

std::shared_ptr<UITableViewCell> speedRegulateCell() {
  auto cell = cellWithTitle("SpeedRegulateCell", kSpeedRowHeight);
  cellImage(*cell, kCellImageTag, "volumeView", {20, 50, 200, 30});
  cellImage(*cell, kCellSliderTag, "sliderView", {20, 85, 280, 20});
  return cell;
}

std::shared_ptr<UILabel> cellTitle(UITableViewCell& cell) {
  return std::dynamic_pointer_cast<UILabel>(cell.viewWithTag(kCellTitleTag));
}

void addStatusBarStrip(UIView& root) {
  // At y -20 the strip lies above the view's top, and it shows only once moveBoundsUnderStatusBar
  // moves the bounds origin to -20.
  auto strip = std::make_shared<UIView>(CGRect{0, -20, 320, 20});
  strip->setBackgroundColor(UIColor::blackColor());
  root.addSubview(strip);
}

void moveBoundsUnderStatusBar(UIView& root) {
  if (!isIOS7OrLater()) return;
  CGRect b = root.bounds();
  b.y -= 20;
  root.setBounds(b);
}

void SetMyOrientation() { UIDevice::currentDevice().setOrientation(1); }

void storeNotificationProfile(const NotificationEntry& entry) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // The update sets all[entry.user], replacing any earlier profile under that user name.
  changeNotificationFile(app->notificationFilePath(),
                         {[entry](NotificationMap& all) { all[entry.user] = entry; },
                          NotificationMap{},
                          {}});
}

QVSettingLinks& settingLinks() {
  // A function-local static: one instance, built on first call, with thread-safe initialisation.
  static QVSettingLinks links;
  return links;
}

void uploadNotificationInfoOnMainThread() {
  performSelectorOnMainThread(
      [] {
        // The link is read when the deferred call runs, so an empty link at that moment uploads
        // nothing.
        if (auto& upload = settingLinks().uploadNotificationInfo) upload();
      },
      false);
}
