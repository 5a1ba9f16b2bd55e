// The people-counting page on a pinned date, against the scripted SDK.
#include <gtest/gtest.h>

#include "app/patrol/patrol_pages.h"
#include "app/patrol/qv_pedestrian_counting_controller.h"
#include "app/shell/qv_people_counting_page.h"
#include "tests/app/patrol/patrol_page_fixture.h"

namespace app_test {
namespace {

using Texts = std::vector<std::string>;
struct Count {
  std::string day;  // yyyy-MM-dd
  int in, out;
};

// Builds the GetVcaAnalytics reply with one CountedVca per entry, stamped at midnight of its day.
// Days left out are simply absent from the reply; the page fills them with zeros.
std::string countsReply(const std::vector<Count>& counts) {
  std::string xml = "<GetVcaAnalyticsResponse><GetVcaAnalyticsResult>";
  for (const auto& c : counts)
    xml += "<CountedVca><Time>" + c.day + "T00:00:00</Time><In>" + std::to_string(c.in) +
           "</In><Out>" + std::to_string(c.out) + "</Out></CountedVca>";
  return xml + "</GetVcaAnalyticsResult></GetVcaAnalyticsResponse>";
}

// Fixture for the people-counting page, which is pushed directly onto the sign-in navigation with
// no tab bar.
class people : public PatrolPageTest {
 protected:
  void open(const std::vector<Count>& first = {}) {
    counts(first);
    page = std::make_shared<QVPedestrianCountingController>();
    d->navigationControllerLogin()->pushViewController(page, false);
    h.settle();
  }
  void counts(const std::vector<Count>& c) { reply("GetVcaAnalytics", countsReply(c)); }
  // Taps day `first` of the shown month, asks for a range, moves `months`
  // on, taps `second` and confirms, with `c` as the platform's answer.
  void range(long first, int months, long second, const std::vector<Count>& c) {
    // Item 1 of the option view is the date option. A negative months value goes back that many
    // months before the first tap, then forward the same number before the second. For example,
    // range(30, -2, 1, …) taps January 30, then March 1.
    ASSERT_TRUE(page->optionView->touchItem({0, 1}));
    for (int i = 0; i > months; --i) page->calendar->showPreviousMonth();
    ASSERT_TRUE(page->calendar->touchDay(first));
    h.settle();
    answerSheet("选择时间段");
    for (int i = 0; i < -months; ++i) page->calendar->showNextMonth();
    ASSERT_TRUE(page->calendar->touchDay(second));
    h.settle();
    counts(c);
    answerSheet("确定");
  }
  // Finds a series by colour. Blue is the in line and red the out line.
  const LineChartSeries* line(const UIColor& colour) {
    for (const auto& s : page->lineChartView->series())
      if (s.color == colour) return &s;
    return nullptr;
  }
  Texts ins() {
    auto s = line(UIColor::colorWithRed(0, 0, 1, 1));
    return s ? s->values : Texts{};
  }
  std::string lastRequest() {
    auto b = bodies("GetVcaAnalytics");
    return b.empty() ? std::string() : b.back();
  }
  static std::string span(const std::string& start, const std::string& end) {
    return "<startTime>" + start + "</startTime>\n<endTime>" + end + "</endTime>\n";
  }

