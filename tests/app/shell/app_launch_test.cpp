// Start-up, files and defaults, the sign-in page's layout, the life-cycle
// handlers and the phone facts.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/shell/app_infomation_manager.h"
#include "app/shell/qv_pages.h"
#include "platform/device/usage_statistics.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/files.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/support/app_bundle.h"

namespace app_test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int rowCount(const std::string& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_stmt* st = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(db, "select count(*) from QVNetStatisticsInfo", -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

using LaunchTest = ShellTest;

TEST_F(LaunchTest, TwoLaunchesInOneRoot) {
  const std::string docs = h.root() + "/Documents";
  auto d = launch();
  // Files, defaults and today's row of a first start.
  EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(docs + "/LocalVideoFile"));
  EXPECT_EQ(d->localVideoPath(), docs + "/LocalVideoFile");
  EXPECT_EQ(d->curUserFilePath(), docs + "/curuserfile.plist");
  EXPECT_EQ(d->userProfileFilePath(), docs + "/userprofile.plist");
  EXPECT_EQ(d->notificationFilePath(), docs + "/notificationfile.plist");
  EXPECT_EQ(readSettingFile(docs + "/settingfile.plist"),
            std::vector<std::string>{"127.0.0.1:8080"});
  EXPECT_EQ(d->localSettingArray(), std::vector<std::string>{"127.0.0.1:8080"});
  struct stat st {};
  ASSERT_EQ(stat((docs + "/settingfile.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey("remoteRecordModeStatus"), "3");
  EXPECT_EQ(slurp(docs + "/snapshot.caf"), slurp(std::string(app_test::appBundle()) + "/snapshot.caf"));
  auto last = d->dbManager()->lastNetStatistics();
  EXPECT_EQ((std::vector<int64_t>{last.mobile_flow, last.wifi_flow, last.year, last.month,
                                  last.week, last.weekday}),
            (std::vector<int64_t>{0, 0, 2015, 1, 1, 5}));
  EXPECT_EQ(rowCount(docs + "/QVdatabase.rdb"), 1);
  // The rest of the launch.
  EXPECT_EQ(fake->count("sdk_init"), 1);
  EXPECT_EQ(d->serverStr(), "127.0.0.1:8080");
  EXPECT_EQ(d->Getmyserverid(), nullptr);
  EXPECT_TRUE(d->window()->isKeyWindow());
  EXPECT_NE(d->shadeView(), nullptr);
  EXPECT_EQ(d->shadeView()->nibName(), "QVShadeView");
  auto& app = UIApplication::sharedApplication();
  EXPECT_EQ(app.statusBarStyle(), UIStatusBarStyleLightContent);
  EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
  auto starts = UsageStatistics::starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].version, "1.0.0");
  EXPECT_EQ(starts[0].appKey, "0000000000");
  EXPECT_TRUE(starts[0].debug);
  EXPECT_EQ(QVAppDelegate::sharedAppDelegate(), d);

  // Traffic counted into today's row, then changed values.
  d->Setmyserverid(d.get());
  d->StartnetstatisticsTimer();
  counters->add(1000, 300);
  h.advance(kNetStatisticsInterval);
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 1000u);
  NSUserDefaults::standardUserDefaults().setObject("remoteRecordModeStatus",
                                                   PlistValue::string("7"));
  ASSERT_TRUE(writeSettingFile(docs + "/settingfile.plist", {"a:1", "b:2"}));
  { std::ofstream(docs + "/snapshot.caf", std::ios::trunc) << "mine"; }

  auto d2 = launch();
  EXPECT_NE(d2, d);
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey("remoteRecordModeStatus"), "7");
  EXPECT_EQ(d2->localSettingArray(), (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(d2->serverStr(), "127.0.0.1:8080");  // a start always begins with the default
  EXPECT_EQ(slurp(docs + "/snapshot.caf"), "mine");
  EXPECT_EQ(rowCount(docs + "/QVdatabase.rdb"), 1);
  EXPECT_EQ(d2->GetmyCurDayFlowWifi(), 1000u);
  EXPECT_EQ(d2->GetmyCurDayFlow3G(), 300u);
  EXPECT_EQ(fake->count("sdk_init"), 2);
}

TEST_F(LaunchTest, SettingFileOfTheWrongShapeStartsAgain) {
  const std::string path = h.root() + "/Documents/settingfile.plist";
  NSFileManager::defaultManager().createDirectoryAtPath(h.root() + "/Documents", true);
  NSPropertyListSerialization::writeToFile(PlistValue::array({PlistValue::integer(3)}), path, true);
  auto d = launch();
  EXPECT_EQ(d->localSettingArray(), std::vector<std::string>{"127.0.0.1:8080"});
  EXPECT_EQ(readSettingFile(path), std::vector<std::string>{"127.0.0.1:8080"});
}

TEST_F(LaunchTest, AnUnopenableDatabaseDoesNotStopTheLaunch) {
  NSFileManager::defaultManager().createDirectoryAtPath(h.root() + "/Documents/QVdatabase.rdb",
                                                        true);
  auto d = launch();
  EXPECT_FALSE(d->dbManager()->isOpen());
  EXPECT_EQ(d->dbManager()->lastNetStatistics().year, 0);
  EXPECT_EQ(d->dbManager()->SumFlowOfWifimonth(2015, 1), 0);
  EXPECT_NE(d->navigationControllerLogin(), nullptr);
}

TEST_F(LaunchTest, SignInLayoutFollowsTheScreen) {
  struct {
    std::optional<UIScreenMode> mode;
    const char* nib;
  } const rows[] = {
      {UIScreenMode{640, 1136}, "QVLoginView_iPhone5"},
      {UIScreenMode{750, 1334}, "QVLoginView_iPhone4"},
      {UIScreenMode{1136, 640}, "QVLoginView_iPhone4"},
      {std::nullopt, "QVLoginView_iPhone4"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.nib);
    h.setScreen(r.mode);
    auto d = launch();
    auto nav = d->navigationControllerLogin();
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(d->window()->rootViewController(), nav);
    // The launch shows the bar; the sign-in page hides it as it appears.
    EXPECT_TRUE(nav->isNavigationBarHidden());
    ASSERT_EQ(nav->viewControllers().size(), 1u);
    auto login = std::dynamic_pointer_cast<QVLoginView>(nav->viewControllers()[0]);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->nibName(), r.nib);
  }
}

TEST_F(LaunchTest, OldSystemsGetTheNavigationViewAdded) {
  platform_test::setSystemVersion("5.1");
  auto d = launch();
  EXPECT_EQ(d->window()->rootViewController(), nullptr);
  ASSERT_EQ(d->window()->subviews().size(), 1u);
  EXPECT_EQ(d->window()->subviews()[0], d->navigationControllerLogin()->view());
}

enum Event { Resign, Background, Foreground, Active };

// A live player that counts what the life-cycle handlers ask of it.
struct CountingPlayer : QVPlayerPage {
  CountingPlayer() : QVPlayerPage("Player") {}
  void PlayerStopBackground() override { events.push_back("stop"); }
  void setShowException(bool flag) override { events.push_back(flag ? "exception" : "clear"); }
  std::vector<std::string> events;
};

TEST_F(LaunchTest, PlayerOnTopStopsWhenTheAppLeavesTheFront) {
  auto d = launch();
  auto player = std::make_shared<CountingPlayer>();
  d->setMyTopViewController(player);
  h.resignActive();
  EXPECT_EQ(player->events, (std::vector<std::string>{"stop", "exception"}));
  h.enterBackground();
  EXPECT_EQ(player->events, (std::vector<std::string>{"stop", "exception", "stop"}));
  h.enterForeground();
  h.becomeActive();
  EXPECT_EQ(player->events.size(), 3u);
  // Another page on top: nothing is asked of the player.
  d->setMyTopViewController(std::make_shared<UIViewController>("Other"));
  h.resignActive();
  h.enterBackground();
  EXPECT_EQ(player->events.size(), 3u);
}

TEST_F(LaunchTest, LifeCycleTable) {
  struct {
    Event event;
    bool top_is_login;
    bool signed_in;
    bool timer_before;
    bool timer_after;
    bool badge_cleared;
  } const rows[] = {
      {Resign, false, true, true, false, false},      {Resign, true, false, true, false, false},
      {Background, false, true, true, false, true},   {Background, true, false, true, false, true},
      {Foreground, true, false, false, false, false}, {Foreground, true, true, false, true, false},
      {Foreground, false, false, false, true, false}, {Foreground, false, true, false, true, false},
      {Active, true, false, false, false, true},      {Active, false, false, false, false, true},
      {Active, true, true, false, true, true},
  };
  auto d = launch();
  auto login = d->navigationControllerLogin()->viewControllers()[0];
  auto other = std::make_shared<UIViewController>("Other");
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(row++);
    d->setMyTopViewController(r.top_is_login ? login : other);
    if (r.signed_in)
      d->Setmyserverid(d.get());
    else
      d->Resetmyserverid();
    if (r.timer_before)
      d->StartnetstatisticsTimer();
    else
      d->StopnetstatisticsTimer();
    h.settle();
    UIApplication::sharedApplication().setApplicationIconBadgeNumber(5);
    counters->add(77, 33);
    switch (r.event) {
      case Resign:
        h.resignActive();
        break;
      case Background:
        h.enterBackground();
        break;
      case Foreground:
        h.enterForeground();
        break;
      case Active:
        h.becomeActive();
        break;
    }
    EXPECT_EQ(d->netStatisticsTimerRunning(), r.timer_after);
    EXPECT_EQ(UIApplication::sharedApplication().applicationIconBadgeNumber(),
              r.badge_cleared ? 0 : 5);
    // Every transition re-takes both baselines.
    EXPECT_EQ(d->baselineWifi().last(), counters->wifi());
    EXPECT_EQ(d->baseline3G().last(), counters->cell());
  }
  EXPECT_EQ(UIApplication::sharedApplication().localNotificationCancels(),
            3 + 1);  // + the launch's activation
}

