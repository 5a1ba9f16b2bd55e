/*
 * Shows the app delegate's day, week and month traffic totals for cellular and Wi-Fi, on a layout
 * built in code that is registered under the nib name once per process. viewDidLoad binds the
 * outlets, wires the buttons and fills the labels. viewWillAppear then starts a repeating timer on
 * the main queue, and each tick copies the six totals from the delegate into fields and labels.
 * The clean button raises one confirmation dialog: its first button clears the delegate's counters
 * and then zeroes the labels. Going back, or destroying the page, stops the timer.
 */
#include "app/shell/qv_net_statistics_view.h"

#include <cstdint>
#include <limits>
#include <mutex>

#include "app/shell/qv_about_view.h"
#include "app/shell/qv_account_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/screen_rules.h"
#include "app/shell/traffic.h"
#include "platform/core/runloop.h"

namespace {

// Each row is a caption above two named value labels, 70 points apart. The rows start at y 60, 130
// and 200, y ends at 270, and the clean button sits at y 290. The value label names must match the
// outlet lookups in viewDidLoad.
void buildStatistics(UIViewController&, UIView& root) {
  nibButton(root, "btnBack", {0, 0, 60, 44}, "返回");
  auto title = addOutlet<UILabel>(root, "labTitle", {110, 0, 100, 44});
  title->setText("流量监控");
  addOutlet<UIButton>(root, "btnAlarmCount", {260, 0, 60, 44})
      ->setImage(UIImage::imageNamed("alarm_count.png"), UIControlStateNormal);
  const char* rows[][3] = {{"今日", "labDayflow3G", "labDayflowWifi"},
                           {"本周", "labWeekflow3G", "labWeekflowWifi"},
                           {"本月", "labMonthflow3G", "labMonthflowWifi"}};
  double y = 60;
  for (auto& r : rows) {
    // Captions get an empty name because nothing looks them up later.
    addOutlet<UILabel>(root, "", {20, y, 280, 24})->setText(r[0]);
    addOutlet<UILabel>(root, r[1], {20, y + 28, 140, 24});
    addOutlet<UILabel>(root, r[2], {160, y + 28, 140, 24});
    y += 70;
  }
  nibButton(root, "btnClean", {20, y + 20, 280, 44}, "清空统计");
}

// call_once registers the builder a single time, however many pages are constructed.
void registerNibs() {
  static std::once_flag once;
  std::call_once(once,
                 [] { UIViewController::registerNib("QVNetStatisticsView", buildStatistics); });
}

// An outlet that was not found is null and is skipped.
void show(const std::shared_ptr<UILabel>& label, const std::string& text) {
  if (label) label->setText(text);
}

}  // namespace

// Clamps to the int64_t maximum before the signed conversion that bytesToAvaiUnit needs. For
// example, 2^63 + 5 bytes is shown as 2^63 − 1 bytes, not as a negative total.
std::string statisticsText(uint64_t total) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return bytesToAvaiUnit(static_cast<int64_t>(total < kMax ? total : kMax));
}

QVNetStatisticsView::QVNetStatisticsView(std::string nibName)
    : UIViewController(std::move(nibName)) {
  registerNibs();
}

// Stopping here also cancels the timer when the page goes away without BtnGoBack.
QVNetStatisticsView::~QVNetStatisticsView() { stopRefreshTimer(); }

void QVNetStatisticsView::viewDidLoad() {
  auto& root = *view();
  moveBoundsUnderStatusBar(root);
  labDayflow3G = outlet<UILabel>(root, "labDayflow3G");
  labDayflowWifi = outlet<UILabel>(root, "labDayflowWifi");
  labWeekflow3G = outlet<UILabel>(root, "labWeekflow3G");
  labWeekflowWifi = outlet<UILabel>(root, "labWeekflowWifi");
  labMonthflow3G = outlet<UILabel>(root, "labMonthflow3G");
  labMonthflowWifi = outlet<UILabel>(root, "labMonthflowWifi");
  btnAlarmCount = outlet<UIButton>(root, "btnAlarmCount");
  btnBack = outlet<UIButton>(root, "btnBack");
  btnClean = outlet<UIButton>(root, "btnClean");
  if (btnAlarmCount) btnAlarmCount->setTag(kAlarmCountButtonTag);
  // shared_from_this requires the page to be owned by a shared_ptr before the view loads.
  auto self = std::static_pointer_cast<QVNetStatisticsView>(shared_from_this());
  wireAction(btnBack, self, &QVNetStatisticsView::BtnGoBack);
  wireAction(btnClean, self, &QVNetStatisticsView::BtnCleanNetStatistics);
  // Fills the labels at once instead of leaving them blank until the first 3-second tick.
  refreshLabText();
}

