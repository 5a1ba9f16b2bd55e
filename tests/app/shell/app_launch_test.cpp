// Start-up, files and defaults, the sign-in page's layout, the life-cycle
// handlers and the phone facts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "app/shell/app_infomation_manager.h"
#include "app/shell/qv_pages.h"
#include "platform/device/usage_statistics.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/files.h"
#include "platform/media/image.h"
#include "sim/platform/sim_platform.h"
#include "sim/platform/sim_service.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/support/app_bundle.h"
#include "tests/support/test_support.h"

namespace app_test {
namespace {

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
  EXPECT_EQ(qvtest::read_text(docs + "/snapshot.caf"),
            qvtest::read_text(std::string(app_test::appBundle()) + "/snapshot.caf"));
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
  EXPECT_EQ(qvtest::read_text(docs + "/snapshot.caf"), "mine");
  EXPECT_EQ(rowCount(docs + "/QVdatabase.rdb"), 1);
  EXPECT_EQ(d2->GetmyCurDayFlowWifi(), 1000u);
  EXPECT_EQ(d2->GetmyCurDayFlow3G(), 300u);
  EXPECT_EQ(fake->count("sdk_init"), 2);
}

// The SDK's start makes threads, which may wait for the GL driver's
// loading: it runs on a thread of its own, the launch goes on meanwhile, and
// a call into the SDK waits for the start to end.
TEST_F(LaunchTest, TheSdkStartsOffTheMainThreadAndIsUsedOnlyOnceItsStartEnded) {
  std::atomic<bool> release{false};
  // Held off the main thread only: a start made there is seen in the calls.
  fake->onNextCall("sdk_init", [&release] {
    if (!NSThread::isMainThread()) parkThreadUntil([&release] { return release.load(); });
  });
  auto d = launch();
  EXPECT_EQ(fake->count("sdk_init"), 1);
  EXPECT_TRUE(d->window()->isKeyWindow());
  std::atomic<bool> returned{false};
  performSelectorInBackground("SDK user", [&returned] {
    bool exists = false;
    sdk().server_user_exist("127.0.0.1", 8080, "someone", &exists);
    returned = true;
  });
  h.settle();
  EXPECT_EQ(fake->count("server_user_exist"), 0);
  EXPECT_FALSE(returned.load());
  release = true;
  wakeParkedThreads();
  ASSERT_TRUE(platform_test::joinAllThreads(30));
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"sdk_init", "server_user_exist"}));
  const auto on_main = fake->mainThreadCalls();
  EXPECT_EQ(std::count(on_main.begin(), on_main.end(), "sdk_init"), 0);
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

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Files SQLite refuses as no database are moved aside, with the log files
// beside them, under names never taken twice; the next start makes a new
// database and counts into it.
TEST_F(LaunchTest, AStatisticsFileThatIsNoDatabaseIsMovedAsideAndMadeAgain) {
  const std::string docs = h.root() + "/Documents";
  const std::string db = docs + "/QVdatabase.rdb";
  NSFileManager::defaultManager().createDirectoryAtPath(docs, true);
  const auto png = UIImagePNGRepresentation(
      *UIImage::imageWithRGBA(4, 4, std::vector<uint8_t>(4 * 4 * 4, 0x80)));
  ASSERT_FALSE(png.empty());
  struct {
    const char* what;
    std::string bytes, wal, shm;  // empty: no such file
    const char* movedTo;
  } const rows[] = {
      {"random bytes", randomBytes(4096, 1), "", "", ".damaged"},
      {"a text file", std::string(300, 'x') + "\nMobile_flow,Wifi_flow\n1,2\n", "", "",
       ".damaged.1"},
      {"a picture", std::string(png.begin(), png.end()), "", "", ".damaged.2"},
      {"random bytes with log files", randomBytes(8192, 2), randomBytes(4000, 3),
       randomBytes(32768, 4), ".damaged.3"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(db + end);
    writeFile(db, r.bytes);
    if (!r.wal.empty()) writeFile(db + "-wal", r.wal);
    if (!r.shm.empty()) writeFile(db + "-shm", r.shm);
    auto d = launch();
    const std::string moved = db + r.movedTo;
    EXPECT_TRUE(qvtest::read_text(moved) == r.bytes) << moved << " holds other bytes";
    EXPECT_EQ(std::filesystem::exists(moved + "-wal"), !r.wal.empty());
    EXPECT_EQ(std::filesystem::exists(moved + "-shm"), !r.shm.empty());
    // The log's bytes are kept; its index is rebuilt from it whenever read.
    if (!r.wal.empty()) {
      EXPECT_TRUE(qvtest::read_text(moved + "-wal") == r.wal) << "the log's bytes changed";
    }
    EXPECT_TRUE(h.logContains(db + ": not a database; moved to " + moved));
    // A new database, counting.
    EXPECT_TRUE(d->dbManager()->isOpen());
    d->Setmyserverid(d.get());
    d->StartnetstatisticsTimer();
    counters->add(700, 0);
    h.advance(kNetStatisticsInterval);
    EXPECT_EQ(d->dbManager()->lastNetStatistics().wifi_flow, 700);
    d->StopnetstatisticsTimer();
    QVDBManager::closeShared();  // the app's end: the next row's files are its own
    EXPECT_EQ(rowCount(db), 1);
  }
}

// A file that cannot be opened for another reason may hold what a later
// run can read: it stays as it is.
TEST_F(LaunchTest, AStatisticsFileThatCannotBeOpenedIsLeftAsItIs) {
  const std::string docs = h.root() + "/Documents";
  const std::string db = docs + "/QVdatabase.rdb";
  NSFileManager::defaultManager().createDirectoryAtPath(docs, true);
  const std::string bytes = randomBytes(4096, 5);
  struct {
    const char* what;
    std::function<void()> make;
    std::function<void()> check;
    bool needsNonRoot;
  } const rows[] = {
      {"a folder", [&] { std::filesystem::create_directory(db); },
       [&] { EXPECT_TRUE(std::filesystem::is_directory(db)); }, false},
      {"a link to itself", [&] { std::filesystem::create_symlink("QVdatabase.rdb", db); },
       [&] { EXPECT_EQ(std::filesystem::read_symlink(db), "QVdatabase.rdb"); }, false},
      {"a file of no database it may not read",
       [&] {
         writeFile(db, bytes);
         ::chmod(db.c_str(), 0);
       },
       [&] {
         ::chmod(db.c_str(), 0600);
         EXPECT_EQ(qvtest::read_text(db), bytes);
       },
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.needsNonRoot && ::geteuid() == 0) {
      std::printf("skipped \"%s\": root reads every file\n", r.what);
      continue;
    }
    std::filesystem::remove_all(db);
    r.make();
    const auto notOpened = [&] {
      const auto log = h.log();
      return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.find("statistics database not opened: " + db) != std::string::npos;
      });
    };
    const auto before = notOpened();
    auto d = launch();
    EXPECT_FALSE(d->dbManager()->isOpen());
    EXPECT_EQ(notOpened(), before + 1);
    r.check();
    for (const auto& e : std::filesystem::directory_iterator(docs))
      EXPECT_EQ(e.path().filename().string().find(".damaged"), std::string::npos)
          << e.path();
    QVDBManager::closeShared();
  }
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