TEST_F(LaunchTest, TrafficWhileInactiveIsNotCounted) {
  auto d = launch();
  d->Setmyserverid(d.get());
  d->StartnetstatisticsTimer();
  h.settle();
  h.resignActive();
  counters->add(5000, 5000);
  h.advance(20);
  h.becomeActive();
  counters->add(10, 20);
  h.advance(kNetStatisticsInterval);
  EXPECT_EQ(d->GetmyCurDayFlowWifi(), 10u);
  EXPECT_EQ(d->GetmyCurDayFlow3G(), 20u);
}

TEST_F(LaunchTest, ReachabilityChangesAreRecorded) {
  auto d = launch();
  EXPECT_FALSE(d->netIsChange());
  platform_test::setReachability("wwan");
  h.settle();
  EXPECT_EQ(d->CurrentNET(), 2);
  EXPECT_TRUE(d->netIsChange());
  platform_test::setReachability("none");
  h.settle();
  EXPECT_EQ(d->CurrentNET(), 0);
  EXPECT_EQ(d->hostReach()->hostName(), "localhost");
}

TEST_F(LaunchTest, InfoKeysAndPhoneFacts) {
  h.setInfo("OMEServiceUrl", PlistValue::string("10.1.2.3:81"));
  h.setMachine("iPhone7,1");
  auto d = launch();
  auto info = d->infoManager();
  EXPECT_EQ(info->oemServiceUrl(), "10.1.2.3:81");
  EXPECT_EQ(d->serverStr(), "10.1.2.3:81");
  EXPECT_EQ(info->netStatusUrl(), "localhost");
  EXPECT_EQ(info->pushGatewayServiceUrl(), "127.0.0.1");
  EXPECT_EQ(info->bundleCurName(), "QVClient");
  EXPECT_EQ(info->bundleCurVersion(), "1.0.0");
  EXPECT_EQ(info->phoneVersion(), "8.0");
  EXPECT_EQ(info->phoneType(), "iPhone6Plus");
  EXPECT_EQ(info->uuid().size(), 36u);
}

