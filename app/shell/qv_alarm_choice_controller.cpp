/*
 * The push ring-tone choice page. configAlarmSound fills alarmSoundsDic_, which maps each tone
 * name to whether it is chosen, from the bundle's "soundsFile.plist". The delegate's notification
 * profile then marks its own tone. Table rows are the map's entries in key order. Selecting a row
 * moves the check mark, saves the tone in the delegate's profile and the notification store, and
 * plays it. Leaving the page uploads the notification info.
 */
#include "app/shell/qv_alarm_choice_controller.h"

#include <iterator>
#include <mutex>

#include "app/shell/qv_account_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/screen_rules.h"
#include "platform/foundation/bundle.h"

namespace {

void buildAlarmChoice(UIViewController&, UIView& root) {
  auto title = addOutlet<UILabel>(root, "labTitle", {90, 0, 140, 44});
  title->setText("个性推送铃音");
  nibButton(root, "btnBack", {0, 0, 60, 44}, "返回");
  addOutlet<UITableView>(root, "tableView", {0, 44, 320, 460});
}

void registerNibs() {
  // call_once keeps the builder's registration to one per process.
  static std::once_flag once;
  std::call_once(
      once, [] { UIViewController::registerNib("QVAlarmChoiceController", buildAlarmChoice); });
}

}  // namespace

QVAlarmChoiceController::QVAlarmChoiceController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  registerNibs();
}

void QVAlarmChoiceController::viewDidLoad() {
  auto& root = *view();
  addStatusBarStrip(root);
  moveBoundsUnderStatusBar(root);
  // configAlarmSound clears the map first, so the profile's tone has to be marked after it.
  // Marking with [] also adds that tone as a row when the bundle's list lacks it.
  configAlarmSound();
  auto app = QVAppDelegate::sharedAppDelegate();
  if (auto profile = app ? app->ArrayNotiProfile() : std::nullopt) {
    alarmSoundsDic_[profile->sound] = true;
    loadBeepSound(profile->sound);
  }
  auto self = std::static_pointer_cast<QVAlarmChoiceController>(shared_from_this());
  tableView = outlet<UITableView>(root, "tableView");
  if (tableView) {
    tableView->setDataSource(self);
    tableView->setDelegate(self);
  }
  btnBack = outlet<UIButton>(root, "btnBack");
  wireAction(btnBack, self, &QVAlarmChoiceController::pushBack);
}

// Rereads the bundle list from scratch; without the file the map stays empty and the table has no
// rows.
void QVAlarmChoiceController::configAlarmSound() {
  alarmSoundsDic_.clear();
  const std::string path = NSBundle::mainBundle().pathForResource("soundsFile", "plist");
  if (path.empty()) return;
  const PlistValue list = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  for (const auto& [name, chosen] : list.asDictionary()) alarmSoundsDic_[name] = chosen.asBool();
}

void QVAlarmChoiceController::loadBeepSound(const std::string& name) {
  // An empty name keeps the current player.
  if (name.empty()) return;
  audioPlayer_.reset();
  const std::string path = NSBundle::mainBundle().pathForResource(name, "mp3");
  std::string error;
  auto player = AVAudioPlayer::initWithContentsOfURL(path, &error);
  // prepareToPlay runs only when a player was made and no error was reported.
  if (player && error.empty()) player->prepareToPlay();
  audioPlayer_ = player;
}

void QVAlarmChoiceController::pushBack() {
  // Drops the page's player before popping.
  audioPlayer_.reset();
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QVAlarmChoiceController::viewWillDisappear(bool) {
  // The platform learns the chosen tone when the page closes.
  uploadNotificationInfoOnMainThread();
}

int64_t QVAlarmChoiceController::numberOfRowsInSection(UITableView&, int64_t) {
  // std::map keeps its names sorted, so row n is the nth name in key order: with tones "a", "b"
  // and "c", row 1 is "b".
  return static_cast<int64_t>(alarmSoundsDic_.size());
}

double QVAlarmChoiceController::heightForRowAtIndexPath(UITableView&, NSIndexPath) {
  return kSettingRowHeight;
}

std::shared_ptr<UITableViewCell> QVAlarmChoiceController::cellForRowAtIndexPath(UITableView& table,
                                                                                NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier("ConfigurationCell");
  if (!cell) cell = configurationCell();
  // An index out of range gets the cell back unfilled.
  if (path.row < 0 || path.row >= static_cast<int64_t>(alarmSoundsDic_.size())) return cell;
  auto it = std::next(alarmSoundsDic_.begin(), path.row);
  if (auto l = cellTitle(*cell)) l->setText(it->first);
  cell->setAccessoryType(it->second ? UITableViewCellAccessoryCheckmark
                                    : UITableViewCellAccessoryNone);
  return cell;
}

void QVAlarmChoiceController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  // Rows outside the map are ignored.
  if (path.row < 0 || path.row >= static_cast<int64_t>(alarmSoundsDic_.size())) return;
  const std::string name = std::next(alarmSoundsDic_.begin(), path.row)->first;
  auto app = QVAppDelegate::sharedAppDelegate();
  auto profile = app ? app->ArrayNotiProfile() : std::nullopt;
  // Without a full profile nothing was marked, so only the touched tone is.
  if (profile) {
    auto old = alarmSoundsDic_.find(profile->sound);
    if (old != alarmSoundsDic_.end()) old->second = false;
  }
  // The touched tone is marked even when there is no profile to save it in.
  alarmSoundsDic_[name] = true;
  if (profile) {
    profile->sound = name;
    app->setArrayNotiProfile(profile);
    // The delegate's copy and the stored file are both updated, so a reopened page marks the same
    // tone.
    storeNotificationProfile(*profile);
  }
  // Reloading shows the moved check mark; the chosen tone is then loaded and played.
  table.reloadData();
  loadBeepSound(name);
  if (audioPlayer_) audioPlayer_->play();
}
