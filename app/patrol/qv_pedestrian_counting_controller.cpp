/*
 * Shows daily in and out people counts for a chosen camera and date range, as a line chart with a
 * totals line above it. viewDidLoad looks up the outlets of a registered page layout and sets the
 * default range to end now. It also listens for the chooser's device notification and starts the
 * first load. Each load runs the shop patrol query off the main thread behind a wait overlay. On
 * the main thread, draw then turns the rows into one value per day, sums the totals, scales the y
 * labels and adds the series whose check boxes are selected. The camera option pushes the chooser,
 * and the date option opens a calendar whose action sheet cancels, confirms or asks for a second
 * date.
 */
#include "app/patrol/qv_pedestrian_counting_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "app/patrol/patrol_pages.h"
#include "app/patrol/qv_patrol_select_controller.h"
#include "app/patrol/qv_shop_round_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/foundation/date_formatter.h"
#include "platform/foundation/strings.h"
#include "platform/ui/progress_overlay.h"

namespace {

constexpr double kPageWidth = 320;
constexpr double kOptionHeight = 44;
constexpr double kOptionTop = 20;
// The chart starts below both options plus a 40-point gap: 20 + 88 + 40 = 148. The totals label
// sits at 20 + 88 + 8 = 116, and the boxes at 148 + 260 + 8 = 416.
constexpr double kChartTop = kOptionTop + 2 * kOptionHeight + 40;
constexpr double kChartHeight = 260;
constexpr double kTotalsTop = kOptionTop + 2 * kOptionHeight + 8;
constexpr double kBoxesTop = kChartTop + kChartHeight + 8;
constexpr double kBoxWidth = 80, kBoxHeight = 30;
constexpr double kChartLeftArea = 39;
constexpr double kLineWidth = 0.5;
constexpr double kArrowWidth = 34, kArrowHeight = 53;
constexpr double kLeftArrowInset = 43, kRightArrowInset = 40;
// Vertical labels when nothing reaches 1.
const std::vector<std::string> kEmptyScale = {"0", "5", "10", "15", "20", "25"};
constexpr int kScaleSteps = 5;
// The date part of a moment text, and its day of month.
constexpr size_t kDateLength = 10;
constexpr size_t kDayOffset = 8, kDayLength = 2;

constexpr const char* kWaitText = "请稍候...";
constexpr const char* kTooLongText = "请设置时间范围在一个月以内";
constexpr const char* kTotalsFormat = "总计进：%ld（人）；出：%ld（人）";
constexpr const char* kBoxOn = "sign_in_page_checkbox_press.png";
constexpr const char* kBoxOff = "sign_in_page_checkbox_nor.png";
enum : int64_t { kCameraOption = 0, kDateOption = 1 };
// This is the index of the setting text among an option's three texts (picture, name, setting).
// Both deviceChoice and confirmRange overwrite it.
constexpr size_t kSettingText = 2;
// Where a count row keeps its time, in and out.
enum : size_t { kTimeEntry = 0, kInEntry = 1, kOutEntry = 2 };

// Lays out the outlets by name. viewDidLoad later looks each one up by the same name, so the names
// here and there must match.
void buildPage(UIViewController&, UIView& root) {
  auto options = addOutlet<UICollectionView>(root, "optionView",
                                             {0, kOptionTop, kPageWidth, 2 * kOptionHeight});
  options->setItemSize({kPageWidth, kOptionHeight});
  addOutlet<UILabel>(root, "totalCountingsLabel", {10, kTotalsTop, kPageWidth - 20, 24});
  addOutlet<LineChart>(root, "lineChartView", {0, kChartTop, kPageWidth, kChartHeight});
  auto in = addOutlet<UIButton>(root, "inCheckBox", {20, kBoxesTop, kBoxWidth, kBoxHeight});
  in->setTitle("进", UIControlStateNormal);
  auto out =
      addOutlet<UIButton>(root, "outCheckBox", {40 + kBoxWidth, kBoxesTop, kBoxWidth, kBoxHeight});
  out->setTitle("出", UIControlStateNormal);
  auto back = addOutlet<UIButton>(root, "backButton", {kPageWidth - 60, kBoxesTop, 60, 30});
  back->setTitle("返回", UIControlStateNormal);
}

void registerNibs() {
  static std::once_flag once;
  // The layout is registered only once per process, however many controllers are built.
  std::call_once(once, [] { UIViewController::registerNib(kPedestrianCountingNib, buildPage); });
}

NSDateFormatter momentFormatter() {
  NSDateFormatter f;
  f.setDateFormat(kMomentPattern);
  return f;
}

// The moments of the range a day apart, from its start up to its end.
template <class Fn>
void forEachDay(const std::string& startTime, const std::string& endTime, Fn fn) {
  const auto f = momentFormatter();
  const auto start = f.dateFromString(startTime);
  const auto end = f.dateFromString(endTime);
  if (!start || !end) return;
  // Steps forward by kPeopleDaySeconds from the start while still strictly before the end. The end
  // moment itself is never visited, an end at or before the start gives no days, and text that
  // won't parse gives nothing.
  for (NSDate d = *start; d.timeIntervalSince1970() < end->timeIntervalSince1970();
       d = d.dateByAddingTimeInterval(kPeopleDaySeconds))
    fn(f.stringFromDate(d));
}

}  // namespace

