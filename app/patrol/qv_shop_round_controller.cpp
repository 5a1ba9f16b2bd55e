/*
 * The store-patrol tab's controller: it builds its page layout once in code and wires the option
 * list, the count table and the manage list. It keeps the chosen camera serial and day range as
 * strings. Counts are fetched off the main thread by fetchCounts and shown on the main thread by
 * showCounts. Each fetch carries a generation number, and a reply that a later fetch overtook is
 * dropped. A camera choice arrives as a notification; a day choice goes through datePicker,
 * calendarDidDateSelected, an action sheet and confirmRange, which fetches again and closes the
 * calendar.
 */
#include "app/patrol/qv_shop_round_controller.h"

#include <cstdio>
#include <mutex>

#include "app/patrol/qv_detail_shop_patrol_controller.h"
#include "app/patrol/qv_patrol_cells.h"
#include "app/patrol/qv_patrol_select_controller.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/foundation/strings.h"
#include "platform/ui/progress_overlay.h"

namespace {

constexpr double kPageWidth = 320;
constexpr double kOptionHeight = 44;
constexpr double kOptionListTop = 20;
// The count table sits below the three option rows plus a gap: 20 + 3 × 44 + 8 = 160. The manage
// block then starts at 160 + 230 + 8 = 398, and its buttons at 398 + 30 + 70 = 498.
constexpr double kCountTableTop = kOptionListTop + 3 * kOptionHeight + 8;
constexpr double kCountTableHeight = 230;
constexpr double kManageTop = kCountTableTop + kCountTableHeight + 8;
constexpr double kManageHeaderHeight = 30;
constexpr double kManageListHeight = 70;
constexpr double kManageButtonsTop = kManageTop + kManageHeaderHeight + kManageListHeight;
constexpr double kManageButtonWidth = kPageWidth / 3;
constexpr double kManageButtonHeight = 30;
constexpr double kManageItemWidth = 100;
constexpr double kManageItemHeight = 30;
constexpr const char* kCountSectionTitle = "巡店记录";
// Appended to a patrolDayText result to make the start and end moments of a day, as in
// 0007-03-09T00:00:00.
constexpr const char* kDayStart = "T00:00:00";
constexpr const char* kDayEnd = "T23:59:59";

// Ten bar pictures, one per table row, taken by the row index modulo the list's size in
// cellForRowAtIndexPath.
constexpr const char* kBarPictures[] = {
    "inspect_record_length_red.png",    "inspect_record_length_green.png",
    "inspect_record_length_purple.png", "inspect_record_length_azure.png",
    "inspect_record_length_violet.png", "inspect_record_length_yellow.png",
    "inspect_record_length_red.png",    "inspect_record_length_green.png",
    "inspect_record_length_purple.png", "inspect_record_length_azure.png",
};

// These are the option_ row indexes, in the order viewDidLoad fills them; didSelectItemAtIndexPath
// switches on them.
enum : int64_t { kCameraOption = 0, kDateOption = 1, kDetailOption = 2 };
// Where an option row keeps its setting text.
constexpr size_t kSettingText = 2;

// Builds the nib's view tree: option list, count table, manage header, manage collection and three
// buttons. viewDidLoad later finds them by outlet name.
void buildShopRound(UIViewController&, UIView& root) {
  auto options = addOutlet<UICollectionView>(root, "optionCollectionView",
                                             {0, kOptionListTop, kPageWidth, 3 * kOptionHeight});
  // The tag is what viewDidLoad and every collection callback use to tell this list from the
  // manage list.
  options->setTag(kOptionListTag);
  options->setItemSize({kPageWidth, kOptionHeight});
  addOutlet<UITableView>(root, "patrolItemTableView",
                         {0, kCountTableTop, kPageWidth, kCountTableHeight});
  auto header = std::make_shared<QVHeader>(CGRect{0, kManageTop, kPageWidth, kManageHeaderHeight});
  header->setOutletName("patrolManageHeader");
  root.addSubview(header);
  auto manage = addOutlet<UICollectionView>(
      root, "patrolManageCollectionView",
      {0, kManageTop + kManageHeaderHeight, kPageWidth, kManageListHeight});
  manage->setTag(kPatrolManageTag);
  manage->setItemSize({kManageItemWidth, kManageItemHeight});
  const std::pair<const char*, const char*> buttons[] = {
      {"selectAllButton", "全选"}, {"addButton", "添加"}, {"removeButton", "删除"}};
  // x moves a third of the page each time, so the three buttons start at 0, about 106.7 and about
  // 213.3 and fill the 320 points.
  double x = 0;
  for (const auto& [name, title] : buttons) {
    auto b = addOutlet<UIButton>(root, name,
                                 {x, kManageButtonsTop, kManageButtonWidth, kManageButtonHeight});
    b->setTitle(title, UIControlStateNormal);
    x += kManageButtonWidth;
  }
}

void registerNibs() {
  // The constructor calls this for every controller, but call_once registers the builder once per
  // process, even if controllers are made on several threads.
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kShopRoundNib, buildShopRound); });
}

