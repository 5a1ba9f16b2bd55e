// The store-patrol tab on a pinned date, against the scripted SDK.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "app/patrol/qv_detail_shop_patrol_controller.h"
#include "app/patrol/qv_patrol_cells.h"
#include "app/patrol/qv_patrol_select_controller.h"
#include "app/patrol/qv_shop_round_controller.h"
#include "app/shell/qv_shop_round_page.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/progress_overlay.h"
#include "tests/app/patrol/patrol_page_fixture.h"

namespace app_test {
namespace {

// Builds the SOAP body the fake SDK returns for GetPatrolAnalytics. It adds one CountedHistory
// element per item, in the given order, with IDs numbered from 1. Names and counts are pasted in
// without escaping.
std::string countsReply(const std::vector<std::pair<std::string, int>>& items) {
  std::string xml = "<GetPatrolAnalyticsResponse><GetPatrolAnalyticsResult>";
  int id = 1;
  for (const auto& [name, count] : items)
    xml += "<CountedHistory><ID>" + std::to_string(id++) + "</ID><Name>" + name + "</Name><Count>" +
           std::to_string(count) + "</Count></CountedHistory>";
  return xml + "</GetPatrolAnalyticsResult></GetPatrolAnalyticsResponse>";
}

// Fixture for the patrol tab. SetUp clears the shared choosing-for-patrol-tab flag, so a
// device-change notification is treated as meant for the people-counting page unless a test sets
// the flag itself.
class patroltab : public PatrolPageTest {
 protected:
  void SetUp() override {
    PatrolPageTest::SetUp();
    setChoosingForPatrolTab(false);
  }

