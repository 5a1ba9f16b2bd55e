/*
 * Builds the More tab. A nib builder, registered once, lays out a title, a table and a log-out
 * button. viewDidLoad fills the row titles and icons from kEntries and skips the people-counting
 * entry unless it was enabled before load. Selecting a row adds firstEntry_ back to get the entry,
 * then pushes that entry's page or presents the photo picker. Log-out first confirms in an action
 * sheet. Button index 0 turns off auto login and auto play and shows a shade. A later main-thread
 * turn then marks the notification profile signed out, stores and uploads it, pops the login
 * navigation and removes the shade.
 */
#include "app/shell/qv_setting_controller.h"

#include <mutex>

#include "app/shell/qv_about_view.h"
#include "app/shell/qv_account_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_net_statistics_view.h"
#include "app/shell/qv_people_counting_page.h"
#include "app/shell/qv_record_list_maker.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/qv_setting_view_controller.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/ui/image_picker.h"

namespace {

struct entry_t {
  const char* title;
  const char* icon;
};
// Indexed by the enum below. Their orders must match, since viewDidLoad and openEntry use the same
// index.
constexpr entry_t kEntries[] = {
    {"人流量统计", "more_icon_statistical_nor.png"}, {"流量监控", "more_icon_flow_nor.png"},
    {"录像回放", "more_icon_video_nor.png"},         {"本地图片", "more_icon_picture_nor.png"},
    {"设置", "menu_button_icon_setting.png"},        {"关于", "more_icon_about_nor.png"},
};
// Values 0 to 5 in kEntries order. kAbout is last, so viewDidLoad's loop ends on it.
enum : int64_t { kPeopleCounting, kStatistics, kRecords, kPictures, kSettings, kAbout };

// The interface registered for this controller. viewDidLoad later finds "tableView" and
// "btnLogout" by these outlet names.
void buildSetting(UIViewController&, UIView& root) {
  auto title = addOutlet<UILabel>(root, "labTitle", {110, 0, 100, 44});
  title->setText("更多");
  addOutlet<UITableView>(root, "tableView", {0, 44, 320, 400});
  nibButton(root, "btnLogout", {20, 460, 280, 44}, "注销");
}

// std::call_once registers the builder only once, however many controllers are built and from
// whichever threads.
void registerNibs() {
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib("QVSettingController", buildSetting); });
}

}  // namespace

QVSettingController::QVSettingController(std::string nibName) : QVTabPage(std::move(nibName)) {
  registerNibs();
}

void QVSettingController::viewDidLoad() {
  auto& root = *view();
  addStatusBarStrip(root);
  moveBoundsUnderStatusBar(root);
  // Read only here, so the power flag must be set before the view loads. For example, false gives
  // firstEntry_ 1 and five rows, from statistics to about.
  firstEntry_ = powerOfPedestrianCounting_ ? kPeopleCounting : kStatistics;
  for (int64_t e = firstEntry_; e <= kAbout; ++e) {
    settingListArr_.push_back(kEntries[e].title);
    settingImageArr_.push_back(kEntries[e].icon);
  }
  // shared_from_this needs the controller to be owned by a shared_ptr already. The table and the
  // button action receive this pointer.
  auto self = std::static_pointer_cast<QVSettingController>(shared_from_this());
  tableView = outlet<UITableView>(root, "tableView");
  // A missing outlet leaves the table unwired rather than failing.
  if (tableView) {
    tableView->setDataSource(self);
    tableView->setDelegate(self);
  }
  btnLogout = outlet<UIButton>(root, "btnLogout");
  wireAction(btnLogout, self, &QVSettingController::logout);
}

void QVSettingController::viewWillAppear(bool) {
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
}

// Follows the list built in viewDidLoad, so it returns zero before the view loads.
int64_t QVSettingController::numberOfRowsInSection(UITableView&, int64_t) {
  return static_cast<int64_t>(settingListArr_.size());
}

