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
#include "app/patrol/qv_patrol_manage_views.h"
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
                              public UIActionSheetDelegate,
                              public UITextFieldDelegate,
                              public QVHeaderDelegate {
 public:
  explicit QVShopRoundController(std::string nibName = kShopRoundNib);
  ~QVShopRoundController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // Fetches the counts of the current camera and range in the background
  // and shows them on the main thread, unless a later fetch was asked for
  // meanwhile (main thread).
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

  // ---- patrol item management
  // Asks for the account's items in the background and shows them on the
  // main thread, none selected, unless a later ask was made meanwhile
  // (main thread).
  void configPatrolManageCollectionView();
  void selectAllPatrolItems();
  void addPatrolItem();
  void removePatrolItems();
  bool textFieldShouldReturn(UITextField& field) override;
  // Without the CJK ideographs U+4E01 to U+9FFE.
  static std::string removeChineseCharacter(const std::string& text);
  void keyboardWillShown(const NSNotification& notification);
  void keyboardWillHidden(const NSNotification& notification);
  void backgroundClicked();
  void editEventFromHeaderByTag(int64_t tag) override;
  // Item name to [selected, id].
  const QVPatrolManageItems& patrolManageItemsDic() const { return patrolManageItemsDic_; }
  bool clearSelectedState() const { return clearSelectedState_; }
  std::shared_ptr<QVHeader> header;
  std::shared_ptr<UITextField> addPatrolTextField;
  std::shared_ptr<UIControl> backgroudView;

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
  // Item management's parts of the page set-up and of the callbacks.
  void initPatrolManage();
  void showManageItems(const std::optional<QVPatrolItemMap>& items);
  std::shared_ptr<UICollectionViewCell> manageCellAt(UICollectionView& view, NSIndexPath path);
  void touchManageItem(UICollectionView& view, NSIndexPath path);
  void answerRemoval(int64_t index);
  void registerKeyboard();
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
  QVPatrolManageItems patrolManageItemsDic_;
  bool clearSelectedState_ = false;
  NSNotificationCenter::Token showToken_ = 0, hideToken_ = 0;
  // Fetches answer in any order: each carries the number it was asked
  // under, and one a later fetch overtook is dropped (main thread).
  uint64_t countsGeneration_ = 0, itemsGeneration_ = 0;
};

// Day texts as the platform takes them.
std::string patrolDayText(const NSDate& date);
