// People counting: how many people a counting camera (or all devices) saw
// walk in and out, day by day over at most a month, as two lines of a chart
// that check boxes switch on and off, with the totals.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/qv_shop_patrol.h"
#include "platform/core/notification.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/calendar_view.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/line_chart.h"

constexpr const char* kPedestrianCountingNib = "QVPedestrianCountingController";
constexpr const char* kOptionCellId = "QVOptionCell";
constexpr const char* kMomentPattern = "yyyy-MM-dd'T'HH:mm:ss";
// The default range: the week up to now.
constexpr double kPeopleDefaultRangeSeconds = 604800;
// The longest range, between the two tapped days.
constexpr double kPeopleLongestRangeSeconds = 2592000;
constexpr double kPeopleDaySeconds = 86400;
constexpr double kGuidelineBlinkSeconds = 0.8;
constexpr double kGuidelineBlinks = 3;

class QVOptionCell : public UICollectionViewCell {
 public:
  using UICollectionViewCell::UICollectionViewCell;
  static std::shared_ptr<QVOptionCell> cell();
  std::shared_ptr<UIImageView> imageView;
  std::shared_ptr<UILabel> optionName;
  std::shared_ptr<UILabel> configLabel;
};

class QVPedestrianCountingController : public UIViewController,
                                       public UICollectionViewDataSource,
                                       public UICollectionViewDelegate,
                                       public CalendarViewDelegate,
                                       public UIActionSheetDelegate {
 public:
  explicit QVPedestrianCountingController(std::string nibName = kPedestrianCountingNib);
  ~QVPedestrianCountingController() override;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void animationGuideline();
  // Fetches the counts of the range and camera and draws them.
  void drawBrokenLine();
  // One count text per day of the range, "0" for a day without a row.
  static std::vector<std::string> dataByPedestrianCountings(const QVStringRows& rows, size_t index,
                                                            const std::string& startTime,
                                                            const std::string& endTime);
  void totalCountingsByInData(const std::vector<std::string>& in,
                              const std::vector<std::string>& out);
  static void getMaxNumber(int64_t& largest, int64_t& smallest, const std::vector<std::string>& a,
                           const std::vector<std::string>& b);
  void checkboxClicked(UIButton& box);
  void deviceChoice(const NSNotification& notification);
  void datePicker();
  void pushBack();

  void calendarDidDateSelected(CalendarView& calendar, NSDate date) override;
  bool calendarHaveEvent(CalendarView&, NSDate) override { return false; }
  void clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) override;
  int64_t numberOfItemsInSection(UICollectionView&, int64_t) override;
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView&,
                                                               NSIndexPath) override;
  void didSelectItemAtIndexPath(UICollectionView&, NSIndexPath) override;
  void didDeselectItemAtIndexPath(UICollectionView&, NSIndexPath) override;

  const std::vector<std::vector<std::string>>& options() const { return options_; }
  const std::string& startTime() const { return startTime_; }
  const std::string& endTime() const { return endTime_; }
  const std::string& sn() const { return sn_; }
  bool showSegment() const { return showSegment_; }
  std::optional<NSDate> preChoiceDate() const { return preChoiceDate_; }

  std::shared_ptr<UICollectionView> optionView;
  std::shared_ptr<UIView> dateContentView;
  std::shared_ptr<CalendarView> calendar;
  std::shared_ptr<UILabel> totalCountingsLabel;
  std::shared_ptr<UIButton> outCheckBox, inCheckBox;
  std::shared_ptr<LineChart> lineChartView;

 private:
  void draw(const std::optional<QVStringRows>& rows);
  void closeCalendar();
  void confirmRange();

  std::vector<std::vector<std::string>> options_;
  std::string startTime_, endTime_, sn_;
  bool showSegment_ = true;
  std::optional<NSDate> choiceDate_, preChoiceDate_;
  NSNotificationCenter::Token choiceToken_ = 0;
};