// An index past the row's end yields a shared empty string, so short rows show empty text. The
// static keeps the returned reference valid.
const std::string& entry(const QVStringRow& row, size_t i) {
  static const std::string none;
  return i < row.size() ? row[i] : none;
}

}  // namespace

// Uses the current calendar, so the day is local. Fields are zero-padded, e.g. year 7, month 3,
// day 9 gives 0007-03-09.
std::string patrolDayText(const NSDate& date) {
  const auto c = NSCalendar::currentCalendar().components(
      NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay, date);
  char text[32];
  std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", c.year, c.month, c.day);
  return text;
}

QVShopRoundController::QVShopRoundController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  registerNibs();
}

// A token of 0 means the observer was never added, so only the registered ones are removed.
QVShopRoundController::~QVShopRoundController() {
  auto& center = NSNotificationCenter::defaultCenter();
  for (auto token : {choiceToken_, showToken_, hideToken_})
    if (token) center.removeObserver(token);
}

void QVShopRoundController::viewDidLoad() {
  auto& root = *view();
  applyPatrolPageLook(root);
  // shared_from_this requires the controller to be owned by a shared_ptr; the page hands itself
  // out as data source and delegate.
  auto self = std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  // Both collections answer to this page; their tags tell them apart.
  for (const char* name : {"optionCollectionView", "patrolManageCollectionView"}) {
    auto c = outlet<UICollectionView>(root, name);
    if (!c) continue;
    if (c->tag() == kOptionListTag) optionCollectionView = c;
    if (c->tag() == kPatrolManageTag) patrolManageCollectionView = c;
  }
  if (optionCollectionView) {
    optionCollectionView->setDataSource(self);
    optionCollectionView->setDelegate(self);
  }
  patrolItemTableView = outlet<UITableView>(root, "patrolItemTableView");
  if (patrolItemTableView) {
    patrolItemTableView->setDataSource(self);
    patrolItemTableView->setDelegate(self);
  }
  // Each row holds a picture name, a title and, at kSettingText, the setting text that
  // deviceChoice and confirmRange overwrite.
  option_ = {
      {"inspect_record_icon_camera_nor.png", "选择摄像机", "默认为全部"},
      {"inspect_record_icon_date_nor.png", "选择日期", "默认为最近一周"},
      {"inspect_record_icon_detailed_nor.png", "查看详细记录", ""},
  };
  sn_.clear();
  showSegment_ = true;
  images_.assign(std::begin(kBarPictures), std::end(kBarPictures));
  const NSDate now = NSDate::date();
  // kDefaultRangeSeconds is six days. Start is six days back at 00:00:00 and end is today at
  // 23:59:59, so seven calendar days are counted.
  startTime_ = patrolDayText(now.dateByAddingTimeInterval(-kDefaultRangeSeconds)) + kDayStart;
  endTime_ = patrolDayText(now) + kDayEnd;
  initPatrolManage();
}

