// The collection view and the month calendar: item selection and its
// refusal, the calendar's days and what it remembers of taps.
#include <gtest/gtest.h>

#include "platform/foundation/date.h"
#include "platform/harness/harness.h"
#include "platform/ui/calendar_view.h"
#include "platform/ui/collection_view.h"
#include "platform/harness/road.h"
#include "platform/ui/screen.h"

namespace {

using platform_test::DriveRefused;
using platform_test::Harness;

// The data source and delegate for the collection view. Cells are reused under the identifier
// "item", and each cell carries a label outlet named "label" whose text is the row's name, which
// lets the harness tap items by "a", "b" and "c". heard records each selection change in order.
struct Items : UICollectionViewDataSource, UICollectionViewDelegate {
  std::vector<std::string> names{"a", "b", "c"};
  std::vector<std::string> heard;
  int64_t numberOfItemsInSection(UICollectionView&, int64_t) override {
    return static_cast<int64_t>(names.size());
  }
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView& v,
                                                               NSIndexPath p) override {
    // The queue may have no cell to reuse; in that case a cell is built, and its label is attached
    // only then.
    auto cell = v.dequeueReusableCellWithReuseIdentifier("item");
    if (!cell) {
      cell = std::make_shared<UICollectionViewCell>(CGRect{0, 0, 100, 40});
      cell->setReuseIdentifier("item");
      auto label = std::make_shared<UILabel>(CGRect{0, 0, 100, 40});
      label->setOutletName("label");
      cell->contentView()->addSubview(label);
    }
    outlet<UILabel>(*cell, "label")->setText(names[static_cast<size_t>(p.row)]);
    return cell;
  }
  void didSelectItemAtIndexPath(UICollectionView&, NSIndexPath p) override {
    heard.push_back("select " + std::to_string(p.row));
  }
  void didDeselectItemAtIndexPath(UICollectionView&, NSIndexPath p) override {
    heard.push_back("deselect " + std::to_string(p.row));
  }
};

// Stores each tapped day as seconds since 1970 so the test can compare taps by subtraction.
struct Days : CalendarViewDelegate {
  std::vector<double> tapped;
  void calendarDidDateSelected(CalendarView&, NSDate d) override {
    tapped.push_back(d.timeIntervalSince1970());
  }
};

std::shared_ptr<UIWindow> keyWindow() {
  auto w = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  w->makeKeyAndVisible();
  return w;
}

TEST(Collection, TapsSelectAndDeselectUntilTapsAreStopped) {
  Harness h;
  auto w = keyWindow();
  auto items = std::make_shared<Items>();
  auto c = std::make_shared<UICollectionView>(CGRect{0, 0, 200, 80});
  c->setItemSize({100, 40});
  c->setDataSource(items);
  c->setDelegate(items);
  w->addSubview(c);
  // Two per row, two rows.
  EXPECT_EQ(c->cellForItemAtIndexPath({0, 2})->frame(), (CGRect{0, 40, 100, 40}));
  h.tap("b");
  h.tap("c");
  // Tapping c while b is selected first deselects b, so selection holds one item and the delegate
  // hears the deselect before the select.
  EXPECT_EQ(items->heard, (std::vector<std::string>{"select 1", "deselect 1", "select 2"}));
  EXPECT_EQ(c->indexPathForSelectedItem(), (NSIndexPath{0, 2}));
  c->setUserInteractionEnabled(false);
  // With interaction off, a drive is refused, touchItem returns false, and cells rebuilt by
  // reloadData show as disabled.
  EXPECT_THROW(h.tap("a"), DriveRefused);
  EXPECT_FALSE(c->touchItem({0, 0}));
  c->reloadData();
  EXPECT_FALSE(c->cellForItemAtIndexPath({0, 0})->isEnabled());
  c->setUserInteractionEnabled(true);
  // Turning interaction back on makes taps work again.
  h.tap("a");
  EXPECT_EQ(items->heard.back(), "select 0");
  // The screen dump reports the item count from the data source.
  EXPECT_NE(platform_test::currentScreen().find("collection 3 items"), std::string::npos);
}

TEST(CalendarView, ShowsTheMonthAndRemembersThePreviousTap) {
  Harness::Options o;
  o.start = 1425952800.0;  // 2015-03-10 10:00 in Asia/Shanghai
  Harness h(o);
  auto w = keyWindow();
  auto days = std::make_shared<Days>();
  auto cal = std::make_shared<CalendarView>(CGRect{0, 0, 320, 300}, 2, 0.9, 2.0);
  cal->setMenuHeight(50);
  cal->setDelegate(days);
  w->addSubview(cal);
  cal->loadCalendar();
  // The title is taken from the harness start time in March 2015.
  EXPECT_EQ(cal->monthTitle(), "2015年03月");
  // 2015-03-01 is a Sunday: with Monday first it is the row's last day.
  auto first = std::dynamic_pointer_cast<UIButton>(h.find("1"));
  ASSERT_NE(first, nullptr);
  // Each of the 7 columns is 320/7 wide. Sunday is column 6 when Monday comes first, so x = 6 ×
  // 320/7 ≈ 274.3.
  EXPECT_EQ(first->frame().x, 6 * 320.0 / 7);
  EXPECT_NE(h.find("31"), nullptr);
  h.tap("9");
  // The first tap has nothing before it; after the second tap the remembered date is the 9th, the
  // day tapped first.
  EXPECT_FALSE(cal->previousDate().has_value());
  h.tap("2");
  ASSERT_TRUE(cal->previousDate().has_value());
  const auto c = NSCalendar::currentCalendar().components(
      NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay, *cal->previousDate());
  EXPECT_EQ(std::vector<long>({c.year, c.month, c.day}), (std::vector<long>{2015, 3, 9}));
  EXPECT_EQ(days->tapped.size(), 2u);
  // The 9th tapped before the 2nd are 7 days apart: 604800 s.
  EXPECT_EQ(days->tapped[0] - days->tapped[1], 7 * 86400.0);
  // Once the memory is cleared, the next tap again has no previous date.
  cal->clearPreviousSelection();
  h.tap("5");
  EXPECT_FALSE(cal->previousDate().has_value());
  // February 2015 has 28 days.
  h.tap("<");
  EXPECT_EQ(cal->monthTitle(), "2015年02月");
  EXPECT_NE(h.find("28"), nullptr);
  EXPECT_EQ(h.find("29"), nullptr);
  // February 2015 has no 30th, so touching that day fails.
  EXPECT_FALSE(cal->touchDay(30));
  h.tap(">");
  // Two steps forward from February land on April.
  h.tap(">");
  EXPECT_EQ(cal->monthTitle(), "2015年04月");
}

}  // namespace
