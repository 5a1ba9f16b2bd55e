// What the More tab and the settings pages share: their table cells, the
// strip behind the status bar, storing the notification profile, and the
// calls they hand over to parts of the app built on their own.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/shell/profiles.h"
#include "platform/ui/table.h"

// Tags inside the cells.
constexpr int64_t kCellTitleTag = 99;
constexpr int64_t kCellImageTag = 100;
constexpr int64_t kCellSliderTag = 101;
// Row heights.
constexpr double kSettingRowHeight = 52;
constexpr double kSpeedRowHeight = 120;

// The cells of the interface files "SettingCell" (title and icon),
// "ConfigurationCell" (title) and "SpeedRegulateCell" (title, speed picture
// "volumeView" and slider "sliderView"), with the file's name as the reuse
// identifier unless another is given.
std::shared_ptr<UITableViewCell> settingCell(const std::string& reuseIdentifier);
std::shared_ptr<UITableViewCell> configurationCell();
std::shared_ptr<UITableViewCell> speedRegulateCell();
std::shared_ptr<UILabel> cellTitle(UITableViewCell& cell);

// The black strip of 320 by 20 points behind the status bar, and the bounds
// moved 20 points up from iOS 7 on.
void addStatusBarStrip(UIView& root);
void moveBoundsUnderStatusBar(UIView& root);
// Asks the device for portrait orientation.
void SetMyOrientation();

// Hands the profile to the notification property list's writer, which
// stores it under its user name (read, set, written atomically; a missing
// file starts empty). The caller does not wait for the write.
void storeNotificationProfile(const NotificationEntry& entry);

// Pages and calls of other parts of the app. Until they are set the
// password row opens nothing and no upload is made.
struct QVSettingLinks {
  // The password-change page ("QVPasswordModidyController").
  std::function<std::shared_ptr<UIViewController>()> makePasswordPage;
  // Tells the push client and the platform the current profile.
  std::function<void()> uploadNotificationInfo;
};
QVSettingLinks& settingLinks();
// Runs the upload on the main thread (later, when called there).
void uploadNotificationInfoOnMainThread();
