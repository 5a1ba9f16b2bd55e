// The patrol history page against the simulated platform.
#include <gtest/gtest.h>

#include "app/patrol/qv_detail_shop_patrol_controller.h"
#include "tests/app/patrol/patrol_loopback_fixture.h"

namespace app_test {
namespace {

// The month range every page opened by open() asks for; the default record time of 2015-03-09
// falls inside it.
constexpr const char* kMarchStart = "2015-03-01T00:00:00";
constexpr const char* kMarchEnd = "2015-03-31T23:59:59";

class patrolhistory : public PatrolLoopbackTest {
 protected:
  void SetUp() override {
    PatrolLoopbackTest::SetUp();
    std::lock_guard<std::mutex> g(service.patrol().m);
    service.patrol().items = {{"1", "货架清洁"}, {"2", "清洁"}, {"3", "收银"}};
    // Ids 1 to 3 are taken by the seeded items, so an item the platform adds during a test gets id
    // 4. The first name contains the second, which ShowsRecordsNamingACurrentItemOnce relies on.
    service.patrol().next_item_id = 4;
  }
  // A record saved on the platform: its device name tells it apart.
  void record(const std::string& name, const std::string& itemIds,
              const std::string& time = "2015-03-09T08:30:15.123") {
    std::lock_guard<std::mutex> g(service.patrol().m);
    auto& p = service.patrol();
    // Record ids are one-based and follow push order. The lock is the same one every test takes
    // before touching the simulated patrol state.
    p.records.push_back({std::to_string(p.records.size() + 1), "101", name, itemIds, time, 0});
  }
  void open() {
    // The page is built for the March range with an empty serial and pushed without animation.
    // settle() lets its first fetch and table load finish before rows are read.
    page = std::make_shared<QVDetailShopPatrolController>(kDetailShopPatrolNib, kMarchStart,
                                                          kMarchEnd, "");
    d->navigationControllerLogin()->pushViewController(page, false);
    h.settle();
  }
  void pull(const std::shared_ptr<PullToRefresh>& view) {
    // Ending a drag 10 points past the trigger distance starts the view's refresh; settle() lets
    // the request and the reload finish.
    view->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 10);
    h.settle();
  }
  // The device names of the shown rows, in order.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    // Column 2 of a shown row is the device name that record() set.
    for (const auto& row : page->detailPatrolItems()) out.push_back(row.at(2));
    return out;
  }
  std::string label(int64_t row, int64_t tag) {
    // Gives "(none)" when there is no cell or the tagged subview is not a label, so a missing cell
    // fails the comparison instead of crashing.
    auto cell = page->tableView->cellForRowAtIndexPath({0, row});
    auto l = cell ? std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(tag)) : nullptr;
    return l ? l->text() : "(none)";
  }

  std::shared_ptr<QVDetailShopPatrolController> page;
};

TEST_F(patrolhistory, ShowsRecordsNamingACurrentItemOnce) {
  record("A", "1");                // 货架清洁 holds 清洁 too: shown once
  record("B", "9");                // an item no longer there: no name
  record("C", "3,2");              // 收银,清洁
  record("D", "2", "2015-03-09");  // a time too short to show
  open();
  // B names only item 9, which is not current, and D's time is too short, so only A and C are
  // shown, in the order they were saved.
  EXPECT_EQ(shown(), (std::vector<std::string>{"A", "C"}));
  // The T separator is shown as a space, and the fraction .123 is cut off.
  EXPECT_EQ(label(0, kDetailTimeTag), "2015-03-09 08:30:15");
  EXPECT_EQ(label(0, kDetailTextTag), "A");
  // Record A names item 1 only, and its label shows 货架清洁 once, although 清洁 also occurs inside it.
  EXPECT_EQ(label(0, kDetailItemsTag), "货架清洁");
  EXPECT_EQ(label(1, kDetailItemsTag), "收银,清洁");
  auto cell = page->tableView->cellForRowAtIndexPath({0, 0});
  auto picture = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(kDetailPictureTag));
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(picture->image(), nullptr);
  EXPECT_EQ(picture->image()->name(), "message_list_torvakyun_bg.png");

  // Tapping a row shows its picture enlarged until the ground is tapped.
  h.selectRow(page->tableView, 0);
  ASSERT_NE(page->enlargedBackground, nullptr);
  auto frame = h.outlet<UIView>("enlargedFrame");
  ASSERT_NE(frame, nullptr);
  // The frame's geometry is fixed by the page. The grow animation scales from 0.1 to 1 over half a
  // second.
  EXPECT_EQ(frame->frame(), (CGRect{2, 166, 316, 216}));
  const auto* grow = frame->layer().animationForKey("transform");
  ASSERT_NE(grow, nullptr);
  EXPECT_EQ(grow->values, (std::vector<double>{0.1, 1}));
  EXPECT_DOUBLE_EQ(grow->duration, 0.5);
  h.tap(page->enlargedBackground);
  // Tapping the background takes the frame out of the view tree, so looking up its outlet gives
  // null.
  EXPECT_EQ(h.outlet<UIView>("enlargedFrame"), nullptr);
}

