// Counting the interfaces' traffic into daily rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

class TrafficTest : public ShellTest {
 protected:
  explicit TrafficTest(double start = 1420077600.0) : ShellTest(start) {}
  std::shared_ptr<QVAppDelegate> signedIn() {
    auto d = launch();
    d->Setmyserverid(d.get());
    d->StartnetstatisticsTimer();
    h.settle();
    return d;
  }
  void tick() { h.advance(kNetStatisticsInterval); }
};

TEST_F(TrafficTest, TicksAddToTodayAndTheSums) {
  auto d = signedIn();
  counters->add(1000, 500);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 1000u);
  EXPECT_EQ(d->GetmyCurDayFlow3G(), 500u);
  counters->add(24, 0);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 1024u);
  auto row = d->dbManager()->lastNetStatistics();
  EXPECT_EQ(row.wifi_flow, 1024);
  EXPECT_EQ(row.mobile_flow, 500);
  EXPECT_EQ(d->GetmymonthNetFlowWifi(), 1024u);
  EXPECT_EQ(d->GetmyweekNetFlowWifi(), 1024u);
  EXPECT_EQ(d->GetmymonthNetFlow3G(), 500u);
  d->StopnetstatisticsTimer();
  counters->add(1, 1);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 1024u);
}

TEST_F(TrafficTest, CountersThatWrapOrCrossTheSignBit) {
  counters->set(0xFFFFFF00u, 0x7FFFFF00u);
  auto d = signedIn();
  counters->set(0x100u, 0x80000100u);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 0x200u);
  EXPECT_EQ(d->GetmyCurDayFlow3G(), 0x200u);
}

TEST_F(TrafficTest, AnUnreadableListAddsNothing) {
  auto d = signedIn();
  counters->add(100, 0);
  {
    std::lock_guard<std::mutex> l(counters->m);
    counters->readable = false;
  }
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 0u);
  {
    std::lock_guard<std::mutex> l(counters->m);
    counters->readable = true;
  }
  counters->add(50, 0);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 150u);  // the gap's traffic counts once
}

TEST_F(TrafficTest, ClearZeroesTheMonthButKeepsItsRows) {
  auto d = signedIn();
  counters->add(4000, 2000);
  tick();
  d->CleanNetStatisticsInfo();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 0u);
  EXPECT_EQ(d->GetmymonthNetFlowWifi(), 4000u);  // until the next tick
  auto row = d->dbManager()->lastNetStatistics();
  EXPECT_EQ(row.wifi_flow, 0);
  EXPECT_EQ(row.year, 2015);
  counters->add(10, 0);
  tick();
  EXPECT_EQ(d->GetmymonthNetFlowWifi(), 10u);
  EXPECT_EQ(d->GetmymonthNetFlow3G(), 0u);
}

TEST_F(TrafficTest, TotalsPast32BitsComeBackWhole) {
  auto d = signedIn();
  auto db = d->dbManager();
  ASSERT_TRUE(db->insertNetStatisticsInfo({5000000000ULL, 3000000000ULL, 2015, 2, 6, 2}));
  ASSERT_TRUE(db->insertNetStatisticsInfo({5000000000ULL, 1, 2015, 2, 6, 3}));
  auto last = db->lastNetStatistics();
  EXPECT_EQ(last.mobile_flow, 5000000000LL);
  EXPECT_EQ(db->SumFlowOf3Gmonth(2015, 2), 10000000000LL);
  EXPECT_EQ(db->SumFlowOfWifimonth(2015, 2), 3000000001LL);
  EXPECT_EQ(db->SumFlowOf3Gweek(2015, 2, 6), 10000000000LL);
  EXPECT_EQ(db->SumFlowOfWifiweek(2015, 2, 7), 0);
  EXPECT_TRUE(db->beginTransaction());
  EXPECT_TRUE(db->rollback());
  EXPECT_FALSE(db->excuteSQLWithString("not sql"));
}

// 2014-12-31 23:59:52 in Shanghai.
class NewDayTest : public TrafficTest {
 protected:
  NewDayTest() : TrafficTest(1420041592.0) {}
};

TEST_F(NewDayTest, ANewDayStartsARowAndWeeksStayInTheirMonth) {
  auto d = signedIn();
  EXPECT_EQ(d->statisticsDay(), (StatisticsDay{2014, 12, 1, 4}));
  counters->add(100, 0);
  tick();  // 23:59:57
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 100u);
  EXPECT_EQ(d->GetmyweekNetFlowWifi(), 100u);
  counters->add(7, 0);
  tick();  // 00:00:02: a new day
  EXPECT_EQ(d->statisticsDay(), (StatisticsDay{2015, 1, 1, 5}));
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 0u);
  EXPECT_EQ(d->GetmymonthNetFlowWifi(), 0u);
  EXPECT_EQ(d->GetmyweekNetFlowWifi(), 0u);  // week 1 spans both months
  counters->add(50, 0);
  tick();
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 50u);
  EXPECT_EQ(d->GetmyweekNetFlowWifi(), 50u);
  EXPECT_EQ(d->dbManager()->SumFlowOfWifiweek(2014, 12, 1), 100);
}

}  // namespace
}  // namespace app_test