std::shared_ptr<QVOptionCell> QVOptionCell::cell() {
  auto c = std::make_shared<QVOptionCell>(CGRect{0, 0, kPageWidth, kOptionHeight});
  c->setReuseIdentifier(kOptionCellId);
  c->imageView = std::make_shared<UIImageView>(CGRect{10, 7, 30, 30});
  c->optionName = std::make_shared<UILabel>(CGRect{50, 0, 120, kOptionHeight});
  c->optionName->setOutletName("optionName");
  c->configLabel = std::make_shared<UILabel>(CGRect{170, 0, 140, kOptionHeight});
  c->configLabel->setOutletName("configLabel");
  for (auto& v :
       std::initializer_list<std::shared_ptr<UIView>>{c->imageView, c->optionName, c->configLabel})
    c->contentView()->addSubview(v);
  return c;
}

QVPedestrianCountingController::QVPedestrianCountingController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  registerNibs();
}

QVPedestrianCountingController::~QVPedestrianCountingController() {
  if (choiceToken_) NSNotificationCenter::defaultCenter().removeObserver(choiceToken_);
}

void QVPedestrianCountingController::viewDidLoad() {
  auto& root = *view();
  if (isIOS7OrLater()) {
    CGRect b = root.bounds();
    // Moving the bounds origin to y minus 20 shifts all content 20 points down.
    b.y -= 20;
    root.setBounds(b);
  }
  auto self = std::static_pointer_cast<QVPedestrianCountingController>(shared_from_this());
  std::weak_ptr<QVPedestrianCountingController> weak = self;
  optionView = outlet<UICollectionView>(root, "optionView");
  if (optionView) {
    // Wrapping the controller in weak pointers means the collection view doesn't keep it alive.
    optionView->setDataSource(std::weak_ptr<UICollectionViewDataSource>(self));
    optionView->setDelegate(std::weak_ptr<UICollectionViewDelegate>(self));
  }
  totalCountingsLabel = outlet<UILabel>(root, "totalCountingsLabel");
  lineChartView = outlet<LineChart>(root, "lineChartView");
  inCheckBox = outlet<UIButton>(root, "inCheckBox");
  outCheckBox = outlet<UIButton>(root, "outCheckBox");
  options_ = {
      {"inspect_record_icon_camera_nor.png", "选择摄像机", "默认为全部"},
      {"inspect_record_icon_date_nor.png", "选择日期", "默认为最近一周"},
  };
  // An empty sn_ is the starting device choice, the same value the chooser's all-devices row
  // sends.
  sn_.clear();
  showSegment_ = true;
  // The observer is added only once, and the destructor removes it by token. The weak capture lets
  // the controller be destroyed while it is still registered.
  if (!choiceToken_)
    choiceToken_ = NSNotificationCenter::defaultCenter().addObserver(
        kDeviceChangedNotification, [weak](const NSNotification& n) {
          if (auto p = weak.lock()) p->deviceChoice(n);
        });
  const auto f = momentFormatter();
  const NSDate now = NSDate::date();
  // The default range ends now and starts kPeopleDefaultRangeSeconds earlier. Both ends are
  // formatted with kMomentPattern, the same pattern forEachDay parses.
  startTime_ = f.stringFromDate(now.dateByAddingTimeInterval(-kPeopleDefaultRangeSeconds));
  endTime_ = f.stringFromDate(now);
  // Both series are shown at first.
  for (auto& box : {inCheckBox, outCheckBox}) {
    if (!box) continue;
    box->setImage(UIImage::imageNamed(kBoxOff), UIControlStateNormal);
    box->setImage(UIImage::imageNamed(kBoxOn), UIControlStateSelected);
    // Both boxes start selected, so the first draw shows both series.
    box->setSelected(true);
    box->addTarget(
        [weak](UIControl& sender) {
          if (auto p = weak.lock()) p->checkboxClicked(static_cast<UIButton&>(sender));
        },
        UIControlEventTouchUpInside);
  }
  if (auto back = outlet<UIButton>(root, "backButton"))
    back->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->pushBack();
        },
        UIControlEventTouchUpInside);
  drawBrokenLine();
}