void QVShopRoundController::viewWillAppear(bool) {
  auto self = std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  std::weak_ptr<QVShopRoundController> weak = self;
  auto overlay = ProgressOverlay::initWithView(view());
  overlay->setRemoveFromSuperViewOnHide(true);
  view()->addSubview(overlay);
  // Both generations are bumped, so a reply still on its way from an earlier fetch is dropped when
  // it arrives.
  const uint64_t counts = ++countsGeneration_, items = ++itemsGeneration_;
  overlay->showWhileExecuting(
      [weak, start = startTime_, end = endTime_, sn = sn_, counts, items] {
        Counts fetched = fetchCounts(start, end, sn);
        auto list = QVShopPatrol::sharedShopPatrol().patroItems();
        performSelectorOnMainThread(
            [weak, fetched = std::move(fetched), list = std::move(list), counts, items]() mutable {
              auto page = weak.lock();
              // The page may be gone by the time the reply lands; then nothing is shown.
              if (!page) return;
              // The two results are checked separately. A later patrolItemsAnalytic bumps only
              // countsGeneration_, so the item list can still be shown while these counts are
              // dropped.
              if (items == page->itemsGeneration_) page->showManageItems(list);
              if (counts == page->countsGeneration_) page->showCounts(std::move(fetched));
            },
            true);
      },
      true);
  registerKeyboard();
  // One registration for the page's life: a second one would answer every
  // choice twice.
  if (!choiceToken_)
    choiceToken_ = NSNotificationCenter::defaultCenter().addObserver(
        kDeviceChangedNotification, [weak](const NSNotification& n) {
          if (auto page = weak.lock()) page->deviceChoice(n);
        });
}

// Static and member-free, so it can run on a background thread. The bar scale comes from the
// fetched rows.
QVShopRoundController::Counts QVShopRoundController::fetchCounts(const std::string& start,
                                                                 const std::string& end,
                                                                 const std::string& sn) {
  Counts c;
  c.rows = QVShopPatrol::sharedShopPatrol().patrolAnalyticItemsByStartTime(start, end, sn);
  c.largest = QVShopPatrol::maxPatrolItemCountByPatrolAnalyticItems(c.rows);
  return c;
}

// Main thread only: it replaces the rows and the largest count that the table cells read, then
// reloads.
void QVShopRoundController::showCounts(Counts counts) {
  patrolAnalyticItems_ = std::move(counts.rows);
  maxLengthOfPatrolImage_ = counts.largest;
  if (patrolItemTableView) patrolItemTableView->reloadData();
}

void QVShopRoundController::patrolItemsAnalytic() {
  std::weak_ptr<QVShopRoundController> weak =
      std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  // Taken on the main thread before dispatching; the reply compares against the value current when
  // it lands.
  const uint64_t generation = ++countsGeneration_;
  dispatch_async(dispatch_get_global_queue(0, 0),
                 [weak, start = startTime_, end = endTime_, sn = sn_, generation] {
                   Counts counts = fetchCounts(start, end, sn);
                   dispatch_async(dispatch_get_main_queue(),
                                  [weak, counts = std::move(counts), generation]() mutable {
                                    auto page = weak.lock();
                                    if (page && generation == page->countsGeneration_)
                                      page->showCounts(std::move(counts));
                                  });
                 });
}

void QVShopRoundController::deviceChoice(const NSNotification& notification) {
  // The people-counting page uses the same chooser.
  if (!choosingForPatrolTab()) return;
  // The pointer form of any_cast gives null when the object holds no QVDeviceChoice. Only the
  // choice's first entry is used.
  const auto* choice = std::any_cast<QVDeviceChoice>(&notification.object);
  if (!choice || choice->empty()) return;
  const auto& [name, sn] = *choice->begin();
  sn_ = sn;
  option_[kCameraOption][kSettingText] = name;
  patrolItemsAnalytic();
  if (optionCollectionView) optionCollectionView->reloadData();
}

