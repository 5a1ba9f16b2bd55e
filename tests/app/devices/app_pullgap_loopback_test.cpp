// Right after a pull-to-refresh of the device tab, on the real SDK against
// the simulated platform: an add by serial number, opening the messages
// tab and a pushed alarm all find the app signed in, run after run, over a
// link without delay and over one that delays every reply by 100 ms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/alarms/qv_notification_view_controller.h"
#include "app/devices/qv_add_dev_by_sn.h"
#include "app/devices/qv_add_dev_view.h"
#include "app/devices/qv_app_pages.h"
#include "app/devices/qv_expand_view_controller.h"
#include "app/shell/qv_device_tab_maker.h"
#include "platform/core/clock.h"
#include "platform/device/application.h"
#include "platform/device/reachability.h"
#include "platform/harness/drive.h"
#include "platform/ui/tab_bar.h"
#include "tests/app/shell/live_platform_fixture.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {
namespace {

// How long one step may take, real time.
constexpr double kStepSeconds = kEventWaitSeconds;
// The account's camera a push names, and the camera the add binds.
constexpr const char* kHallSn = "QVSIM00000001";
constexpr const char* kAddSn = "QVSIM00000003";
constexpr const char* kAddKey = "SIMKEY0003";
constexpr int64_t kReadAlarms = int64_t{1} << 22;

// Runs of each case: QV_PULLGAP_RUNS, else 20.
int runs() {
  const char* v = std::getenv("QV_PULLGAP_RUNS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 20;
}

class pullgap_loopback : public LivePlatformTest {
 protected:
  void SetUp() override {
    installAppPages();
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    LivePlatformTest::SetUp();
    ASSERT_TRUE(service.load_records(qvsim::sim_platform_fixture("account_records.ini")));
    addTodaysAlarms();
    tabs = signInToTabs("erin", "erin-Pa55");
    ASSERT_TRUE(tabs) << h.screen();
    tab = std::dynamic_pointer_cast<QVExpandViewController>(tabs->viewControllers()[0]);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(settled());
  }
  void TearDown() override {
    settled();
    tab.reset();
    tabs.reset();
    h.settle();
    LivePlatformTest::TearDown();
    platform_test::setReachability("auto");
    setDeviceTabMaker(nullptr);
  }

  bool waitUntil(const std::function<bool()>& done, double seconds = kStepSeconds) {
    return runMainLoopUntil(done, seconds);
  }
  // The pull and every re-login have ended.
  bool settled() {
    return waitUntil([&] { return !tab->reloading() && !d->reloginUnderWay(); });
  }
  bool shows(const std::string& text) { return h.screen().find(text) != std::string::npos; }
  // Erin's three unread alarms of today.
  void addTodaysAlarms() {
    const std::time_t at = std::time(nullptr) - 60;
    std::tm t{};
    gmtime_r(&at, &t);
    char dtime[32];
    std::strftime(dtime, sizeof dtime, "%Y-%m-%d %H:%M:%S", &t);
    std::lock_guard<std::mutex> g(service.records().m);
    for (int i = 0; i < 3; ++i)
      service.records().items.push_back({"alarm",
                                         {{"account", "erin"},
                                          {"ID", "e" + std::to_string(i)},
                                          {"Content", "Motion " + std::to_string(i)},
                                          {"SN", kHallSn},
                                          {"DeviceName", "Hall camera"},
                                          {"State", "0"},
                                          {"Dtime", dtime}}});
  }
  void pull() { tab->refreshHeader()->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 1); }

 public:
  // Adds the camera by serial number at once after the pull; true when the
  // platform bound it.
  bool addAfterPull() {
    pull();
    platform_test::driveTap(*d->window(), "@btnAddDev");
    std::shared_ptr<QVAddDevbySN> page;
    auto menuNav = [&] {
      return std::dynamic_pointer_cast<UINavigationController>(
          d->navigationControllerLogin()->presentedViewController());
    };
    if (!waitUntil([&] { return menuNav() && menuNav()->topViewController(); })) return false;
    auto menu = std::dynamic_pointer_cast<QVAddDevView>(menuNav()->topViewController());
    if (!menu || !waitUntil([&] { return menu->btnSn && menu->btnSn->window(); })) return false;
    platform_test::driveTap(menu->btnSn, "@btnSn");
    if (!waitUntil([&] {
          page = std::dynamic_pointer_cast<QVAddDevbySN>(menuNav()->topViewController());
          return page && page->btnAddDev && page->btnAddDev->window();
        }))
      return false;
    page->textSN->setText(kAddSn);
    page->textKey->setText(kAddKey);
    page->textName->setText("Side camera");
    platform_test::driveTap(page->btnAddDev, "@btnAddDev");
    const bool answered = waitUntil([&] {
      auto a = page->resultAlert();
      return a && a->view()->superview();
    });
    const bool bound = answered && page->resultAlert()->AlertTitel &&
                       page->resultAlert()->AlertTitel->text() == kAddDevSucceeded;
    if (answered) platform_test::driveTap(page->resultAlert()->btnOk, kAddDevContinue);
    d->navigationControllerLogin()->dismissViewControllerAnimated(false);
    waitUntil([&] { return !menuNav(); });
    return bound;
  }

  // Opens a new messages tab at once after the pull; true when it lists
  // the three alarms and marks the tab.
  bool messagesAfterPull() {
    auto messages = std::make_shared<QVNotificationViewController>();
    messages->setDeviceActor(kReadAlarms);
    messages->setTabBarItem(std::make_shared<UITabBarItem>("信息", nullptr, 101));
    auto pages = tabs->viewControllers();
    pages[1] = messages;
    tabs->setViewControllers(pages);
    pull();
    tabs->setSelectedIndex(1);
    const bool listed = waitUntil([&] {
      return !d->reloginUnderWay() && !tab->reloading() &&
             messages->allAlarmInfoList().size() == 3 &&
             messages->tabBarItem()->badgeValue() == std::optional<std::string>("");
    });
    tabs->setSelectedIndex(0);
    return listed;
  }

  // A push for the account's camera at once after the pull; true when it is
  // shown as to a signed-in user.
  bool pushAfterPull() {
    PlistValue::Dictionary payload{
        {"aps",
         PlistValue::dictionary(
             {{"alert", PlistValue::dictionary({{"loc-key", PlistValue::string("门铃")}})}})},
        {"sn", PlistValue::string(kHallSn)}};
    UIApplication::sharedApplication().setApplicationIconBadgeNumber(0);
    pull();
    platform_test::deliverRemoteNotification(PlistValue::dictionary(payload));
    const bool shown = waitUntil([&] {
      auto dialog = d->notificationAlertView();
      return dialog && dialog->isViewLoaded() && dialog->view()->superview();
    });
    if (shown) d->notificationAlertView()->view()->removeFromSuperview();
    return shown && UIApplication::sharedApplication().applicationIconBadgeNumber() == 1;
  }

 protected:
  std::shared_ptr<UITabBarController> tabs;
  std::shared_ptr<QVExpandViewController> tab;
};

TEST_F(pullgap_loopback, RightAfterAPullTheAppIsSignedInRunAfterRun) {
  struct Case {
    const char* what;
    bool (pullgap_loopback::*run)();
  } cases[] = {
      {"an add", &pullgap_loopback::addAfterPull},
      {"the messages tab", &pullgap_loopback::messagesAfterPull},
      {"a push", &pullgap_loopback::pushAfterPull},
  };
  for (const int delayMs : {0, 100}) {
    platform.set_reply_delay(delayMs);
    for (const auto& c : cases) {
      int passed = 0;
      for (int i = 0; i < runs(); ++i) {
        passed += (this->*c.run)() ? 1 : 0;
        ASSERT_TRUE(settled()) << c.what << " run " << i;
      }
      EXPECT_EQ(passed, runs()) << c.what << ", replies delayed " << delayMs << " ms";
      std::printf("%s after a pull, replies delayed %d ms: %d of %d\n", c.what, delayMs, passed,
                  runs());
    }
  }
}

}  // namespace
}  // namespace app_test