void QVPedestrianCountingController::viewDidAppear(bool) { animationGuideline(); }

void QVPedestrianCountingController::animationGuideline() {
  if (!lineChartView) return;
  const CGRect chart = lineChartView->frame();
  // Both arrows sit a third of the way down the chart. The left one is offset from the chart's x,
  // and the right one from its width alone.
  const double y = chart.y + chart.height / 3;
  const std::pair<const char*, double> arrows[] = {
      {"statistical_icon_left.png", chart.x + kLeftArrowInset},
      {"statistical_icon_right.png", chart.width - kRightArrowInset}};
  for (const auto& [picture, x] : arrows) {
    auto arrow = std::make_shared<UIImageView>(CGRect{x, y, kArrowWidth, kArrowHeight});
    arrow->setImage(UIImage::imageNamed(picture));
    // Arrows start invisible, and the animation blinks their opacity. Each viewDidAppear adds two
    // more arrow views, and none are removed here.
    arrow->setAlpha(0);
    view()->addSubview(arrow);
    auto blink = CABasicAnimation::animationWithKeyPath("opacity");
    blink.values = {1, 0};
    blink.toValue = 0;
    blink.duration = kGuidelineBlinkSeconds;
    blink.repeatCount = kGuidelineBlinks;
    arrow->layer().addAnimation(blink, "opacity");
  }
}

std::vector<std::string> QVPedestrianCountingController::dataByPedestrianCountings(
    const QVStringRows& rows, size_t index, const std::string& startTime,
    const std::string& endTime) {
  // Keyed by the whole date: a range over a month end holds two days with
  // the same day of month.
  std::map<std::string, std::string> byDate;
  // Rows too short to hold index are skipped. When two rows share a date, the later one's value
  // replaces the earlier one's.
  for (const auto& row : rows)
    if (row.size() > std::max<size_t>(index, kTimeEntry))
      byDate[row[kTimeEntry].substr(0, kDateLength)] = row[index];
  std::vector<std::string> out;
  // Gives one entry per day of the range, with "0" where no row has that date. This keeps in, out
  // and the x labels the same length.
  forEachDay(startTime, endTime, [&](const std::string& moment) {
    const auto it = byDate.find(moment.substr(0, kDateLength));
    out.push_back(it == byDate.end() ? "0" : it->second);
  });
  return out;
}

void QVPedestrianCountingController::totalCountingsByInData(const std::vector<std::string>& in,
                                                            const std::vector<std::string>& out) {
  long ins = 0, outs = 0;
  // Each text goes through integerValue, and the totals are summed in long to match the %ld
  // format.
  for (const auto& v : in) ins += static_cast<long>(integerValue(v));
  for (const auto& v : out) outs += static_cast<long>(integerValue(v));
  char text[128];
  std::snprintf(text, sizeof text, kTotalsFormat, ins, outs);
  if (totalCountingsLabel) totalCountingsLabel->setText(text);
}

void QVPedestrianCountingController::getMaxNumber(int64_t& largest, int64_t& smallest,
                                                  const std::vector<std::string>& a,
                                                  const std::vector<std::string>& b) {
  largest = 0;
  // smallest starts from the first in value, or 0 if there are none, while largest starts at 0, so
  // largest is never below 0. For example, in {3,7} and out {5,1} give largest 7 and smallest 1.
  smallest = a.empty() ? 0 : integerValue(a.front());
  for (const auto* list : {&a, &b})
    for (const auto& v : *list) {
      const int64_t n = integerValue(v);
      if (n > largest) largest = n;
      if (n < smallest) smallest = n;
    }
}