  // The tab shown in a tab bar on the sign-in navigation, as after sign-in.
  void show(const std::vector<std::pair<std::string, int>>& first = {{"清洁", 3}}) {
    // The reply is scripted before the controller exists, because the page's first appearance
    // during the settle below already sends the analytics request.
    counts(first);
    page = std::make_shared<QVShopRoundController>();
    tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({page});
    // Pushing the tab bar onto the sign-in navigation makes the page appear. The settle then runs
    // the queued work, so the request and its reply are handled before the test reads the page.
    d->navigationControllerLogin()->pushViewController(tabs, false);
    h.settle();
  }
  void counts(const std::vector<std::pair<std::string, int>>& items) {
    // Tests call this again before each tap that sends a new request, so that request finds counts
    // to return.
    fake->scriptCommonReply("GetPatrolAnalytics", replyBlock(soapReply(countsReply(items))));
  }
  // The analytics requests sent so far.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    // Keeps only this page's analytics requests, in the order they were sent, so tests can count
    // them and match against the latest body.
    for (const auto& c : fake->commonCommands())
      if (c.command == "GetPatrolAnalytics") out.push_back(c.body);
    return out;
  }
  static std::string range(const std::string& start, const std::string& end,
                           const std::string& sn = "") {
    // The expected fragment of a request body for a time window and device serial. An empty sn
    // stands for all devices. Tests search for it with find, so the newlines must match the body's
    // layout exactly.
    return "<startTime>" + start + "</startTime>\n<endTime>" + end + "</endTime>\n<SN>" + sn +
           "</SN>\n";
  }
  // Row 0 is the camera option and row 1 the date option. "(none)" makes a missing cell or a
  // failed cast show up as a mismatched value rather than a null dereference.
  std::string setting(size_t row) {
    auto cell = std::dynamic_pointer_cast<QVShopPatrolOptionCell>(
        page->optionCollectionView->cellForItemAtIndexPath({0, static_cast<int64_t>(row)}));
    return cell ? cell->configLabel->text() : "(none)";
  }
  std::vector<std::string> lastSheet() {
    // The buttons of the most recently recorded dialog, which is the sheet shown after a day is
    // tapped, or empty if no dialog was recorded.
    auto all = platform_test::recordedDialogs();
    return all.empty() ? std::vector<std::string>{} : all.back().buttons;
  }
  // The calendar counts as open only while its container exists and is attached to a superview.
  bool calendarOpen() { return page->dateContentView && page->dateContentView->superview(); }
};

// The pinned clock puts today on 2015-03-10. The default window is therefore 03-04 00:00:00
// through 03-10 23:59:59, seven whole days, with an empty SN for all devices.
TEST_F(patroltab, FirstAppearanceAsksForTheLastSevenDaysOfAllDevices) {
  show();
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_NE(requests()[0].find(range("2015-03-04T00:00:00", "2015-03-10T23:59:59")),
            std::string::npos)
      << requests()[0];
  EXPECT_EQ(page->sn(), "");
  EXPECT_TRUE(page->showSegment());
  // Each option is an image name, a title and a config text. The details option has an empty
  // config text.
  const std::vector<std::vector<std::string>> options = {
      {"inspect_record_icon_camera_nor.png", "选择摄像机", "默认为全部"},
      {"inspect_record_icon_date_nor.png", "选择日期", "默认为最近一周"},
      {"inspect_record_icon_detailed_nor.png", "查看详细记录", ""},
  };
  EXPECT_EQ(page->option(), options);
  for (size_t i = 0; i < options.size(); ++i) {
    auto cell = std::dynamic_pointer_cast<QVShopPatrolOptionCell>(
        page->optionCollectionView->cellForItemAtIndexPath({0, static_cast<int64_t>(i)}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->image->image()->name(), options[i][0]);
    EXPECT_EQ(cell->optionName->text(), options[i][1]);
    EXPECT_EQ(cell->configLabel->text(), options[i][2]);
  }
  auto title = page->patrolItemTableView->headerViewForSection(0);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "巡店记录");
  auto row = std::dynamic_pointer_cast<QVPatrolItemCell>(
      page->patrolItemTableView->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->patrolItemName->text(), "清洁");
  EXPECT_EQ(row->patrolItemNumber->text(), "3");
  // The overlay that covered the fetch is gone.
  for (const auto& v : page->view()->subviews())
    EXPECT_EQ(std::dynamic_pointer_cast<ProgressOverlay>(v), nullptr);
}

// With counts 0, 5 and 10 the largest is 10. The expected widths fit 23 plus 180 times count over
// largest: 23, 23+90=113 and 23+180=203. Colours are taken in row order.
TEST_F(patroltab, BarsGrowWithTheCountAgainstTheLargest) {
  show({{"a", 0}, {"b", 5}, {"c", 10}});
  EXPECT_EQ(page->maxLengthOfPatrolImage(), 10);
  const struct {
    const char* picture;
    double width;
  } want[] = {{"inspect_record_length_red.png", 23},
              {"inspect_record_length_green.png", 113},
              {"inspect_record_length_purple.png", 203}};
  // For each row, the bar keeps its left edge and the number label starts 5 points past the bar's
  // right end. The image is tiled with 15-point left and 8-point right caps, so a wider bar keeps
  // its ends intact.
  for (int64_t i = 0; i < 3; ++i) {
    auto row = std::dynamic_pointer_cast<QVPatrolItemCell>(
        page->patrolItemTableView->cellForRowAtIndexPath({0, i}));
    ASSERT_NE(row, nullptr) << i;
    const auto& w = want[i];
    const CGRect bar = row->patrolItemImage->frame();
    EXPECT_EQ(bar.width, w.width) << i;
    EXPECT_EQ(row->patrolItemImage->image()->name(), w.picture) << i;
    EXPECT_EQ(row->patrolItemImage->image()->capInsets(), (UIEdgeInsets{0, 15, 0, 8}));
    EXPECT_EQ(row->patrolItemImage->image()->resizingMode(), UIImageResizingModeTile);
    EXPECT_EQ(row->patrolItemNumber->frame().x, bar.x + bar.width + 5) << i;
  }
}

// Builds the cell directly, without the page, to check widths at zero and at LLONG_MAX. For
// example, LLONG_MAX/2 over LLONG_MAX is just under one half. Times 180 that is just under 90,
// which is cut to 89, plus 23 gives 112.
TEST_F(patroltab, BarWidthsAtTheEdges) {
  const struct {
    int64_t count, largest;
    double width;
  } cases[] = {
      {0, 0, 23},                       // nothing counted yet
      {7, 0, 23},                       // a largest of 0 gives no length
      {1, 3, 83},                       // truncated toward zero
      {LLONG_MAX, LLONG_MAX, 203},      // no overflow on a huge count
      {LLONG_MAX / 2, LLONG_MAX, 112},  // just under half
  };
  for (const auto& c : cases) {
    QVPatrolItemCell cell;
    // Only the width may change, so the origin and height are read before setImage and compared
    // after it.
    const double x = cell.patrolItemImage->frame().x;
    const double y = cell.patrolItemImage->frame().y;
    const double hgt = cell.patrolItemImage->frame().height;
    cell.setImage(UIImage::imageNamed("inspect_record_length_red.png"), c.count, c.largest);
    EXPECT_EQ(cell.patrolItemImage->frame(), (CGRect{x, y, c.width, hgt})) << c.count;
    EXPECT_EQ(cell.patrolItemNumber->frame().x, x + c.width + 5);
  }
}

// Twelve rows share a palette of ten pictures. Row i takes picture i % 10, so rows 10 and 11 reuse
// the first two. The palette itself also repeats: entry 6 equals entry 0.
TEST_F(patroltab, RowsPastTenStartTheColoursAgain) {
  std::vector<std::pair<std::string, int>> items;
  for (int i = 0; i < 12; ++i) items.emplace_back("item" + std::to_string(i), i);
  show(items);
  const std::vector<std::string> pictures = page->patrolAnalyticItemImages();
  ASSERT_EQ(pictures.size(), 10u);
  EXPECT_EQ(pictures[6], pictures[0]);
  EXPECT_EQ(pictures[4], "inspect_record_length_violet.png");
  EXPECT_EQ(pictures[5], "inspect_record_length_yellow.png");
  for (int64_t i : {9, 10, 11}) {
    auto cell = std::dynamic_pointer_cast<QVPatrolItemCell>(
        page->cellForRowAtIndexPath(*page->patrolItemTableView, {0, i}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->patrolItemImage->image()->name(), pictures[static_cast<size_t>(i % 10)]);
    EXPECT_EQ(cell->patrolItemName->text(), "item" + std::to_string(i));
  }
}

TEST_F(patroltab, AFailedRequestShowsNoRows) {
  // std::nullopt scripts a failed request. The failure is silent: no items are stored, the largest
  // stays at 1, no rows appear and no dialog is shown.
  fake->scriptCommonReply("GetPatrolAnalytics", std::nullopt);
  page = std::make_shared<QVShopRoundController>();
  tabs = std::make_shared<UITabBarController>();
  tabs->setViewControllers({page});
  d->navigationControllerLogin()->pushViewController(tabs, false);
  h.settle();
  EXPECT_FALSE(page->patrolAnalyticItems().has_value());
  EXPECT_EQ(page->maxLengthOfPatrolImage(), 1);
  EXPECT_TRUE(page->patrolItemTableView->visibleRows().empty());
  EXPECT_TRUE(platform_test::recordedDialogs().empty());
}

// While the calendar is open, the driver refuses taps on the disabled option list and throws
// DriveRefused.
TEST_F(patroltab, TheCalendarHidesTheTabBarAndStopsTheOptions) {
  show();
  ASSERT_FALSE(tabs->tabBar()->isHidden());
  h.tap("选择日期");
  ASSERT_TRUE(calendarOpen());
  EXPECT_TRUE(tabs->tabBar()->isHidden());
  EXPECT_FALSE(page->optionCollectionView->isUserInteractionEnabled());
  EXPECT_THROW(h.tap("选择摄像机"), platform_test::DriveRefused);
  const CGRect list = page->optionCollectionView->frame();
  // The calendar panel starts directly under the option list. Weeks start on weekday 2, and the
  // content area is 150 points shorter than the panel.
  EXPECT_EQ(page->dateContentView->frame().y, list.y + list.height);
  EXPECT_EQ(page->calendarView->firstWeekday(), 2);
  EXPECT_EQ(page->calendarView->monthTitle(), "2015年03月");
  EXPECT_EQ(page->calendarView->menuHeight(), 50);
  EXPECT_EQ(page->calendarView->contentHeight(), page->dateContentView->frame().height - 150);
  bool slid = false;
  // Passes if any recorded animation used the calendar slide duration.
  for (const auto& a : h.animations()) slid = slid || a.duration == kCalendarSlideSeconds;
  EXPECT_TRUE(slid);
}

TEST_F(patroltab, OneDayConfirmedIsTheRange) {
  show();
  h.tap("选择日期");
  // Scripted before the confirm tap, because confirming sends the request that reads these counts.
  counts({{"清洁", 1}});
  h.tap("9");
  EXPECT_EQ(lastSheet(), (std::vector<std::string>{"取消", "确定", "选择时间段"}));
  EXPECT_FALSE(page->preChoiceDate().has_value());
  h.tap("确定");
  // A single confirmed day becomes the whole range, from 00:00:00 to 23:59:59. Confirming also
  // closes the calendar, restores the tab bar and options, and leaves no earlier day remembered.
  EXPECT_EQ(setting(1), "2015-03-09");
  EXPECT_EQ(page->startTime(), "2015-03-09T00:00:00");
  EXPECT_EQ(page->endTime(), "2015-03-09T23:59:59");
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_NE(requests()[1].find(range("2015-03-09T00:00:00", "2015-03-09T23:59:59")),
            std::string::npos);
  EXPECT_FALSE(calendarOpen());
  EXPECT_FALSE(tabs->tabBar()->isHidden());
  EXPECT_TRUE(page->optionCollectionView->isUserInteractionEnabled());
  EXPECT_TRUE(page->showSegment());
  EXPECT_FALSE(page->preChoiceDate().has_value());
}

TEST_F(patroltab, TwoDaysMakeARangeInEitherOrder) {
  // The two orders give the same window, with the earlier day as start, so the page sorts the two
  // days itself.
  const struct { const char *first, *second; } cases[] = {{"9", "2"}, {"2", "9"}};
  show();
  for (const auto& c : cases) {
    h.tap("选择日期");
    h.tap(c.first);
    // Asking for a range hides the segment and keeps the calendar open for the second day. The
    // second day's sheet offers only cancel and confirm.
    h.tap("选择时间段");
    EXPECT_FALSE(page->showSegment());
    EXPECT_TRUE(calendarOpen());
    counts({{"清洁", 2}});
    h.tap(c.second);
    EXPECT_EQ(lastSheet(), (std::vector<std::string>{"取消", "确定"}));
    h.tap("确定");
    EXPECT_EQ(setting(1), "2015-03-02至2015-03-09") << c.first;
    EXPECT_EQ(page->startTime(), "2015-03-02T00:00:00");
    EXPECT_EQ(page->endTime(), "2015-03-09T23:59:59");
    EXPECT_NE(requests().back().find(range("2015-03-02T00:00:00", "2015-03-09T23:59:59")),
              std::string::npos);
    EXPECT_TRUE(page->showSegment());
  }
  // A new calendar starts without an earlier day.
  h.tap("选择日期");
  // A new calendar remembers no earlier day from the ranges above, so a single tap and confirm
  // give a single day.
  h.tap("5");
  EXPECT_FALSE(page->preChoiceDate().has_value());
  h.tap("确定");
  EXPECT_EQ(setting(1), "2015-03-05");
}

TEST_F(patroltab, CancelClosesTheCalendarAndKeepsTheRange) {
  show();
  const size_t sent = requests().size();
  // Cancelling after one day, or after asking for a range and tapping a second day, sends no
  // request and keeps the default week and its label.
  for (bool secondDay : {false, true}) {
    h.tap("选择日期");
    h.tap("9");
    if (secondDay) {
      h.tap("选择时间段");
      h.tap("2");
    }
    h.tap("取消");
    EXPECT_FALSE(calendarOpen()) << secondDay;
    EXPECT_FALSE(tabs->tabBar()->isHidden());
    EXPECT_TRUE(page->showSegment());
    EXPECT_EQ(setting(1), "默认为最近一周");
    EXPECT_EQ(page->startTime(), "2015-03-04T00:00:00");
    EXPECT_EQ(page->endTime(), "2015-03-10T23:59:59");
    EXPECT_EQ(requests().size(), sent);
  }
  // The range button is offered again after a cancelled range.
  h.tap("选择日期");
  h.tap("9");
  EXPECT_EQ(lastSheet(), (std::vector<std::string>{"取消", "确定", "选择时间段"}));
}

// Choosing in the chooser sets the shared flag, so the notification reaches this tab, and then
// returns to the tab bar. "所有设备" maps back to an empty SN.
TEST_F(patroltab, ACameraChosenHereAsksForItsCounts) {
  show();
  const struct {
    const char* name;
    const char* sn;
  } cases[] = {{"Cam2", "SN2"}, {"所有设备", ""}};
  for (const auto& c : cases) {
    h.tap("选择摄像机");
    EXPECT_TRUE(choosingForPatrolTab());
    auto chooser = std::dynamic_pointer_cast<QVPatrolSelectController>(
        d->navigationControllerLogin()->topViewController());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->nibName(), "QVPatrolSelectController");
    counts({{"清洁", 4}});
    h.selectRow(c.name);
    EXPECT_EQ(d->navigationControllerLogin()->topViewController(), tabs);
    EXPECT_EQ(page->sn(), c.sn);
    EXPECT_EQ(setting(0), c.name);
    // The window stays the default week. Only the SN changes with the choice.
    EXPECT_NE(requests().back().find(range("2015-03-04T00:00:00", "2015-03-10T23:59:59", c.sn)),
              std::string::npos)
        << requests().back();
  }
  // The first appearance, then per choice the choice's own request and the
  // tab's next appearance.
  EXPECT_EQ(requests().size(), 5u);
}

// A camera chosen asks for its counts off the main thread, and an answer
// that a later choice overtook is dropped: the two answers come back in the
// other order, each with its own counts.
TEST_F(patroltab, CountsOfTheLatestChoiceWinAndNeverWaitOnTheMainThread) {
  // With the flag set, this page handles the notifications, as if they came from the chooser.
  show();
  setChoosingForPatrolTab(true);
  fake->script("server_common_command", {0, 1.0});  // the first choice answers last
  counts({{"清洁", 9}});                             // read by the second choice
  counts({{"清洁", 7}});                             // read by the first
  // Two choices in a row. Settling after each sends its request without waiting for the delayed
  // answer.
  for (const char* sn : {"SN2", "SN3"}) {
    NSNotificationCenter::defaultCenter().postNotificationName(kDeviceChangedNotification,
                                                               QVDeviceChoice{{"Cam", sn}});
    h.settle();
  }
  // Advancing the clock one second lets the delayed answer arrive. Only the counts for SN3, the
  // later choice, may be shown, which is 9.
  h.advance(1.0);
  h.settle();
  EXPECT_EQ(page->sn(), "SN3");
  auto row = std::dynamic_pointer_cast<QVPatrolItemCell>(
      page->patrolItemTableView->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->patrolItemNumber->text(), "9");
  // The fake records which of its calls ran on the main thread. None of the server calls may have.
  const auto onMain = fake->mainThreadCalls();
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), "server_common_command"), 0);
}