std::shared_ptr<UITabBar> QVShopRoundController::tabBar() const {
  auto tabs = tabBarController();
  return tabs ? tabs->tabBar() : nullptr;
}

void QVShopRoundController::datePicker() {
  // A tap while the calendar is already open is ignored.
  if (dateContentView) return;
  const CGRect list = optionCollectionView ? optionCollectionView->frame() : CGRect{};
  dateContentView = openRangeCalendar(
      *view(), list, std::static_pointer_cast<QVShopRoundController>(shared_from_this()),
      calendarView);
  calendarView->setOutletName("calendarView");
  // Clearing both the calendar's and the page's earlier tap makes a new range start from a single
  // day.
  calendarView->clearPreviousSelection();
  preChoiceDate_.reset();
  if (auto bar = tabBar()) bar->setHidden(true);
  // The option list stays disabled while the calendar is open; closeCalendar enables it again.
  if (optionCollectionView) optionCollectionView->setUserInteractionEnabled(false);
  calendarView->loadCalendar();
}

// The previous date kept here is what turns a second tap into a range. collectionTag_ routes the
// sheet's answer to the date branch of clickedButtonAtIndex.
void QVShopRoundController::calendarDidDateSelected(CalendarView& calendar, NSDate date) {
  choiceDate_ = date;
  preChoiceDate_ = calendar.previousDate();
  collectionTag_ = kDateRangeSheet;
  auto sheet = std::make_shared<UIActionSheet>(
      "", std::static_pointer_cast<QVShopRoundController>(shared_from_this()));
  // The sheet indexes follow the order of adding: cancel 0, confirm 1, range 2, matching
  // kSheetCancel, kSheetConfirm and kSheetRange.
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
  sheet->addButtonWithTitle("确定");
  if (showSegment_) sheet->addButtonWithTitle("选择时间段");
  sheet->showInView(view());
}

void QVShopRoundController::clickedButtonAtIndex(UIActionSheet&, int64_t index) {
  if (collectionTag_ == kItemRemovalSheet) return answerRemoval(index);
  if (collectionTag_ != kDateRangeSheet) return;
  // Asking for a range keeps the calendar open and clears showSegment_, so the next tap's sheet
  // lacks the range button and that tap carries the earlier day.
  if (index == kSheetRange) {
    showSegment_ = false;
  } else if (index == kSheetCancel) {
    closeCalendar();
    showSegment_ = true;
  } else if (index == kSheetConfirm) {
    showSegment_ = true;
    confirmRange();
  }
}

void QVShopRoundController::confirmRange() {
  if (choiceDate_) {
    // Without a tapped day, the range and texts stay as they were, but the counts and items are
    // still fetched again.
    const auto range = patrolDayRange(*choiceDate_, preChoiceDate_);
    option_[kDateOption][kSettingText] = range.text;
    startTime_ = range.startTime;
    endTime_ = range.endTime;
  }
  patrolItemsAnalytic();
  configPatrolManageCollectionView();
  closeCalendar();
  // Reset after closing, so the next opening starts without an earlier tap.
  preChoiceDate_.reset();
}

// Shows the tab bar, drops the calendar's container, enables and reloads the option list so the
// new setting text appears, then clears the calendar's selection before letting it go.
void QVShopRoundController::closeCalendar() {
  if (auto bar = tabBar()) bar->setHidden(false);
  if (dateContentView) dateContentView->removeFromSuperview();
  dateContentView.reset();
  if (optionCollectionView) {
    optionCollectionView->setUserInteractionEnabled(true);
    optionCollectionView->reloadData();
  }
  if (calendarView) calendarView->clearPreviousSelection();
  calendarView.reset();
}

// ---- the option list

