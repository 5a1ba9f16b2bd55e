// The store-patrol tab: per patrol item, how many patrol records the chosen
// camera (or all devices) has in the chosen days, as coloured bars. Options
// lead to the camera chooser, a calendar for the days and the history.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/patrol/patrol_pages.h"
#include "app/shell/qv_shop_patrol.h"
#include "platform/core/notification.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/calendar_view.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/tab_bar.h"
#include "platform/ui/table.h"

constexpr const char* kShopRoundNib = "QVShopRoundController";
// The default range: today and the six days before it.
constexpr double kDefaultRangeSeconds = 518400;
constexpr double kCalendarSlideSeconds = 0.5;
constexpr double kCalendarMenuHeight = 50;
// What the calendar's content leaves free below it.
constexpr double kCalendarBottomMargin = 100;
constexpr int kCalendarFirstWeekday = 2;  // Monday
constexpr double kCalendarDayCircleRatio = 0.9;
constexpr double kCalendarMenuRatio = 2.0;

// Which sheet an action-sheet answer belongs to.
enum : int32_t { kDateRangeSheet = 0, kItemRemovalSheet = 1 };
// The date sheet's buttons.
enum : int64_t { kSheetCancel = 0, kSheetConfirm = 1, kSheetRange = 2 };
// The collections, told apart by tag.
enum : int64_t { kOptionListTag = 0, kPatrolManageTag = 1 };

class QVShopRoundController : public UIViewController,
                              public UICollectionViewDataSource,
                              public UICollectionViewDelegate,
                              public UITableViewDataSource,
                              public UITableViewDelegate,
                              public CalendarViewDelegate,
                              public UIActionSheetDelegate {
 public:
  explicit QVShopRoundController(std::string nibName = kShopRoundNib);
  ~QVShopRoundController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // Fetches the counts of the current camera and range and shows them
  // (main thread; blocks until the platform answers).
  void patrolItemsAnalytic();
  void deviceChoice(const NSNotification& notification);
  void datePicker();

  // Calendar.
  void calendarDidDateSelected(CalendarView& calendar, NSDate date) override;
  bool calendarHaveEvent(CalendarView&, NSDate) override { return false; }
  // Sheets.
  void clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) override;
  // The option list.
  int64_t numberOfItemsInSection(UICollectionView& view, int64_t section) override;
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView& view,
                                                               NSIndexPath path) override;
  void didSelectItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  void didDeselectItemAtIndexPath(UICollectionView& view, NSIndexPath path) override;
  // The count table.
  int64_t numberOfRowsInSection(UITableView& table, int64_t section) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath path) override;
  std::string titleForHeaderInSection(UITableView& table, int64_t section) override;

  // The patrol item list's refresh; the list itself comes with item
  // management.
  virtual void configPatrolManageCollectionView() {}

  // State.
  const std::vector<std::vector<std::string>>& option() const { return option_; }
  const std::optional<QVStringRows>& patrolAnalyticItems() const { return patrolAnalyticItems_; }
  const std::vector<std::string>& patrolAnalyticItemImages() const { return images_; }
  int64_t maxLengthOfPatrolImage() const { return maxLengthOfPatrolImage_; }
  int32_t collectionTag() const { return collectionTag_; }
  bool showSegment() const { return showSegment_; }
  const std::string& startTime() const { return startTime_; }
  const std::string& endTime() const { return endTime_; }
  const std::string& sn() const { return sn_; }
  std::optional<NSDate> choiceDate() const { return choiceDate_; }
  std::optional<NSDate> preChoiceDate() const { return preChoiceDate_; }

  std::shared_ptr<UICollectionView> optionCollectionView;
  std::shared_ptr<UICollectionView> patrolManageCollectionView;
  std::shared_ptr<UITableView> patrolItemTableView;
  std::shared_ptr<UIView> dateContentView;
  std::shared_ptr<CalendarView> calendarView;

 private:
  struct Counts {
    std::optional<QVStringRows> rows;
    int64_t largest = 1;
  };
  static Counts fetchCounts(const std::string& start, const std::string& end,
                            const std::string& sn);
  void showCounts(Counts counts);
  void closeCalendar();
  void confirmRange();
  std::shared_ptr<UITabBar> tabBar() const;

  std::vector<std::vector<std::string>> option_;
  std::optional<QVStringRows> patrolAnalyticItems_;
  std::vector<std::string> images_;
  int64_t maxLengthOfPatrolImage_ = 1;
  int32_t collectionTag_ = kDateRangeSheet;
  bool showSegment_ = true;
  std::string startTime_, endTime_, sn_;
  std::optional<NSDate> choiceDate_, preChoiceDate_;
  NSNotificationCenter::Token choiceToken_ = 0;
};

// Day texts as the platform takes them.
std::string patrolDayText(const NSDate& date);
