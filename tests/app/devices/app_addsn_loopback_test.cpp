// Adding a device by serial number on the real SDK against the simulated
// platform, which binds the camera and never answers (or a gateway in
// front of it answers with its 502 page): the page says the result is
// unknown, and the device tab lists the camera under the name the user
// typed. A bind a re-login cuts after it went out whole ends the same way;
// one cut before it went out goes once more on the new session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "app/devices/qv_add_dev_by_sn.h"
#include "app/devices/qv_add_dev_view.h"
#include "app/devices/qv_app_pages.h"
#include "app/devices/qv_expand_view_controller.h"
#include "app/shell/qv_device_tab_maker.h"
#include "app/shell/session_call.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/device/reachability.h"
#include "platform/harness/drive.h"
#include "platform/ui/tab_bar.h"
#include "sdk/service/service_settings.h"
#include "tests/app/shell/live_platform_fixture.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {
namespace {

// A camera of no account yet ("Side camera" on the platform).
constexpr const char* kAddSn = "QVSIM00000003";
constexpr const char* kAddKey = "SIMKEY0003";
// The platform's reply deadline here: a bind never answered ends this soon.
constexpr int kReplyDeadlineMs = 3000;

class addsn_loopback : public LivePlatformTest {
 protected:
  void SetUp() override {
    installAppPages();
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    service_settings_t s = before;
    s.reply_timeout_ms = kReplyDeadlineMs;
    set_service_settings(s);
    LivePlatformTest::SetUp();
    ASSERT_TRUE(service.load_records(qvsim::sim_platform_fixture("account_records.ini")));
  }
  void TearDown() override {
    page.reset();
    tab.reset();
    h.settle();
    LivePlatformTest::TearDown();
    set_service_settings(before);
    platform_test::setReachability("auto");
    setDeviceTabMaker(nullptr);
  }
  bool waitUntil(const std::function<bool()>& done) {
    return runMainLoopUntil(done, kEventWaitSeconds);
  }
  std::shared_ptr<UINavigationController> menuNav() const {
    return std::dynamic_pointer_cast<UINavigationController>(
        d->navigationControllerLogin()->presentedViewController());
  }
  bool tabLists(const std::string& name) const {
    for (auto& r : tab->displayArray())
      if (r->nodeObjectName() == name) return true;
    return false;
  }
  // Opens the page from the device tab and taps add with `name` typed.
  void addByPage(const std::string& name) {
    platform_test::driveTap(*d->window(), "@btnAddDev");
    ASSERT_TRUE(waitUntil([&] { return menuNav() && menuNav()->topViewController(); }));
    auto menu = std::dynamic_pointer_cast<QVAddDevView>(menuNav()->topViewController());
    ASSERT_TRUE(menu && waitUntil([&] { return menu->btnSn && menu->btnSn->window(); }));
    platform_test::driveTap(menu->btnSn, "@btnSn");
    ASSERT_TRUE(waitUntil([&] {
      page = std::dynamic_pointer_cast<QVAddDevbySN>(menuNav()->topViewController());
      return page && page->btnAddDev && page->btnAddDev->window();
    }));
    page->textSN->setText(kAddSn);
    page->textKey->setText(kAddKey);
    page->textName->setText(name);
    platform_test::driveTap(page->btnAddDev, "@btnAddDev");
  }
  bool dialogShown() {
    return waitUntil([&] {
      auto a = page->resultAlert();
      return a && a->view()->superview();
    });
  }

  const service_settings_t before = service_settings();
  std::shared_ptr<QVExpandViewController> tab;
  std::shared_ptr<QVAddDevbySN> page;
};

// How the platform's answer to an applied bind goes missing.
enum class Unanswered { never, gateway502 };

class addsn_unanswered : public addsn_loopback, public ::testing::WithParamInterface<Unanswered> {};

// The platform binds the camera and its answer never comes, or a gateway in
// front of it answers with its 502 page: the result is unknown, the bind
// is not sent again, and the device tab lists the camera under the typed
// name.
TEST_P(addsn_unanswered, ABindAppliedAndNotAnsweredIsUnknownAndTheDeviceKeepsTheGivenName) {
  auto tabs = signInToTabs("erin", "erin-Pa55");
  ASSERT_TRUE(tabs) << h.screen();
  tab = std::dynamic_pointer_cast<QVExpandViewController>(tabs->viewControllers()[0]);
  ASSERT_NE(tab, nullptr);
  const auto isBind = [](const qvsim::platform_request_t& r) {
    return r.operation == "BindDevice";
  };
  if (GetParam() == Unanswered::never) {
    platform.set_answer_hold([isBind](const qvsim::platform_request_t& r) {
      return isBind(r) ? qvsim::sim_platform_t::k_never : 0;
    });
  } else {
    platform.set_reply_edit(
        [isBind](const qvsim::platform_request_t& r, qvsim::platform_reply_t& reply) {
          if (isBind(r)) reply = qvsim::html_page(502, "Bad Gateway");
        });
  }

  ASSERT_NO_FATAL_FAILURE(addByPage("Gate cam"));
  ASSERT_TRUE(dialogShown());
  ASSERT_TRUE(page->resultAlert()->AlertTitel);
  EXPECT_EQ(page->resultAlert()->AlertTitel->text(), "结果未知,设备可能已添加");
  EXPECT_TRUE(tabLists("Gate cam")) << h.screen();
  EXPECT_FALSE(tabLists("Side camera"));
  EXPECT_EQ(count_of("BindDevice"), 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, addsn_unanswered,
                         ::testing::Values(Unanswered::never, Unanswered::gateway502),
                         [](const ::testing::TestParamInfo<Unanswered>& i) {
                           return i.param == Unanswered::never ? std::string("NeverAnswered")
                                                               : std::string("Gateway502");
                         });

// Counts the binds that reached the interface: each holds the session by
// then.
class BindsCounted : public LiveSdkPort {
 public:
  int server_bind_device(void* server, const char* sn, const char* key, int* id) override {
    ++entered;
    return LiveSdkPort::server_bind_device(server, sn, key, id);
  }
  std::atomic<int> entered{0};
};

// A bind a re-login cuts. Only a re-login's Logout ends a request here:
// the logout deadline, shortened, is how long the re-login waits for the
// calls on the old session.
class addcut_loopback : public addsn_loopback {
 protected:
  void SetUp() override {
    addsn_loopback::SetUp();
    service_settings_t s = before;
    s.reply_timeout_ms = 120000;
    s.logout_timeout_ms = 1000;
    set_service_settings(s);
    setSdkPort(port);
    auto tabs = signInToTabs("erin", "erin-Pa55");
    ASSERT_TRUE(tabs) << h.screen();
    tab = std::dynamic_pointer_cast<QVExpandViewController>(tabs->viewControllers()[0]);
    ASSERT_NE(tab, nullptr);
  }
  void TearDown() override {
    if (tab) settled();
    addsn_loopback::TearDown();
    // The platform's stop has ended a read still held.
    if (held.joinable()) held.join();
  }
  bool settled() {
    return waitUntil([&] { return !tab->reloading() && !d->reloginUnderWay(); });
  }
  void leave() {
    d->navigationControllerLogin()->dismissViewControllerAnimated(false);
    ASSERT_TRUE(waitUntil([&] { return !menuNav(); }));
  }
  void pull() { tab->refreshHeader()->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 1); }
  // What the platform read, in order.
  std::string operations() {
    std::string out;
    for (const auto& r : platform.requests()) out += r.operation + " ";
    return out;
  }
  // Where the platform read `op` first, -1 when it never did.
  int firstAt(const std::string& op) {
    const auto all = platform.requests();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].operation == op) return static_cast<int>(i);
    return -1;
  }

  std::shared_ptr<BindsCounted> port = std::make_shared<BindsCounted>();
  std::thread held;
};