std::shared_ptr<UITableViewCell> QVSettingController::cellForRowAtIndexPath(UITableView& table,
                                                                            NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier("SettingCell");
  // settingCell makes a fresh cell only when none can be reused.
  if (!cell) cell = settingCell("SettingCell");
  const auto row = static_cast<size_t>(path.row);
  // A row past the list gets the cell back unfilled.
  if (row >= settingListArr_.size()) return cell;
  if (auto l = cellTitle(*cell)) l->setText(settingListArr_[row]);
  // The icon view is found by the kCellImageTag that settingCell gave it.
  if (auto i = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(kCellImageTag)))
    i->setImage(UIImage::imageNamed(settingImageArr_[row]));
  return cell;
}

double QVSettingController::heightForRowAtIndexPath(UITableView&, NSIndexPath) {
  return kSettingRowHeight;
}

void QVSettingController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  // Without people counting the rows start at the second entry.
  openEntry(path.row + firstEntry_);
  table.deselectRowAtIndexPath(path, false);
}

// Every case except the picture library pushes its page, and only when a navigation controller
// exists. The picker is presented modally and returns early. Any entry outside the enum opens
// nothing.
void QVSettingController::openEntry(int64_t entry) {
  auto nav = navigationController();
  std::shared_ptr<UIViewController> page;
  switch (entry) {
    case kPeopleCounting:
      page = makePeopleCountingPage();
      break;
    case kStatistics:
      page = std::make_shared<QVNetStatisticsView>();
      break;
    case kRecords:
      page = makeRecordList(deviceActor());
      break;
    case kPictures: {
      auto picker = std::make_shared<UIImagePickerController>();
      const auto library = UIImagePickerControllerSourceTypePhotoLibrary;
      // When the library isn't available, the picker keeps its default source and media types.
      if (UIImagePickerController::isSourceTypeAvailable(library)) {
        picker->setSourceType(library);
        picker->setMediaTypes(UIImagePickerController::availableMediaTypesForSourceType(library));
      }
      picker->setAllowsEditing(true);
      presentViewController(picker, true);
      return;
    }
    case kSettings:
      page = std::make_shared<QVSettingViewController>();
      break;
    case kAbout:
      page = std::make_shared<QVAboutView>();
      break;
    default:
      return;
  }
  if (nav) nav->pushViewController(page, true);
}

void QVSettingController::logout() {
  auto sheet = UIActionSheet::make(
      "确认注销?注销后将接收不到报警信息，并需要重新登录",
      std::static_pointer_cast<QVSettingController>(shared_from_this()), "取消", "确定", {});
  sheet->showInView(view());
}

void QVSettingController::clickedButtonAtIndex(UIActionSheet&, int64_t index) {
  // Only button index 0 logs out; any other index leaves the session as it is.
  if (index != 0) return;
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  app->setAutoLogin(false);
  app->setAutoPlay(false);
  app->SetMyShadeView("正在注销...");
  // The rest in a later turn, once the shade shows.
  std::weak_ptr<QVSettingController> weak =
      std::static_pointer_cast<QVSettingController>(shared_from_this());
  // The weak pointer lets the controller be destroyed before the deferred turn, in which case
  // finishLogout never runs.
  performSelectorOnMainThread(
      [weak] {
        if (auto self = weak.lock()) self->finishLogout();
      },
      false);
}

// Returns at once without a delegate, so the shade is removed only when one exists. Profile
// storing and uploading are skipped when there is no profile.
void QVSettingController::finishLogout() {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  if (auto profile = app->ArrayNotiProfile()) {
    // One character, not a literal: g++ 12 at -O3 warns falsely
    // (-Wrestrict) on assigning this literal here.
    profile->signedIn.assign(1, '0');
    // Set back on the delegate before storing, so the delegate's copy and the file agree.
    app->setArrayNotiProfile(profile);
    storeNotificationProfile(*profile);
    if (auto& upload = settingLinks().uploadNotificationInfo) upload();
  }
  if (auto nav = app->navigationControllerLogin()) nav->popViewControllerAnimated(true);
  app->RemoveMyShadeView();
}