void QVPedestrianCountingController::drawBrokenLine() {
  if (lineChartView) {
    // Old series are cleared before the load, so the previous chart isn't shown during the wait.
    lineChartView->removeAllSeries();
    lineChartView->setBackgroundColor(view()->backgroundColor());
  }
  std::weak_ptr<QVPedestrianCountingController> weak =
      std::static_pointer_cast<QVPedestrianCountingController>(shared_from_this());
  auto overlay = ProgressOverlay::initWithView(view());
  overlay->setRemoveFromSuperViewOnHide(true);
  overlay->setLabelText(kWaitText);
  view()->addSubview(overlay);
  overlay->showWhileExecuting(
      [weak, start = startTime_, end = endTime_, sn = sn_] {
        auto rows = QVShopPatrol::sharedShopPatrol().pedestrianCountingsByStartTime(start, end, sn);
        // Drawing happens back on the main thread. The weak handle skips it if the controller is
        // already gone.
        performSelectorOnMainThread(
            [weak, rows = std::move(rows)] {
              if (auto p = weak.lock()) p->draw(rows);
            },
            true);
      },
      true);
}

void QVPedestrianCountingController::draw(const std::optional<QVStringRows>& rows) {
  const QVStringRows none;
  // When the query gives no rows, the chart shows all zeros and the totals read 0.
  const QVStringRows& got = rows ? *rows : none;
  const auto in = dataByPedestrianCountings(got, kInEntry, startTime_, endTime_);
  const auto out = dataByPedestrianCountings(got, kOutEntry, startTime_, endTime_);
  totalCountingsByInData(in, out);
  if (!lineChartView) return;
  auto& chart = *lineChartView;
  int64_t largest = 0, smallest = 0;
  getMaxNumber(largest, smallest, in, out);
  // step is (largest minus smallest) divided by 5. With largest 7 and smallest 1 it is 1.2, and
  // the labels truncate to 1, 2, 3, 4, 5, 7.
  const float step = static_cast<float>(largest - smallest) / kScaleSteps;
  chart.maxValue = static_cast<double>(largest);
  chart.minValue = static_cast<double>(smallest);
  chart.interval = step;
  chart.yLabels.clear();
  // Below 1 means every value is 0 or less. The fixed labels are shown instead, while max, min and
  // interval keep their computed values.
  if (largest < 1) {
    chart.yLabels = kEmptyScale;
  } else {
    for (int i = 0; i <= kScaleSteps; ++i)
      chart.yLabels.push_back(std::to_string(
          static_cast<int>(static_cast<float>(smallest) + static_cast<float>(i) * step)));
  }
  chart.xLabels.clear();
  forEachDay(startTime_, endTime_, [&](const std::string& moment) {
    // Each x label is the two characters at the day offset of that day's moment text.
    chart.xLabels.push_back(moment.substr(kDayOffset, kDayLength));
  });
  chart.yLabelWidth = kChartLeftArea;
  // Only selected series are added. With both boxes off, the chart is stroked with no lines.
  if (outCheckBox && outCheckBox->isSelected())
    chart.addSeries({out, UIColor::redColor(), kLineWidth});
  if (inCheckBox && inCheckBox->isSelected())
    chart.addSeries({in, UIColor::colorWithRed(0, 0, 1, 1), kLineWidth});
  chart.strokeChart();
}

void QVPedestrianCountingController::checkboxClicked(UIButton& box) {
  // Toggling a box runs the query again instead of redrawing from kept data.
  box.setSelected(!box.isSelected());
  drawBrokenLine();
}

void QVPedestrianCountingController::deviceChoice(const NSNotification& notification) {
  // The patrol tab uses the same chooser.
  if (choosingForPatrolTab()) return;
  const auto* choice = std::any_cast<QVDeviceChoice>(&notification.object);
  if (!choice || choice->empty()) return;
  // Only the first pair of the choice is used.
  const auto& [name, sn] = *choice->begin();
  sn_ = sn;
  options_[kCameraOption][kSettingText] = name;
  if (optionView) optionView->reloadData();
  drawBrokenLine();
}

void QVPedestrianCountingController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- the range

void QVPedestrianCountingController::datePicker() {
  // A second tap while the calendar is open does nothing.
  if (dateContentView) return;
  const CGRect list = optionView ? optionView->frame() : CGRect{};
  dateContentView = openRangeCalendar(
      *view(), list, std::static_pointer_cast<QVPedestrianCountingController>(shared_from_this()),
      calendar);
  calendar->setOutletName("calendar");
  calendar->clearPreviousSelection();
  preChoiceDate_.reset();
  // The option list stays disabled until closeCalendar turns it back on.
  if (optionView) optionView->setUserInteractionEnabled(false);
  calendar->loadCalendar();
}