int64_t QVShopRoundController::numberOfItemsInSection(UICollectionView& view, int64_t) {
  // Any other tag gets no items.
  if (view.tag() == kPatrolManageTag) return static_cast<int64_t>(patrolManageItemsDic_.size());
  return view.tag() == kOptionListTag ? static_cast<int64_t>(option_.size()) : 0;
}

std::shared_ptr<UICollectionViewCell> QVShopRoundController::cellForItemAtIndexPath(
    UICollectionView& view, NSIndexPath path) {
  if (view.tag() == kPatrolManageTag) return manageCellAt(view, path);
  auto cell = std::dynamic_pointer_cast<QVShopPatrolOptionCell>(
      view.dequeueReusableCellWithReuseIdentifier(kPatrolOptionCellId));
  if (!cell) cell = QVShopPatrolOptionCell::cell();
  // Cells for another tag or an out-of-range row come back blank.
  if (view.tag() != kOptionListTag || path.row < 0 ||
      static_cast<size_t>(path.row) >= option_.size())
    return cell;
  const auto& row = option_[static_cast<size_t>(path.row)];
  cell->image->setImage(UIImage::imageNamed(row[0]));
  cell->optionName->setText(row[1]);
  cell->configLabel->setText(row[kSettingText]);
  return cell;
}

void QVShopRoundController::didSelectItemAtIndexPath(UICollectionView& view, NSIndexPath path) {
  if (view.tag() == kPatrolManageTag) return touchManageItem(view, path);
  if (view.tag() != kOptionListTag) return;
  markPatrolOption(view, path);
  auto nav = navigationController();
  switch (path.row) {
    case kCameraOption:
      // The flag makes deviceChoice accept the chooser's answer, since the chooser is shared with
      // the people-counting page.
      setChoosingForPatrolTab(true);
      if (nav)
        nav->pushViewController(
            std::make_shared<QVPatrolSelectController>("QVPatrolSelectController"), true);
      break;
    case kDateOption:
      datePicker();
      break;
    case kDetailOption:
      if (nav)
        nav->pushViewController(std::make_shared<QVDetailShopPatrolController>(
                                    "QVDetailShopPatrolController", startTime_, endTime_, sn_),
                                true);
      break;
    default:
      break;
  }
}

void QVShopRoundController::didDeselectItemAtIndexPath(UICollectionView& view, NSIndexPath path) {
  if (view.tag() == kOptionListTag) markPatrolOption(view, path);
}

// ---- the count table

int64_t QVShopRoundController::numberOfRowsInSection(UITableView&, int64_t) {
  // Before the first fetch lands, or when it gave no rows, the table is empty.
  return patrolAnalyticItems_ ? static_cast<int64_t>(patrolAnalyticItems_->size()) : 0;
}

std::string QVShopRoundController::titleForHeaderInSection(UITableView&, int64_t) {
  return kCountSectionTitle;
}

std::shared_ptr<UITableViewCell> QVShopRoundController::cellForRowAtIndexPath(UITableView& table,
                                                                              NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<QVPatrolItemCell>(
      table.dequeueReusableCellWithIdentifier(kPatrolItemCellId));
  if (!cell) cell = std::make_shared<QVPatrolItemCell>();
  if (!patrolAnalyticItems_ || path.row < 0 ||
      static_cast<size_t>(path.row) >= patrolAnalyticItems_->size())
    return cell;
  const size_t i = static_cast<size_t>(path.row);
  const auto& row = (*patrolAnalyticItems_)[i];
  // Column 1 is the item's name and column 2 its count; entry leaves either empty on a short row.
  cell->patrolItemName->setText(entry(row, 1));
  cell->patrolItemNumber->setText(entry(row, 2));
  // Past ten rows the colours start again.
  cell->setImage(UIImage::imageNamed(images_[i % images_.size()]), integerValue(entry(row, 2)),
                 maxLengthOfPatrolImage_);
  return cell;
}