// With the flag cleared, the choice belongs to the people-counting page. This tab sends no request
// and keeps its SN and camera label.
TEST_F(patroltab, AChoiceForThePeopleCountingPageIsIgnored) {
  show();
  const size_t sent = requests().size();
  setChoosingForPatrolTab(false);
  NSNotificationCenter::defaultCenter().postNotificationName(kDeviceChangedNotification,
                                                             QVDeviceChoice{{"Cam2", "SN2"}});
  h.settle();
  EXPECT_EQ(requests().size(), sent);
  EXPECT_EQ(page->sn(), "");
  EXPECT_EQ(setting(0), "默认为全部");
}

// The page appears twice: once on show and again on the return from the chooser. Exactly one more
// request checks that appearing again does not make one notification send several requests.
TEST_F(patroltab, EachChoiceIsAnsweredOnceHoweverOftenThePageAppeared) {
  show();
  // Away to the chooser and back: the page appears a second time.
  h.tap("选择摄像机");
  h.selectRow("Cam2");
  const size_t sent = requests().size();
  setChoosingForPatrolTab(true);
  NSNotificationCenter::defaultCenter().postNotificationName(kDeviceChangedNotification,
                                                             QVDeviceChoice{{"Cam2", "SN2"}});
  h.settle();
  EXPECT_EQ(requests().size(), sent + 1);
}

