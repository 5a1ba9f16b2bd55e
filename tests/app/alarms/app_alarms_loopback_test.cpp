// The alarm list through the real SDK against the simulated platform, the
// app's clock and zone pinned.
#include <gtest/gtest.h>

#include <set>

#include "platform/media/http_fetcher.h"
#include "sim/platform/sim_pictures.h"
#include "tests/app/alarms/alarm_loopback_fixture.h"

namespace app_test {
namespace {

// Puts alarm records straight into the simulated service's store under its mutex, shows the
// messages tab through AlarmPageHost, and checks both the page's state and the requests the
// platform recorded. SetUp gives the service a 20-row alarm page, the size against which the
// page's pull-up rule is tested. Each test builds its records before showing the page, because
// showing is what sends the first GetAlarmHistory and the unread-count query. next_ keeps counting
// across addAlarms calls, and across clearAlarms, so alarm IDs stay unique within a test.
class alarms : public AlarmLoopbackTest {
 protected:
  void SetUp() override {
    AlarmLoopbackTest::SetUp();
    // Tests that need another page size override it before showing the page.
    service.set_alarm_page_size(20);
  }

  // `count` alarms of alice, the first `unread` of them unread, IDs "x0"...
  void addAlarms(int count, int unread, const std::string& dtime = "2024-05-01 08:00:00") {
    // The service answers requests on its own thread and reads this store under the same mutex.
    std::lock_guard<std::mutex> g(service.records().m);
    auto& items = service.records().items;
    for (int i = 0; i < count; ++i) {
      // next_ is shared by every call, so a second call continues from where the first stopped:
      // after three alarms the next ID is "x3".
      const std::string n = std::to_string(next_++);
      items.push_back({"alarm",
                       {{"account", "alice"},
                        {"ID", "x" + n},
                        {"ImageUrl", "http://img.example.invalid/x" + n + ".jpg"},
                        {"Content", "Motion " + n},
                        {"SN", "QV0000000001"},
                        {"DeviceName", "Front door"},
                        {"State", i < unread ? "0" : "1"},
                        {"Dtime", dtime}}});
    }
  }
  void clearAlarms() {
    std::lock_guard<std::mutex> g(service.records().m);
    service.records().items.clear();
  }
  // Operations appear in the order the platform received them.
  std::vector<qvsim::platform_request_t> requestsOf(const std::string& op) const {
    std::vector<qvsim::platform_request_t> out;
    for (auto& r : platform.requests())
      if (r.operation == op) out.push_back(r);
    return out;
  }
  // The pageIndex of each GetAlarmHistory in order; a retried page shows up twice.
  std::vector<std::string> pagesAsked() const {
    std::vector<std::string> out;
    for (auto& r : requestsOf("GetAlarmHistory"))
      out.push_back(qvsim::request_param(r, "pageIndex"));
    return out;
  }