void QVPedestrianCountingController::calendarDidDateSelected(CalendarView& c, NSDate date) {
  choiceDate_ = date;
  // The calendar's previous date, if there is one, becomes the other end of the range.
  preChoiceDate_ = c.previousDate();
  auto sheet = std::make_shared<UIActionSheet>(
      "", std::static_pointer_cast<QVPedestrianCountingController>(shared_from_this()));
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
  sheet->addButtonWithTitle("确定");
  // The range button only appears while showSegment_ is true. Pressing it clears the flag, so the
  // sheet after the second date offers just cancel and confirm.
  if (showSegment_) sheet->addButtonWithTitle("选择时间段");
  sheet->showInView(view());
}

void QVPedestrianCountingController::clickedButtonAtIndex(UIActionSheet&, int64_t index) {
  if (index == kSheetRange) {
    // Picking a range keeps the calendar open so a second date can be chosen.
    showSegment_ = false;
  } else if (index == kSheetCancel) {
    showSegment_ = true;
    if (auto tabs = tabBarController())
      if (auto bar = tabs->tabBar()) bar->setHidden(false);
    closeCalendar();
  } else if (index == kSheetConfirm) {
    showSegment_ = true;
    confirmRange();
  }
}

void QVPedestrianCountingController::confirmRange() {
  if (!choiceDate_) return closeCalendar();
  // If the two dates are more than kPeopleLongestRangeSeconds apart, an alert is shown and the
  // calendar closes without changing the range.
  if (preChoiceDate_ &&
      std::abs(choiceDate_->timeIntervalSince1970() - preChoiceDate_->timeIntervalSince1970()) >
          kPeopleLongestRangeSeconds) {
    if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage(kTooLongText);
    closeCalendar();
    preChoiceDate_.reset();
    return;
  }
  // patrolDayRange supplies the shown text and both moment strings, with or without a previous
  // date.
  const auto range = patrolDayRange(*choiceDate_, preChoiceDate_);
  options_[kDateOption][kSettingText] = range.text;
  startTime_ = range.startTime;
  endTime_ = range.endTime;
  closeCalendar();
  preChoiceDate_.reset();
  drawBrokenLine();
}

void QVPedestrianCountingController::closeCalendar() {
  // Every step checks for null, so this also runs when no calendar is open.
  if (dateContentView) dateContentView->removeFromSuperview();
  dateContentView.reset();
  if (optionView) {
    optionView->setUserInteractionEnabled(true);
    optionView->reloadData();
  }
  if (calendar) calendar->clearPreviousSelection();
  calendar.reset();
}

// ---- the option list

int64_t QVPedestrianCountingController::numberOfItemsInSection(UICollectionView&, int64_t) {
  return static_cast<int64_t>(options_.size());
}

std::shared_ptr<UICollectionViewCell> QVPedestrianCountingController::cellForItemAtIndexPath(
    UICollectionView& view, NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<QVOptionCell>(
      view.dequeueReusableCellWithReuseIdentifier(kOptionCellId));
  if (!cell) cell = QVOptionCell::cell();
  // An out-of-range item gets back the cell unfilled.
  if (path.row < 0 || static_cast<size_t>(path.row) >= options_.size()) return cell;
  const auto& row = options_[static_cast<size_t>(path.row)];
  cell->imageView->setImage(UIImage::imageNamed(row[0]));
  cell->optionName->setText(row[1]);
  cell->configLabel->setText(row[kSettingText]);
  return cell;
}

void QVPedestrianCountingController::didSelectItemAtIndexPath(UICollectionView& view,
                                                              NSIndexPath path) {
  // Selection and deselection both go through markPatrolOption before any action.
  markPatrolOption(view, path);
  if (path.row == kCameraOption) {
    // Clearing the flag lets deviceChoice accept the chooser's notification.
    setChoosingForPatrolTab(false);
    if (auto nav = navigationController())
      nav->pushViewController(
          std::make_shared<QVPatrolSelectController>("QVPatrolSelectController"), true);
  } else if (path.row == kDateOption) {
    datePicker();
  }
}

void QVPedestrianCountingController::didDeselectItemAtIndexPath(UICollectionView& view,
                                                                NSIndexPath path) {
  markPatrolOption(view, path);
}