// Opening details from the date and camera state set above. The detail page gets the current
// window and the chosen SN2.
TEST_F(patroltab, DetailsOpenForTheCurrentRangeAndCamera) {
  show();
  h.tap("选择摄像机");
  h.selectRow("Cam2");
  h.tap("查看详细记录");
  auto detail = std::dynamic_pointer_cast<QVDetailShopPatrolController>(
      d->navigationControllerLogin()->topViewController());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->nibName(), "QVDetailShopPatrolController");
  EXPECT_EQ(detail->startTime(), "2015-03-04T00:00:00");
  EXPECT_EQ(detail->endTime(), "2015-03-10T23:59:59");
  EXPECT_EQ(detail->sn(), "SN2");
  // The details option's background image is checked after the detail page has been pushed.
  auto cell = page->optionCollectionView->cellForItemAtIndexPath({0, 2});
  ASSERT_NE(cell, nullptr);
  auto bg = std::dynamic_pointer_cast<UIImageView>(cell->backgroundView());
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->image()->name(), "inspect_record_side_bg_nor.png");
}

TEST_F(patroltab, TheSignInPageMakesTheTabThroughTheMakerItIsGiven) {
  // Without a maker, makeShopRoundPage still returns a page with the right nib name, but it is not
  // a QVShopRoundController.
  auto fallback = makeShopRoundPage();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->nibName(), "QVShopRoundController");
  EXPECT_EQ(std::dynamic_pointer_cast<QVShopRoundController>(fallback), nullptr);
  setShopRoundPageMaker([] { return std::make_shared<QVShopRoundController>(); });
  auto made = std::dynamic_pointer_cast<QVShopRoundController>(makeShopRoundPage());
  // Cleared again straight away, so the maker installed here does not leak into other tests.
  setShopRoundPageMaker(nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->nibName(), "QVShopRoundController");
}

}  // namespace
}  // namespace app_test