  AlarmPageHost host{h};
  int next_ = 0;
};

// Each case adds one extra read alarm, so the list is never empty even when nothing is unread. The
// count button appears from one unread alarm and caps its title at "99+". Mark-all appears from
// three, pushing the table down from y 8 to y 36. The badge passed in as "" stays "" while
// anything is unread and is cleared to nullopt when nothing is.
TEST_F(alarms, UnreadCountButtonMarkAllAndBadge) {
  struct Case {
    int unread;
    bool shown;
    std::string title;
    bool markAll;
  } const cases[] = {
      {0, false, "", false}, {1, true, "1", false},  {2, true, "2", false},
      {3, true, "3", true},  {99, true, "99", true}, {100, true, "99+", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unread);
    clearAlarms();
    addAlarms(c.unread + 1, c.unread);
    // A badge left from before is cleared when nothing is unread.
    auto page = host.show(d, kAlarmRight, std::string());
    EXPECT_EQ(!page->btnAlertCount->isHidden(), c.shown);
    if (c.shown) {
      EXPECT_EQ(page->btnAlertCount->currentTitle(), c.title);
      EXPECT_EQ(host.badge(), std::optional<std::string>(""));
    } else {
      EXPECT_EQ(host.badge(), std::nullopt);
    }
    EXPECT_EQ(!page->flagButton->isHidden(), c.markAll);
    const CGRect table = page->alarmInfoTableView->frame();
    EXPECT_EQ(table.y, c.markAll ? 36.0 : 8.0);
  }
}

TEST_F(alarms, ListShowsTheAlarmsWithTheirTimes) {
  // Only the first alarm is unread; it is dated the pinned day, so its cell shows the today prefix
  // and the time of day, while the older one shows the full timestamp.
  addAlarms(1, 1, "2024-05-06 08:30:00");
  addAlarms(1, 0, "2024-05-01 08:00:00");
  auto page = host.show(d, kAlarmRight);
  ASSERT_EQ(page->allAlarmInfoList().size(), 2u);
  const auto& first = *page->allAlarmInfoList()[0];
  EXPECT_EQ(first.alert_id, "x0");
  EXPECT_EQ(first.content, "Motion 0");
  EXPECT_EQ(first.name, "Front door");
  EXPECT_EQ(first.sn, "QV0000000001");
  EXPECT_EQ(first.alarmImageUrl, "http://img.example.invalid/x0.jpg");
  EXPECT_EQ(first.is_read, 0);
  auto cells = host.alarmCells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0]->dataLabel->text(), "今天 08:30:00");
  EXPECT_EQ(cells[1]->dataLabel->text(), "2024-05-01 08:00:00");
  // Unread rows use the "nor" background and read rows the "press" one; the device image is the
  // placeholder until a picture loads.
  EXPECT_EQ(cells[0]->cellBgImage->image()->name(), "message_list_nor.png");
  EXPECT_EQ(cells[1]->cellBgImage->image()->name(), "message_list_press.png");
  EXPECT_EQ(cells[0]->cellDevImage->image()->name(), "message_list_torvakyun_bg.png");
  EXPECT_TRUE(cells[0]->cellBtnrecord->isHidden());
  EXPECT_EQ(cells[1]->tag(), 1);
  // The range: 90 days back from the pinned clock.
  EXPECT_EQ(page->startDateString(), "2024-02-06T10:00:00.000");
  EXPECT_EQ(page->endDateString(), "2024-05-06T10:00:00.000");
  auto asked = requestsOf("GetAlarmHistory");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(qvsim::request_param(asked[0], "startTime"), "2024-02-06T10:00:00.000");
  EXPECT_EQ(qvsim::request_param(asked[0], "pageIndex"), "1");
  // The page number is the next page to ask for, so it is 2 after the first page arrived.
  EXPECT_EQ(page->alarmPageNumber(), 2);
}

TEST_F(alarms, RowsShowTheSnapshotsThePlatformServes) {
  // Switches the shared image loader to real HTTP fetches so that the served bytes are what is
  // drawn.
  ImageLoader::sharedLoader().setFetcher(makeHttpImageFetcher());
  service.serve_picture("/alarm/s.png", "image/png", qvsim::sim_png_picture(40, 30, 250, 10, 10));
  service.serve_picture("/alarm/broken.png", "image/png", "<html>no picture</html>");
  addAlarms(3, 0);
  {
    std::lock_guard<std::mutex> g(service.records().m);
    auto& items = service.records().items;
    // Records are appended, so the last three are this call's.
    const size_t first = items.size() - 3;  // the three just added
    items[first].set("ImageUrl", service.picture_url("/alarm/s.png"));
    items[first + 1].set("ImageUrl", service.picture_url("/alarm/broken.png"));
    items[first + 2].set("ImageUrl", service.picture_url("/alarm/missing.png"));
  }
  host.show(d, kAlarmRight);
  // The first call lays out the rows, which starts their picture requests; settle lets those
  // requests finish before the cells are read again.
  host.alarmCells();  // drawn: the rows ask for their pictures
  h.settle();
  auto cells = host.alarmCells();
  ASSERT_EQ(cells.size(), 3u);
  auto shot = cells[0]->cellDevImage->image();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->name(), service.picture_url("/alarm/s.png"));
  EXPECT_EQ(shot->width(), 40);
  EXPECT_EQ(shot->height(), 30);
  ASSERT_FALSE(shot->rgba().empty());
  EXPECT_EQ(shot->rgba()[0], 250);
  // Bytes that are no picture, and a missing one, leave the placeholder.
  EXPECT_EQ(cells[1]->cellDevImage->image()->name(), "message_list_torvakyun_bg.png");
  EXPECT_EQ(cells[2]->cellDevImage->image()->name(), "message_list_torvakyun_bg.png");
  // All three URLs were requested, including the two that failed to decode or were not served.
  const auto fetched = ImageLoader::sharedLoader().fetched();
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()),
            (std::set<std::string>{service.picture_url("/alarm/s.png"),
                                   service.picture_url("/alarm/broken.png"),
                                   service.picture_url("/alarm/missing.png")}));
}