void QVNetStatisticsView::viewWillAppear(bool) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) {
    app->setIsStopRotation(true);
    app->setMyTopViewController(shared_from_this());
  }
  std::weak_ptr<QVNetStatisticsView> weak =
      std::static_pointer_cast<QVNetStatisticsView>(shared_from_this());
  // The timer start is queued on the main thread. SetMyOrientation runs either way, and the weak
  // pointer skips the timer if the page is gone by then.
  performSelectorOnMainThread(
      [weak] {
        SetMyOrientation();
        if (auto self = weak.lock()) self->StartLabRefreshTimer();
      },
      false);
}

void QVNetStatisticsView::StartLabRefreshTimer() {
  // A repeated appearance keeps the running timer instead of scheduling a second one.
  if (refreshTimer_) return;
  std::weak_ptr<QVNetStatisticsView> weak =
      std::static_pointer_cast<QVNetStatisticsView>(shared_from_this());
  refreshTimer_ = NSTimer::scheduledTimerWithTimeInterval(
      kStatisticsRefreshSeconds,
      [weak] {
        if (auto self = weak.lock()) self->refreshLabText();
      },
      true);
}

void QVNetStatisticsView::stopRefreshTimer() {
  if (refreshTimer_) refreshTimer_->invalidate();
  // Resetting lets the next appearance schedule a fresh timer, because StartLabRefreshTimer only
  // checks for null.
  refreshTimer_.reset();
}

void QVNetStatisticsView::refreshLabText() {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // The totals are kept in the fields as well as shown, and each label gets its own counter.
  dayFlow3G_ = app->GetmyCurDayFlow3G();
  dayFlowWifi_ = app->GetmyCurDayFlowWifi();
  weekFlow3G_ = app->GetmyweekNetFlow3G();
  weekFlowWifi_ = app->GetmyweekNetFlowWifi();
  monthFlow3G_ = app->GetmymonthNetFlow3G();
  monthFlowWifi_ = app->GetmymonthNetFlowWifi();
  show(labDayflow3G, statisticsText(dayFlow3G_));
  show(labDayflowWifi, statisticsText(dayFlowWifi_));
  show(labWeekflow3G, statisticsText(weekFlow3G_));
  show(labWeekflowWifi, statisticsText(weekFlowWifi_));
  show(labMonthflow3G, statisticsText(monthFlow3G_));
  show(labMonthflowWifi, statisticsText(monthFlowWifi_));
}

// Writes zero directly instead of rereading the delegate, whose counters were just cleared.
void QVNetStatisticsView::CleanLabStatistics() {
  for (auto* l : {&labDayflow3G, &labDayflowWifi, &labWeekflow3G, &labWeekflowWifi, &labMonthflow3G,
                  &labMonthflowWifi})
    show(*l, "0B");
}

void QVNetStatisticsView::BtnGoBack() {
  // The timer stops before the pop, so no refresh runs on a page leaving the stack.
  stopRefreshTimer();
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QVNetStatisticsView::BtnCleanNetStatistics() {
  auto app = QVAppDelegate::sharedAppDelegate();
  // A set cleanDialog_ means a dialog is already up, so a second tap does nothing. Without a
  // window there is no place to add the dialog.
  if (!app || !app->window() || cleanDialog_) return;
  cleanDialog_ = std::make_shared<QVAlertView>(QVAlertView::kMessage, "", "确定要清空网络统计数据?",
                                               "确定", "取消", "", true);
  cleanDialog_->setQVAlertDelegate(
      std::static_pointer_cast<QVNetStatisticsView>(shared_from_this()));
  app->window()->addSubview(cleanDialog_->view());
}

void QVNetStatisticsView::clickedButtonAtIndex(QVAlertView& alert, int64_t index) {
  // Index 0 is the first button title, the confirm button. Any other index only closes the dialog.
  if (index == 0) {
    if (auto app = QVAppDelegate::sharedAppDelegate()) app->CleanNetStatisticsInfo();
    // The labels are zeroed through the main queue after the delegate has cleared its counters.
    std::weak_ptr<QVNetStatisticsView> weak =
        std::static_pointer_cast<QVNetStatisticsView>(shared_from_this());
    performSelectorOnMainThread(
        [weak] {
          if (auto self = weak.lock()) self->CleanLabStatistics();
        },
        false);
  }
  // The dialog is removed and released for either answer, which lets the clean button open a new
  // one.
  alert.view()->removeFromSuperview();
  cleanDialog_.reset();
}