TEST(PhoneType, MachineTable) {
  const std::pair<const char*, const char*> rows[] = {
      {"i386", "Simulator"},
      {"x86_64", "Simulator"},
      {"iPhone1,1", "iPhone 1"},
      {"iPhone1,2", "iPhone 3"},
      {"iPhone2,1", "iPhone 3S"},
      {"iPhone3,1", "iPhone 4"},
      {"iPhone3,2", "iPhone 4"},
      {"iPhone4,1", "iPhone 4S"},
      {"iPhone5,1", "iPhone 5"},
      {"iPhone5,2", "iPhone 5"},
      {"iPhone5,3", "iPhone 5C"},
      {"iPhone5,4", "iPhone 5C"},
      {"iPhone6,1", "iPhone 5S"},
      {"iPhone6,2", "iPhone 5S"},
      {"iPhone7,2", "iPhone6"},
      {"iPhone7,1", "iPhone6Plus"},
      {"iPod1,1", "iPod Touch 1"},
      {"iPod2,1", "iPod Touch 2"},
      {"iPod3,1", "iPod Touch 3"},
      {"iPod4,1", "iPod Touch 4"},
      {"iPod5,1", "iPod Touch 5"},
      {"iPad1,1", "iPad 1"},
      {"iPad2,1", "iPad 2"},
      {"iPad2,4", "iPad 2"},
      {"iPad2,5", "iPad Mini"},
      {"iPad2,7", "iPad Mini"},
      {"iPad3,1", "iPad 3"},
      {"iPad3,6", "iPad 3"},
      {"iPhone8,1", "iPhone8,1"},
      {"iPad3,7", "iPad3,7"},
      {"", ""},
  };
  for (auto& [machine, text] : rows)
    EXPECT_EQ(AppInfomationManager::phoneTypeOf(machine), text) << machine;
}

}  // namespace
}  // namespace app_test