TEST_F(alarms, PullUpLoadsMoreOnlyFromTwentyOn) {
  // With 19 rows on the first page, a pull-up asks for nothing more. With 20 it asks for page 2
  // and receives the remaining 3, giving 23 rows and next page 3.
  for (int listed : {19, 20}) {
    SCOPED_TRACE(listed);
    clearAlarms();
    addAlarms(listed + 3, 0);
    // Only `listed` arrive on the first page.
    service.set_alarm_page_size(static_cast<size_t>(listed));
    auto page = host.show(d, kAlarmRight);
    ASSERT_EQ(page->allAlarmInfoList().size(), static_cast<size_t>(listed));
    const size_t before = requestsOf("GetAlarmHistory").size();
    host.pull(page->alarmRefreshFooter);
    const auto asked = pagesAsked();
    if (listed < 20) {
      EXPECT_EQ(asked.size(), before);
      EXPECT_EQ(page->allAlarmInfoList().size(), 19u);
    } else {
      ASSERT_EQ(asked.size(), before + 1);
      EXPECT_EQ(asked.back(), "2");
      EXPECT_EQ(page->allAlarmInfoList().size(), 23u);
      EXPECT_EQ(page->alarmPageNumber(), 3);
    }
    // In both cases the footer must leave its loading state.
    EXPECT_NE(page->alarmRefreshFooter->state(), PullToRefreshLoading);
  }
}

TEST_F(alarms, AFailedPageIsAskedForAgain) {
  addAlarms(25, 0);
  auto page = host.show(d, kAlarmRight);
  ASSERT_EQ(page->allAlarmInfoList().size(), 20u);
  // The scripted fault answers the next GetAlarmHistory, as the expectations below show: the first
  // pull fails and the second gets the real page.
  platform.script("GetAlarmHistory", qvsim::soap_fault("busy"));
  host.pull(page->alarmRefreshFooter);
  EXPECT_EQ(page->allAlarmInfoList().size(), 20u);
  // A failed page does not advance the page number, so the next pull asks for page 2 again.
  EXPECT_EQ(page->alarmPageNumber(), 2);
  host.pull(page->alarmRefreshFooter);
  EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2", "2"}));
  EXPECT_EQ(page->allAlarmInfoList().size(), 25u);
  EXPECT_EQ(page->alarmPageNumber(), 3);
}

TEST_F(alarms, PullDownReloadsFromTheFirstPage) {
  addAlarms(25, 0);
  auto page = host.show(d, kAlarmRight);
  host.pull(page->alarmRefreshFooter);
  ASSERT_EQ(page->allAlarmInfoList().size(), 25u);
  // An hour later, the header pull reloads from page 1 with a range ending at the new time,
  // dropping the five rows the earlier pull-up had added.
  h.advance(3600);
  host.pull(page->alarmRefreshHeader);
  EXPECT_TRUE(page->isAlarmRefreshing());
  EXPECT_EQ(page->allAlarmInfoList().size(), 20u);
  EXPECT_EQ(page->alarmPageNumber(), 2);
  EXPECT_EQ(page->endDateString(), "2024-05-06T11:00:00.000");
  EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2", "1"}));
  EXPECT_NE(page->alarmRefreshHeader->state(), PullToRefreshLoading);
}

TEST_F(alarms, WithoutTheRightNothingIsAskedFor) {
  addAlarms(5, 5);
  // XOR with -1 flips every bit, so the actor lacks the alarm right and keeps every other one.
  auto page = host.show(d, kAlarmRight ^ -1);
  EXPECT_TRUE(page->allAlarmInfoList().empty());
  EXPECT_TRUE(page->flagButton->isHidden());
  EXPECT_EQ(page->alarmInfoTableView->frame().y, 8.0);
  auto toasts = host.toasts(d);
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "无权限查看报警"), toasts.end());
  // Every reload says so again and asks nothing.
  host.pull(page->alarmRefreshHeader);
  EXPECT_NE(page->alarmRefreshHeader->state(), PullToRefreshLoading);
  EXPECT_TRUE(requestsOf("GetAlarmHistory").empty());
  // The message goes after its time.
  h.advance(kPostAlertMessageSeconds + 1);
  EXPECT_TRUE(host.toasts(d).empty());
}