// The app's own process with `env` added to its environment, its standard
// output and error in files; its id, -1 when it could not start.
pid_t startApp(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&var](const std::string& v) {
      return var.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
    });
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<std::string> argv_copy = args;
  std::vector<char*> argv, envp;
  for (auto& a : argv_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status of the app started as `pid` (128 + the signal when one
// ended it, as a shell reports it), or -1 when it did not end within
// `limit` (it is killed then). `each` runs about every 20 ms meanwhile, and
// once more after the app has ended (told so): an app quicker than one look
// is still seen to the end. Until then it is not reaped, so that `pid` is
// still no other process's.
int waitApp(pid_t pid, std::chrono::seconds limit,
            const std::function<void(bool ended)>& each = {}) {
  if (pid < 0) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto ended = [pid] {
    siginfo_t info{};
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
  };
  for (;;) {
    // Read before the look, so that a deadline passed still gets one.
    const bool over = std::chrono::steady_clock::now() > until;
    if (ended()) break;
    if (over) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    if (each) each(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (each) each(true);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both: the status, or -1 when the app did not end within two minutes.
int runApp(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& out_path, const std::string& err_path) {
  return waitApp(startApp(args, env, out_path, err_path), std::chrono::minutes(2));
}

// What the app's environment gets for a run with the display shim
// preloaded: a library preloaded ahead of the sanitizer's runtime is what
// such a run is for.
std::string asanOptionsBesideTheShim() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
         "verify_asan_link_order=0";
}

// The app itself, started against a GL driver whose display initialisation
// fails or never returns: either way it shows the sign-in page, which takes
// a tap to the next page and back, and it ends with status 0. A driver
// that never returns is waited for up to the bound given, and the log says
// so. One that fails ends the wait as it fails: there the bound is far
// beyond the test's own deadline, so that only the failure can have ended
// the wait, however long the machine takes to load the driver (the slow
// stand-in in front of it stands for a busy machine).
TEST(LaunchBesideTheGLDriver, TheAppStartsAndItsFirstPageWorksWhenTheDriverFailsOrHangs) {
  const struct {
    const char* name;
    const char* driver;
    bool slow_load;
    const char* display_wait;
    bool bound_logged;
  } rows[] = {{"stuck", "stuck", false, "1", true},
              {"fail", "fail", false, "100000", false},
              {"slow_fail", "fail", true, "100000", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = qvtest::output_dir(std::string("launch_gl_") + r.name);
    const std::string road = dir + "/first_page.road";
    std::ofstream(road) << "wait \"QVLoginView\" 60\n"
                           "tap \"注册\"\n"
                           "wait \"QVRegisterView\" 30\n"
                           "tap \"返回\"\n"
                           "wait \"QVLoginView\" 30\n";
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + EGL_INIT_SHIM,
                                    std::string("QV_EGL_INIT=") + r.driver,
                                    asanOptionsBesideTheShim()};
    if (r.slow_load) env.push_back(std::string("QV_EGL_LOAD=") + QV_SLOW_LOAD_LIB);
    const int status =
        runApp({QVAPP_PATH, "--root", dir + "/app", "--bundle", app_test::appBundle(),
                "--display-wait", r.display_wait, "--road", road, "--road-drain", "0"},
               env, dir + "/stdout.log", dir + "/stderr.log");
    const std::string out = qvtest::read_text(dir + "/stdout.log");
    const std::string err = qvtest::read_text(dir + "/stderr.log");
    EXPECT_EQ(status, 0) << "(-1: it did not end within two minutes; 128 + N: signal N)\n"
                         << out << err;
    EXPECT_NE(out.find("road line 5 passed: wait QVLoginView 30"), std::string::npos) << out;
    EXPECT_EQ(err.find("EGL display: not initialised after") != std::string::npos,
              r.bound_logged)
        << err;
  }
}

// The app launched as it is, with its display wait given up at once while
// the GL driver still loads (a stand-in whose load lasts seconds, loaded by
// the display thread's initialisation): its loop turns meanwhile, and no
// turn and no wait between two turns waits for the loader, whatever the
// launch and the pages start on the main thread. The run's stall limit
// fails it otherwise. The display thread is still initialising at the
// road's end (its drain does not wait for it), so the whole road ran
// beside the load.
TEST(LaunchDuringTheDriversLoad, NoTurnOfTheMainLoopWaitsForTheLoader) {
  for (const char* driver : {"real", "fail"}) {
    SCOPED_TRACE(driver);
    const std::string dir = qvtest::output_dir(std::string("launch_loading_") + driver);
    const std::string road = dir + "/first_page.road";
    std::ofstream(road) << "wait \"QVLoginView\" 60\n"
                           "tap \"注册\"\n"
                           "wait \"QVRegisterView\" 30\n"
                           "tap \"返回\"\n"
                           "wait \"QVLoginView\" 30\n"
                           "sleep 1\n"
                           "tap \"注册\"\n"
                           "wait \"QVRegisterView\" 30\n"
                           "tap \"返回\"\n"
                           "wait \"QVLoginView\" 30\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = std::string("ASAN_OPTIONS=") +
                                     (asan && *asan ? std::string(asan) + ":" : "") +
                                     "verify_asan_link_order=0";
    const int status = runApp(
        {QVAPP_PATH, "--root", dir + "/app", "--bundle", app_test::appBundle(), "--display-wait",
         "0", "--stall-limit", "1", "--road", road, "--road-drain", "0"},
        {std::string("LD_PRELOAD=") + EGL_INIT_SHIM, std::string("QV_EGL_LOAD=") + QV_SLOW_LOAD_LIB,
         "QV_SLOW_LOAD_MS=6000", std::string("QV_EGL_INIT=") + driver, asan_options},
        dir + "/stdout.log", dir + "/stderr.log");
    const std::string out = qvtest::read_text(dir + "/stdout.log");
    const std::string err = qvtest::read_text(dir + "/stderr.log");
    EXPECT_EQ(out.find("main loop stalled"), std::string::npos) << out;
    EXPECT_EQ(status, 0) << "(-1: it did not end within two minutes, or was killed)\n"
                         << out << err;
    EXPECT_NE(out.find("road line 10 passed: wait QVLoginView 30"), std::string::npos) << out;
    EXPECT_NE(err.find("EGL display: not initialised after 0 s"), std::string::npos) << err;
    // Still loading at the road's end, so beside the whole road.
    const auto left = out.find("not waited for after the road:");
    ASSERT_NE(left, std::string::npos) << "the load ended before the road did: nothing was tested\n"
                                       << out;
    EXPECT_NE(out.substr(left, out.find('\n', left) - left).find("EGL display"), std::string::npos)
        << out;
  }
}

// One run of the app beside a GL driver stand-in whose load begins at a
// point of the run the test chooses, and how it ended.
struct EndRun {
  std::vector<std::string> args;  // after the root, the bundle and the display wait
  const char* load_ms;            // the stand-in's load (-1: for ever)
  // Looked at about every 20 ms with the output so far: true starts the
  // load (once).
  std::function<bool(const std::string& out)> startLoad;
  bool sigterm = false;  // sent once the load has begun, into its relocation
  // The load begins as the app starts (startLoad unused): the launch's
  // writes are handed over while it goes on.
  bool atLaunch = false;
  const char* ctor_ms = "0";  // the stand-in's constructors (-1: for ever)
  // Once the output holds it, the process is killed (SIGKILL) 2 s later.
  std::string killAfter{};
  // Each replacement of the defaults' file held this long (ms; null: none),
  // as a busy disk holds it.
  const char* defaultsRenameMs = nullptr;
};
struct EndResult {
  int status = -1;  // -1: it did not end in time (killed)
  std::string out, err;
  bool sent = false;
  // From the end's beginning (the run's last output line, or the SIGTERM)
  // to the process's end; negative when it never began.
  double endSeconds = -1;
};

// The longest the test gives the app's end: far beyond its own bound (the
// logout deadline for the session's uses, the SDK's logout, the
// statistics' close and the threads' grace) and below the platform's reply
// timeout that a wait without its deadline would run into.
constexpr auto kEndLimit = std::chrono::seconds(60);

EndResult runBesideTheLoad(const std::string& dir, const EndRun& run) {
  const std::string go = dir + "/load.go";
  // A fresh start, whose load waits for this run's signal.
  std::filesystem::remove(go);
  std::filesystem::remove_all(dir + "/app");
  const std::string out_path = dir + "/stdout.log", err_path = dir + "/stderr.log";
  std::vector<std::string> args = {
      QVAPP_PATH, "--root", dir + "/app", "--bundle", app_test::appBundle(), "--display-wait", "0"};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + EGL_INIT_SHIM,
                                  "QV_EGL_INIT=real",
                                  std::string("QV_EGL_LOAD=") + QV_SLOW_LOAD_LIB,
                                  std::string("QV_SLOW_LOAD_MS=") + run.load_ms,
                                  std::string("QV_SLOW_LOAD_CTOR_MS=") + run.ctor_ms,
                                  asanOptionsBesideTheShim()};
  if (!run.atLaunch) env.push_back("QV_EGL_LOAD_AFTER=" + go);
  if (run.defaultsRenameMs) {
    env[0] += std::string(":") + SLOW_RENAME_SHIM;
    env.push_back("QV_SLOW_RENAME_TO=/Library/Preferences/");
    env.push_back(std::string("QV_SLOW_RENAME_MS=") + run.defaultsRenameMs);
  }
  const pid_t pid = startApp(args, env, out_path, err_path);
  EndResult r;
  if (pid <= 0) return r;
  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> end_began;
  std::optional<clock::time_point> kill_at;
  bool started = run.atLaunch;
  const auto each = [&](bool ended) {
    const std::string out = qvtest::read_text(out_path);
    if (!end_began && out.find("main loop: most ") != std::string::npos) end_began = clock::now();
    // Once the app has ended, only that look at what it printed last.
    if (ended) return;
    if (!run.killAfter.empty() && !kill_at && out.find(run.killAfter) != std::string::npos)
      kill_at = clock::now() + std::chrono::seconds(2);
    if (kill_at && clock::now() >= *kill_at) ::kill(pid, SIGKILL);
    if (!started && run.startLoad(out)) {
      std::ofstream(go) << "go\n";
      started = true;
    }
    if (run.sigterm && started && !r.sent &&
        qvtest::read_text(err_path).find("egl shim: loading") != std::string::npos) {
      // Into the load's relocation.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::kill(pid, SIGTERM);
      r.sent = true;
      end_began = clock::now();
    }
    // Past the end's limit the run is over.
    if (end_began && clock::now() - *end_began > kEndLimit) ::kill(pid, SIGKILL);
  };
  r.status = waitApp(pid, std::chrono::minutes(3), each);
  if (end_began) r.endSeconds = std::chrono::duration<double>(clock::now() - *end_began).count();
  if (r.status == 128 + SIGKILL) r.status = -1;
  r.out = qvtest::read_text(out_path);
  r.err = qvtest::read_text(err_path);
  return r;
}

// A value of the defaults a run left under `root` (its one defaults file);
// empty when there is none.
std::string storedDefault(const std::string& root, const std::string& key) {
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(root + "/Library/Preferences", ec))
    if (f.path().extension() == ".plist") {
      const PlistValue v = NSPropertyListSerialization::propertyListWithContentsOfFile(f.path());
      return v[key].type() == PlistValue::Type::String ? v[key].asString() : std::string();
    }
  return {};
}

// What every end beside a loading driver leaves: the load was under way;
// the exit's teardown did not run beside it (the stand-in aborts an
// initialisation that goes on after its exit-time teardown ran); what the
// end writes is on disk: the statistics database closed (its log folded in
// and gone), the server list in place.
void expectAnEndBesideTheLoad(const std::string& dir, const EndResult& r,
                              const std::string& server = "127.0.0.1:8080") {
  EXPECT_NE(r.err.find("egl shim: loading"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("initialising after the exit's teardown"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the GL driver is still loading or initialising"), std::string::npos)
      << r.err;
  const std::string docs = dir + "/app/Documents";
  // The statistics database opened and closed: the day's traffic is kept,
  // a load begun at launch included.
  EXPECT_EQ(r.err.find("today's traffic is not kept"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(docs + "/QVdatabase.rdb"));
  EXPECT_FALSE(std::filesystem::exists(docs + "/QVdatabase.rdb-wal"));
  EXPECT_EQ(readSettingFile(docs + "/settingfile.plist"), std::vector<std::string>{server});
  // The launch's other files and its defaults.
  EXPECT_TRUE(readUserProfileFile(docs + "/userprofile.plist"));
  EXPECT_TRUE(readNotificationFile(docs + "/notificationfile.plist"));
  EXPECT_EQ(storedDefault(dir + "/app", "remoteRecordModeStatus"), "3");
}

// The app ends while the GL driver is still loading: the stand-in's load
// begins once the sign-in page has shown and the launch's work has settled
// (the test starts it then), so that the launch waits for it nowhere. Rows:
// a load that never ends, one that ends after the app's end began, a road
// that fails, a SIGTERM during a load that never ends, a load that never
// ends begun as the app starts (the launch's writes handed over during
// it), and the road's drain as shipped. Each time the process ends by
// itself with the run's status (0 for a walked road and for SIGTERM, 1 for
// a failed road), neither waiting for the load nor running the exit's
// teardown beside it, with the launch's and the end's writes on disk; the
// road's drain does not wait for the load.
TEST(EndBesideTheGLDriver, TheAppEndsNeitherWaitingForNorTearingDownALoadingDriver) {
  const struct {
    const char* name;
    const char* load_ms;
    const char* rest;  // the road after the load began
    bool sigterm;
    int status;
    // The load begins as the app starts: the launch hands its writes over
    // meanwhile. Its statistics database is made only once the open's
    // thread has started, which a load that never ends may keep from it.
    bool atLaunch = false;
    const char* drain = "0";  // the road's drain; null: as shipped
  } rows[] = {{"never_ends", "-1", "sleep 1\n", false, 0},
              {"ends_during_the_exit", "8000", "sleep 1\n", false, 0},
              {"failed_road", "-1", "sleep 1\nexpect \"on no page\"\n", false, 1},
              {"sigterm", "-1", "sleep 600\n", true, 0},
              {"at_launch", "-1", "sleep 1\n", false, 0, true},
              {"drained", "-1", "sleep 1\n", false, 0, false, nullptr}};
  // The road's first two steps; the load begins once they passed.
  const char* const settled = "wait \"QVLoginView\" 60\nsleep 2\n";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = qvtest::output_dir(std::string("end_gl_") + r.name);
    const std::string road = dir + "/end.road";
    std::ofstream(road) << settled << r.rest;
    std::vector<std::string> args = {"--road", road};
    if (r.drain) args.insert(args.end(), {"--road-drain", r.drain});
    const EndResult e = runBesideTheLoad(
        dir,
        {args, r.load_ms,
         [](const std::string& out) { return out.find("road line 2 passed") != std::string::npos; },
         r.sigterm, r.atLaunch});
    EXPECT_EQ(e.status, r.status) << "(-1: it did not end in time; 128 + N: signal N)\n"
                                  << e.out << e.err;
    EXPECT_EQ(r.sigterm, e.sent);
    EXPECT_EQ(e.out.find("road line 3 passed") != std::string::npos, !r.sigterm) << e.out;
    // What the run printed last is out.
    EXPECT_NE(e.out.find(r.status == 0 ? "main loop: most waiting in one turn"
                                       : "road line 4 (expect) failed"),
              std::string::npos)
        << e.out;
    expectAnEndBesideTheLoad(dir, e);
    // The road's drain waits for no thread that only loads the driver.
    const auto left = e.out.find("still running after the road:");
    if (left != std::string::npos) {
      EXPECT_EQ(e.out.substr(left, e.out.find('\n', left) - left).find("EGL display"),
                std::string::npos)
          << e.out;
    }
  }
}

// The simulated platform with the fixtures' accounts, for the app's runs
// beside the load, and how those runs sign in.
struct PlatformBesideTheLoad {
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  bool start() {
    if (!service.load_accounts(qvsim::sim_platform_fixture("accounts.ini"))) return false;
    service.install();
    return platform.start();
  }
  std::string address() { return "127.0.0.1:" + std::to_string(platform.port()); }
  int count(const char* op) {
    int n = 0;
    for (const auto& q : platform.requests()) n += q.operation == op;
    return n;
  }
  // A road's sign-in through the sign-in page, as --sign-in's run does.
  static constexpr const char* kSignIn =
      "wait \"QVLoginView\" 60\n"
      "type @textName alice\n"
      "type @userPassword alice-Pa55\n"
      "tap \"登录\"\n";
  // The app's arguments: the road given, or --sign-in's run without one.
  std::vector<std::string> args(const std::string& road) {
    std::vector<std::string> out = {"--info", "OMEServiceUrl=" + address(), "--ifmap", "en0=lo"};
    if (!road.empty()) {
      out.insert(out.end(), {"--road", road, "--road-drain", "0"});
    } else {
      out.insert(out.end(), {"--sign-in", "alice:alice-Pa55"});
    }
    return out;
  }
};

// The app ends signed in while the GL driver is still loading, the load
// having begun after the sign-in: a road that ends signed in, with a
// pull's re-login still waiting for the platform's answer (held there), so
// that the end needs its logout deadline; and --sign-in's run (its end
// comes after the traffic's two ticks). Each also with a SIGTERM during the
// load. Every end ends within its bound, with the run's status (a SIGTERM
// before --sign-in's run has printed everything: 1), the session logged
// out, and the end's writes on disk; a wait of the end that started a
// thread for its deadline, or ended on one, would wait for the load.
TEST(EndBesideTheGLDriver, ASignedInEndStaysWithinItsBoundWhileTheDriverLoads) {
  PlatformBesideTheLoad peers;
  ASSERT_TRUE(peers.start());
  auto& platform = peers.platform;
  auto& service = peers.service;
  const std::string address = peers.address();
  const auto count_of = [&peers](const char* op) { return peers.count(op); };
  // From this sign-in on, a sign-in is held (the row's re-login's), so
  // long that only the end's deadline can end its wait.
  std::atomic<int> holdFrom{std::numeric_limits<int>::max()};
  platform.set_hold([&](const qvsim::platform_request_t& q) {
    if (q.operation == "AuthenticateV2" && count_of("AuthenticateV2") >= holdFrom.load())
      return 600000;
    return service.held_ms(q);
  });
  const struct {
    const char* name;
    bool road;  // else --sign-in
    bool sigterm;
    int status;
  } rows[] = {{"road", true, false, 0},
              {"road_sigterm", true, true, 0},
              {"sign_in", false, false, 0},
              {"sign_in_sigterm", false, true, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = qvtest::output_dir(std::string("end_gl_signed_in_") + r.name);
    const std::string road = dir + "/end.road";
    // Signed in, the sign-in's work settled, then a pull: its re-login's
    // sign-in is held by the platform. The load begins once it is.
    std::ofstream(road) << PlatformBesideTheLoad::kSignIn
                        << "wait \"tabs 设备* | 信息 | 更多\" 60\n"
                           "sleep 2\n"
                           "pull @expandTableView\n"
                        << (r.sigterm ? "sleep 600\n" : "sleep 3\n");
    const int signIns = count_of("AuthenticateV2");
    holdFrom = r.road ? signIns + 2 : std::numeric_limits<int>::max();
    const int logouts = count_of("Logout");
    const std::vector<std::string> args = peers.args(r.road ? road : "");
    const EndResult e =
        runBesideTheLoad(dir, {args, "-1",
                               [&](const std::string& out) {
                                 if (!r.road) return out.find(" device(s)\n") != std::string::npos;
                                 return count_of("AuthenticateV2") >= signIns + 2;
                               },
                               r.sigterm});
    std::printf("%s: the end took %.1f s\n", r.name, e.endSeconds);
    EXPECT_EQ(e.status, r.status) << "(-1: it did not end in time; 128 + N: signal N)\n"
                                  << e.out << e.err;
    EXPECT_EQ(r.sigterm, e.sent);
    EXPECT_GE(e.endSeconds, 0) << e.out;
    EXPECT_LT(e.endSeconds, std::chrono::duration<double>(kEndLimit).count());
    expectAnEndBesideTheLoad(dir, e, address);
    if (r.road) {
      EXPECT_NE(e.out.find("road line 7 passed"), std::string::npos) << e.out;
      EXPECT_EQ(e.out.find("road line 8 passed") != std::string::npos, !r.sigterm) << e.out;
      // The load began before the end gave up waiting for the re-login.
      const auto loading = e.err.find("egl shim: loading");
      const auto gaveUp = e.err.find("signing out with the session still in use");
      EXPECT_NE(gaveUp, std::string::npos) << e.err;
      EXPECT_LT(loading, gaveUp) << e.err;
    } else {
      EXPECT_EQ(e.out.find("main job: today's traffic") != std::string::npos, !r.sigterm) << e.out;
      // The run's session is logged out at its end.
      EXPECT_EQ(count_of("Logout"), logouts + 1);
    }
  }
  // Before the hold's state goes.
  platform.stop();
}

// The end finds a change of the defaults still on its way to the disk:
// three speed swipes on the settings page are the road's last steps, beside
// a load that never ends, and each replacement of the defaults' file is
// held 600 ms (well within the end's grace for its writers). The end waits
// for the save: the file holds the last speed, with no temporary file left
// beside it.
TEST(EndBesideTheGLDriver, ADefaultsSaveUnderWayAtTheEndIsOnDiskAfterIt) {
  PlatformBesideTheLoad peers;
  ASSERT_TRUE(peers.start());
  const std::string dir = qvtest::output_dir("end_gl_defaults_save");
  const std::string road = dir + "/end.road";
  // The first visit stores speed 5 (its save settles during the sleep at
  // line 10); the load begins once that has passed.
  std::ofstream(road) << PlatformBesideTheLoad::kSignIn
                      << "wait \"tabs 设备* | 信息 | 更多\" 60\n"
                         "tap \"更多\"\n"
                         "wait \"QVSettingController\" 30\n"
                         "row \"设置\"\n"
                         "wait \"QVSettingViewController\" 30\n"
                         "sleep 2\n"
                         "sleep 1\n"
                         "swipe right @sliderView\n"
                         "swipe right @sliderView\n"
                         "swipe right @sliderView\n";
  EndRun run{peers.args(road), "-1", [](const std::string& out) {
               return out.find("road line 10 passed") != std::string::npos;
             }};
  run.defaultsRenameMs = "600";
  const EndResult e = runBesideTheLoad(dir, run);
  EXPECT_EQ(e.status, 0) << "(-1: it did not end in time; 128 + N: signal N)\n" << e.out << e.err;
  EXPECT_NE(e.out.find("road line 14 passed"), std::string::npos) << e.out;
  expectAnEndBesideTheLoad(dir, e, peers.address());
  // The defaults alone, no temporary file beside them, the last speed in
  // them.
  std::vector<std::string> files;
  std::string defaults;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir + "/app/Library/Preferences", ec)) {
    files.push_back(f.path().filename());
    if (f.path().extension() == ".plist") defaults = f.path();
  }
  EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
  const PlistValue speed =
      NSPropertyListSerialization::propertyListWithContentsOfFile(defaults)["PTZSpeed"];
  EXPECT_EQ(speed.type(), PlistValue::Type::Integer) << defaults;
  EXPECT_EQ(speed.asInteger(), 8) << defaults;
  peers.platform.stop();
}

// A SIGTERM while a sign-in the platform has answered still waits for its
// device lists (held by the platform), beside a GL driver load that never
// ends: --sign-in's, and the sign-in page's. The session it obtained is
// not the app's yet, and the end logs it out, after the call under way on
// it: the platform sees that session's Logout, and nothing of it after.
TEST(EndBesideTheGLDriver, ASignInAnsweredButNotTakenOverIsLoggedOutAtTheEnd) {
  PlatformBesideTheLoad peers;
  ASSERT_TRUE(peers.start());
  // The device list never comes within the run.
  peers.platform.set_hold([&peers](const qvsim::platform_request_t& q) {
    return q.operation == "GetDeviceList" ? 600000 : peers.service.held_ms(q);
  });
  for (const bool page : {false, true}) {
    SCOPED_TRACE(page ? "page" : "sign_in");
    const std::string dir =
        qvtest::output_dir(std::string("end_gl_sign_in_answered_") + (page ? "page" : "sign_in"));
    const std::string road = dir + "/end.road";
    // Held at the lists until the SIGTERM.
    std::ofstream(road) << PlatformBesideTheLoad::kSignIn << "sleep 600\n";
    const size_t before = peers.platform.requests().size();
    const int lists = peers.count("GetDeviceList");
    const EndResult e = runBesideTheLoad(
        dir, {peers.args(page ? road : ""), "-1",
              [&](const std::string&) { return peers.count("GetDeviceList") > lists; }, true});
    EXPECT_EQ(e.status, page ? 0 : 1) << "(-1: it did not end in time; 128 + N: signal N)\n"
                                      << e.out << e.err;
    EXPECT_TRUE(e.sent);
    expectAnEndBesideTheLoad(dir, e, peers.address());
    // The held list's session, and what the platform saw of it after.
    const auto seen = peers.platform.requests();
    std::string session;
    for (size_t i = before; i < seen.size(); ++i)
      if (seen[i].operation == "GetDeviceList") session = seen[i].header("Cookie");
    ASSERT_FALSE(session.empty());
    std::vector<std::string> after;
    bool held = false;
    for (size_t i = before; i < seen.size(); ++i) {
      if (seen[i].header("Cookie") != session) continue;
      if (held) after.push_back(seen[i].operation);
      held = held || seen[i].operation == "GetDeviceList";
    }
    EXPECT_EQ(after, std::vector<std::string>{"Logout"}) << e.err;
  }
  peers.platform.stop();
}

// A user's work while the GL driver's load, begun at launch, holds the
// loader for good: in its relocation (every thread start waits) and in its
// constructors (the loader's own lock waits). A new account registers and
// signs in as without the load, never told that it timed out; what the
// work handed to the stores is on disk when the process is killed 2 s
// after the tabs showed.
TEST(WorkDuringTheDriversLoad, ARegistrationAndASignInEndAndTheirWritesAreKept) {
  PlatformBesideTheLoad peers;
  ASSERT_TRUE(peers.start());
  const std::string address = peers.address();
  const struct {
    const char* name;
    const char* load_ms;
    const char* ctor_ms;
  } rows[] = {{"relocation", "-1", "0"}, {"constructors", "0", "-1"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = qvtest::output_dir(std::string("work_during_load_") + r.name);
    const std::string road = dir + "/work.road";
    const std::string user = std::string("neo_") + r.name;
    std::ofstream(road) << "wait \"QVLoginView\" 60\n"
                           "tap \"注册\"\n"
                           "wait \"QVRegisterView\" 10\n"
                           "type @textName "
                        << user
                        << "\n"
                           "type @textPass neo123\n"
                           "type @textPassAgain neo123\n"
                           "tap @btnRegister\n"
                           "wait \"QVRegisterViewNext\" 10\n"
                           "type @textFieldEmail neo@example.invalid\n"
                           "tap @btnRegister\n"
                           "wait \"注册成功\" 30\n"
                           "type @textName "
                        << user
                        << "\n"
                           "type @userPassword neo123\n"
                           "tap \"登录\"\n"
                           "wait \"tabs 设备* | 信息 | 更多\" 60\n"
                           "sleep 600\n";
    EndRun run{peers.args(road), r.load_ms, nullptr, false};
    run.atLaunch = true;
    run.ctor_ms = r.ctor_ms;
    run.killAfter = "road line 15 passed";
    const EndResult e = runBesideTheLoad(dir, run);
    EXPECT_NE(e.err.find("egl shim: loading"), std::string::npos) << e.err;
    EXPECT_NE(e.out.find("road line 15 passed"), std::string::npos) << e.out << e.err;
    EXPECT_EQ(e.out.find("超时"), std::string::npos) << e.out;
    const std::string docs = dir + "/app/Documents";
    EXPECT_NE(qvtest::read_text(docs + "/curuserfile.plist").find("<string>" + user + "</string>"),
              std::string::npos);
    EXPECT_NE(qvtest::read_text(docs + "/userprofile.plist").find("<key>" + user + "</key>"),
              std::string::npos);
    EXPECT_EQ(readSettingFile(docs + "/settingfile.plist"), std::vector<std::string>{address});
    EXPECT_NE(storedDefault(dir + "/app", "remoteRecordModeStatus"), "")
        << "the defaults were not written";
  }
  peers.platform.stop();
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