// A record is kept only when it names a current item, and with the item list cleared none does.
TEST_F(patrolhistory, WithoutCurrentItemsNothingIsShown) {
  record("A", "1");
  {
    std::lock_guard<std::mutex> g(service.patrol().m);
    service.patrol().items.clear();
  }
  open();
  EXPECT_TRUE(shown().empty());
}

TEST_F(patrolhistory, PullingDownPutsNewRecordsOnTop) {
  record("A", "2");
  record("B", "3");
  open();
  ASSERT_EQ(shown(), (std::vector<std::string>{"A", "B"}));
  pull(page->header);
  // A pull that brings nothing new leaves the rows as they were, with no duplicates.
  EXPECT_EQ(shown(), (std::vector<std::string>{"A", "B"}));
  // A record saved through the app, as the live page does.
  ASSERT_TRUE(patrol().savedPatrolRecordByDeviceID("101", "N", "1,3", "2015-03-10T09:00:00", ""));
  // M is stored on the platform but names only item 9, so the next pull adds only N, above the
  // older rows.
  record("M", "9");  // saved too, but names no current item
  pull(page->header);
  EXPECT_EQ(shown(), (std::vector<std::string>{"N", "A", "B"}));
  // After settle() the header's refresh has ended.
  EXPECT_FALSE(page->isReFreshing());
}

TEST_F(patrolhistory, PullingUpBringsTheNextPage) {
  // Fifteen records that name item 2. A page holds ten rows, as the first check shows.
  for (int i = 0; i < 15; ++i) record(std::string("R") + std::to_string(i), "2");
  open();
  EXPECT_EQ(shown().size(), 10u);
  // The first footer pull asks for page 1 again, adds no duplicates and still moves pageIndex to
  // 2. The second pull brings rows 11 to 15 and moves it to 3.
  pull(page->footer);  // page 1 again: nothing new
  EXPECT_EQ(shown().size(), 10u);
  EXPECT_EQ(page->pageIndex(), 2u);
  pull(page->footer);
  ASSERT_EQ(shown().size(), 15u);
  EXPECT_EQ(shown().back(), "R14");
  EXPECT_EQ(page->pageIndex(), 3u);
  // An empty page adds no rows and does not advance pageIndex.
  pull(page->footer);  // an empty page changes nothing
  EXPECT_EQ(shown().size(), 15u);
  EXPECT_EQ(page->pageIndex(), 3u);
}

TEST_F(patrolhistory, IncompleteRowsAreNotShown) {
  const QVPatrolItemMap items = {{"清洁", "2"}};
  const std::string time = "2015-03-09T08:30:15";
  struct Case {
    QVStringRow row;
    bool shown;
  };
  // A row is shown only with six columns, a time of at least 19 characters and a current item name
  // in column 4. An 18-character time or the unknown 收银 hides it.
  const Case cases[] = {
      {{"1", "101", "A", "u", "清洁", time}, true},
      {{"1", "101", "A", "u", "清洁"}, false},
      {{"1", "101", "A", "u", "清洁", time.substr(0, 18)}, false},
      {{"1", "101", "A", "u", "收银", time}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QVDetailShopPatrolController::shows(c.row, items), c.shown) << c.row.size();
  // Without an item map, even the complete first row is hidden.
  EXPECT_FALSE(QVDetailShopPatrolController::shows(cases[0].row, std::nullopt));
}

}  // namespace
}  // namespace app_test