// The platform binds at once and never answers; the page is left, and a
// pull's re-login cuts the bind that went out: the add ends as an
// unanswered one, and the device is renamed to the typed name on the new
// session, once.
TEST_F(addcut_loopback, ABindThatWentOutAndIsCutByAPullEndsAsUnanswered) {
  platform.set_answer_hold([](const qvsim::platform_request_t& r) {
    return r.operation == "BindDevice" ? qvsim::sim_platform_t::k_never : 0;
  });
  ASSERT_NO_FATAL_FAILURE(addByPage("Gate cam"));
  ASSERT_TRUE(waitUntil([&] { return count_of("BindDevice") == 1; }));
  leave();
  pull();
  ASSERT_TRUE(waitUntil([&] { return count_of("RenameDevice") == 1; })) << operations();
  const int renamed = firstAt("RenameDevice");
  EXPECT_NE(platform.requests()[renamed].body.find("Gate cam"), std::string::npos);
  EXPECT_GT(renamed, firstAt("Logout")) << "renamed on the new session";
  EXPECT_TRUE(settled());
  EXPECT_EQ(count_of("BindDevice"), 1);
  EXPECT_EQ(count_of("RenameDevice"), 1);
  // The tab shows the typed name without another pull: the lists the
  // pull's re-login made from its older tree never replace the add's.
  EXPECT_TRUE(waitUntil([&] { return tabLists("Gate cam"); })) << h.screen() << operations();
  EXPECT_FALSE(tabLists("Side camera"));
  // And a pull shows the same, as the platform now holds it.
  pull();
  EXPECT_TRUE(settled());
  EXPECT_TRUE(tabLists("Gate cam")) << h.screen() << operations();
  EXPECT_FALSE(tabLists("Side camera"));
}

// A read held on the session, and the bind queued behind it, when a
// re-login ends the session: the bind never went out, and goes once more
// on the new session of the same sign-in.
TEST_F(addcut_loopback, ABindCutBeforeItWentOutGoesOnceMoreOnTheNextSession) {
  auto first = std::make_shared<std::atomic<bool>>(true);
  platform.set_answer_hold([first](const qvsim::platform_request_t& r) {
    return r.operation == "GetTime" && first->exchange(false) ? qvsim::sim_platform_t::k_never : 0;
  });
  const int times = count_of("GetTime");
  held = std::thread([] {
    long t = 0;
    callOnSession([&](void* server) { return sdk().server_get_server_time(server, &t); });
  });
  ASSERT_TRUE(waitUntil([&] { return count_of("GetTime") == times + 1; }));
  ASSERT_NO_FATAL_FAILURE(addByPage("Gate cam"));
  ASSERT_TRUE(waitUntil([&] { return port->entered == 1; }));
  performSelectorInBackground("test re-login", [app = d, signIn = d->signInGeneration()] {
    app->reconnectToServer(signIn);
  });
  ASSERT_TRUE(dialogShown()) << h.screen();
  ASSERT_TRUE(page->resultAlert()->AlertTitel);
  EXPECT_EQ(page->resultAlert()->AlertTitel->text(), kAddDevSucceeded);
  EXPECT_EQ(count_of("BindDevice"), 1);
  EXPECT_GT(firstAt("BindDevice"), firstAt("Logout")) << "bound on the new session";
  EXPECT_EQ(port->entered, 2) << "the cut bind went once more";
  EXPECT_TRUE(waitUntil([&] { return tabLists("Gate cam"); })) << h.screen();
}

}  // namespace
}  // namespace app_test