TEST_F(alarms, MarkingOneSendsItsIdAndRefreshesTheCount) {
  addAlarms(4, 4);
  auto page = host.show(d, kAlarmRight);
  ASSERT_EQ(page->btnAlertCount->currentTitle(), "4");
  auto cells = host.alarmCells();
  ASSERT_GE(cells.size(), 2u);
  h.tap(cells[1]->cellSelectButton);
  h.settle();
  // A row marked read in the app becomes 2, unlike the 1 of alarms that arrive already read; the
  // unread count drops by one.
  EXPECT_EQ(page->allAlarmInfoList()[1]->is_read, 2);
  EXPECT_EQ(page->allAlarmInfoList()[0]->is_read, 0);
  auto marks = requestsOf("MarkAlarmHistroyRead");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(qvsim::request_param(marks[0], "id"), "x1");
  EXPECT_EQ(page->btnAlertCount->currentTitle(), "3");
  EXPECT_EQ(host.alarmCells()[1]->cellBgImage->image()->name(), "message_list_press.png");
  // A row already read keeps its state and is still sent.
  h.tap(host.alarmCells()[1]->cellSelectButton);
  EXPECT_EQ(requestsOf("MarkAlarmHistroyRead").size(), 2u);
  EXPECT_EQ(page->btnAlertCount->currentTitle(), "3");
}

TEST_F(alarms, MarkingAllClearsTheCountAndTheBadge) {
  addAlarms(5, 5);
  auto page = host.show(d, kAlarmRight);
  ASSERT_FALSE(page->flagButton->isHidden());
  ASSERT_EQ(host.badge(), std::optional<std::string>(""));
  // The button is found by its selector name, not by a view reference.
  h.tap("@flagButton");
  h.settle();
  for (auto& a : page->allAlarmInfoList()) EXPECT_EQ(a->is_read, 2);
  EXPECT_EQ(requestsOf("MarkAlarmHistoryAllRead").size(), 1u);
  EXPECT_TRUE(page->btnAlertCount->isHidden());
  EXPECT_TRUE(page->flagButton->isHidden());
  EXPECT_EQ(host.badge(), std::nullopt);
  // The screen dump no longer shows any badge on the messages tab.
  EXPECT_EQ(h.screen().find("(badge 信息"), std::string::npos) << h.screen();
}

TEST_F(alarms, ZoomingMarksTheAlarmReadAndAsksForItsPicture) {
  addAlarms(2, 2);
  auto page = host.show(d, kAlarmRight);
  auto cells = host.alarmCells();
  ASSERT_EQ(cells.size(), 2u);
  auto zoom = page->mediaZoom();
  // The zoom helper is attached to each row's picture view; zooming the second row uses its
  // alarm's URL.
  ASSERT_TRUE(zoom->isInstalledOn(cells[1]->cellDevImage));
  ASSERT_TRUE(zoom->zoomView(cells[1]->cellDevImage));
  EXPECT_EQ(zoom->zoomedURL(), "http://img.example.invalid/x1.jpg");
  // The URL is not served, so the zoom shows the placeholder the row already had.
  EXPECT_EQ(zoom->zoomedImage()->name(), "message_list_torvakyun_bg.png");
  EXPECT_EQ(zoom->zoomedFrame(), page->view()->bounds());
  EXPECT_EQ(zoom->zoomedParent(), page);
  EXPECT_EQ(zoom->zoomedTitle(), "");
  h.settle();
  // Zooming counts as reading: the alarm is marked and the count goes from 2 to 1.
  EXPECT_EQ(page->allAlarmInfoList()[1]->is_read, 2);
  auto marks = requestsOf("MarkAlarmHistroyRead");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(qvsim::request_param(marks[0], "id"), "x1");
  EXPECT_EQ(page->btnAlertCount->currentTitle(), "1");
}

TEST_F(alarms, AFailedCountCountsAsNone) {
  addAlarms(5, 5);
  // A failing unread-count query is treated like zero: the list still loads, the count button
  // hides and the "" badge is cleared.
  platform.script("GetAlarmHistoryUnReadCount", qvsim::soap_fault("busy"));
  auto page = host.show(d, kAlarmRight, std::string());
  EXPECT_EQ(page->allAlarmInfoList().size(), 5u);
  EXPECT_TRUE(page->btnAlertCount->isHidden());
  EXPECT_EQ(host.badge(), std::nullopt);
}

}  // namespace
}  // namespace app_test