  // Hides the fixture's page with the pedestrian controller's own type, so tests reach its members
  // without casts.
  std::shared_ptr<QVPedestrianCountingController> page;
};

// Unlike the patrol tab, this page's default keeps the clock time. It runs from seven days before
// now (10:00 on 2015-03-10) to now, giving seven points labelled 03 to 09.
TEST_F(people, TheDefaultRangeIsTheSevenDaysBeforeNow) {
  open();
  EXPECT_NE(lastRequest().find(span("2015-03-03T10:00:00", "2015-03-10T10:00:00") + "<SN></SN>"),
            std::string::npos)
      << lastRequest();
  EXPECT_EQ(page->lineChartView->xLabels, (Texts{"03", "04", "05", "06", "07", "08", "09"}));
  EXPECT_EQ(ins(), Texts(7, "0"));
  EXPECT_EQ(page->options()[1][2], "默认为最近一周");
  // Nothing counted: the fixed scale.
  EXPECT_EQ(page->lineChartView->yLabels, (Texts{"0", "5", "10", "15", "20", "25"}));
  EXPECT_EQ(page->totalCountingsLabel->text(), "总计进：0（人）；出：0（人）");
}

// 03-02 to 03-09 inclusive is eight points. Days missing from the reply become "0". Confirming
// closes the calendar and forgets the first day.
TEST_F(people, AConfirmedRangeGivesADayPerPointWithZerosBetween) {
  open();
  range(9, 0, 2, {{"2015-03-03", 4, 1}, {"2015-03-05", 6, 2}});
  EXPECT_NE(lastRequest().find(span("2015-03-02T00:00:00", "2015-03-09T23:59:59")),
            std::string::npos)
      << lastRequest();
  EXPECT_EQ(page->options()[1][2], "2015-03-02至2015-03-09");
  EXPECT_EQ(page->lineChartView->xLabels, (Texts{"02", "03", "04", "05", "06", "07", "08", "09"}));
  EXPECT_EQ(ins(), (Texts{"0", "4", "0", "6", "0", "0", "0", "0"}));
  EXPECT_EQ(page->dateContentView, nullptr);
  EXPECT_FALSE(page->preChoiceDate());
}

// Totals: in is 10+20+5=35 and out is 5+0+15=20. A maximum of 20 over five steps gives an interval
// of 4.
TEST_F(people, TotalsAndScaleFollowTheValues) {
  open();
  range(2, 0, 4, {{"2015-03-02", 10, 5}, {"2015-03-03", 20, 0}, {"2015-03-04", 5, 15}});
  EXPECT_EQ(page->totalCountingsLabel->text(), "总计进：35（人）；出：20（人）");
  const auto& chart = *page->lineChartView;
  EXPECT_EQ(chart.maxValue, 20);
  EXPECT_EQ(chart.minValue, 0);
  EXPECT_DOUBLE_EQ(chart.interval, 4);
  EXPECT_EQ(chart.yLabels, (Texts{"0", "4", "8", "12", "16", "20"}));
  EXPECT_EQ(chart.yLabelWidth, 39);
  // The out line first, then the in line; 20 lands on the top grid line.
  ASSERT_EQ(chart.series().size(), 2u);
  EXPECT_EQ(chart.series()[0].values, (Texts{"5", "0", "15"}));
  EXPECT_EQ(chart.series()[0].lineWidth, 0.5);
  ASSERT_EQ(chart.points().size(), 2u);
  // Series 1 is the in line, and its point 1 is the value 20, which lies five grid spacings above
  // the bottom axis. Its x is the 39-point label width plus one 50-point step.
  EXPECT_DOUBLE_EQ(chart.points()[1][1].y, chart.bottomAxisY() - 5 * chart.gridSpacing);
  EXPECT_DOUBLE_EQ(chart.points()[1][1].x, 39 + 50);
}

// January 30 through March 1 is 31 points. Index 2 is February 1 and index 30 is March 1, since
// February 2015 has 28 days.
TEST_F(people, ARangeOverAMonthEndKeepsEachDay) {
  open();
  // 2015-01-30 to 2015-03-01: thirty days apart, two firsts of a month.
  range(30, -2, 1, {{"2015-02-01", 7, 0}, {"2015-03-01", 9, 0}});
  const auto in = ins();
  ASSERT_EQ(in.size(), 31u);
  EXPECT_EQ(in[2], "7");
  EXPECT_EQ(in[30], "9");
  EXPECT_EQ(page->lineChartView->xLabels[2], "01");
  EXPECT_EQ(page->lineChartView->xLabels[30], "01");
}

// January 29 to March 1 is one day too many. A toast is shown, no request is sent, the calendar
// closes and the default week stays.
TEST_F(people, MoreThanThirtyDaysIsRefused) {
  open();
  const size_t before = bodies("GetVcaAnalytics").size();
  range(29, -2, 1, {});
  EXPECT_EQ(lastToast(), "请设置时间范围在一个月以内");
  EXPECT_EQ(bodies("GetVcaAnalytics").size(), before);
  EXPECT_EQ(page->startTime(), "2015-03-03T10:00:00");
  EXPECT_EQ(page->options()[1][2], "默认为最近一周");
  EXPECT_EQ(page->dateContentView, nullptr);
  fake->scriptCommonReply("GetVcaAnalytics", std::nullopt);  // the unused answer
}

// Each tap on a box sends a new request, so a reply is scripted before it. With both lines off, no
// series or points remain, but the axes keep their seven x labels. The y labels fit a maximum of 3
// split into five steps of 0.6, cut to whole numbers.
TEST_F(people, BothBoxesOffLeaveAxesWithoutLines) {
  open({{"2015-03-05", 3, 2}});
  ASSERT_EQ(page->lineChartView->series().size(), 2u);
  counts({{"2015-03-05", 3, 2}});
  h.tap(page->inCheckBox);
  ASSERT_EQ(page->lineChartView->series().size(), 1u);
  EXPECT_EQ(page->lineChartView->series()[0].color, UIColor::redColor());
  EXPECT_EQ(page->inCheckBox->currentImage()->name(), "sign_in_page_checkbox_nor.png");
  counts({{"2015-03-05", 3, 2}});
  h.tap(page->outCheckBox);
  EXPECT_TRUE(page->lineChartView->series().empty());
  EXPECT_TRUE(page->lineChartView->points().empty());
  EXPECT_EQ(page->lineChartView->xLabels.size(), 7u);
  EXPECT_EQ(page->lineChartView->yLabels, (Texts{"0", "0", "1", "1", "2", "3"}));
}

// The flag works the opposite way here: a choice made for the patrol tab is ignored, and only with
// the flag cleared does the choice's SN reach this page's request and camera label.
TEST_F(people, OnlyItsOwnCameraChoiceCounts) {
  open();
  const size_t before = bodies("GetVcaAnalytics").size();
  setChoosingForPatrolTab(true);
  NSNotificationCenter::defaultCenter().postNotificationName(kDeviceChangedNotification,
                                                             QVDeviceChoice{{"Cam2", "SN2"}});
  h.settle();
  EXPECT_EQ(bodies("GetVcaAnalytics").size(), before);
  setChoosingForPatrolTab(false);
  counts({});
  NSNotificationCenter::defaultCenter().postNotificationName(kDeviceChangedNotification,
                                                             QVDeviceChoice{{"Cam2", "SN2"}});
  h.settle();
  EXPECT_NE(lastRequest().find("<SN>SN2</SN>"), std::string::npos) << lastRequest();
  EXPECT_EQ(page->options()[0][2], "Cam2");
}

// Once the maker is cleared, makePeopleCountingPage no longer yields the pedestrian controller.
TEST_F(people, TheMoreTabOpensThePageTheAppInstalls) {
  setPeopleCountingPageMaker([] { return std::make_shared<QVPedestrianCountingController>(); });
  auto made = makePeopleCountingPage();
  setPeopleCountingPageMaker(nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<QVPedestrianCountingController>(made), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<QVPedestrianCountingController>(makePeopleCountingPage()),
            nullptr);
}

}  // namespace
}  // namespace app_test
