// Adding a device by serial number on the real SDK against the simulated
// platform, which binds the camera and never answers: the page says the
// result is unknown, and the device tab lists the camera under the name
// the user typed.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/devices/qv_add_dev_by_sn.h"
#include "app/devices/qv_add_dev_view.h"
#include "app/devices/qv_app_pages.h"
#include "app/devices/qv_expand_view_controller.h"
#include "app/shell/qv_device_tab_maker.h"
#include "platform/core/clock.h"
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

  const service_settings_t before = service_settings();
  std::shared_ptr<QVExpandViewController> tab;
};

TEST_F(addsn_loopback, ABindAppliedAndNeverAnsweredIsUnknownAndTheDeviceKeepsTheGivenName) {
  auto tabs = signInToTabs("erin", "erin-Pa55");
  ASSERT_TRUE(tabs) << h.screen();
  tab = std::dynamic_pointer_cast<QVExpandViewController>(tabs->viewControllers()[0]);
  ASSERT_NE(tab, nullptr);
  platform.set_answer_hold([](const qvsim::platform_request_t& r) {
    return r.operation == "BindDevice" ? qvsim::sim_platform_t::k_never : 0;
  });

  platform_test::driveTap(*d->window(), "@btnAddDev");
  ASSERT_TRUE(waitUntil([&] { return menuNav() && menuNav()->topViewController(); }));
  auto menu = std::dynamic_pointer_cast<QVAddDevView>(menuNav()->topViewController());
  ASSERT_TRUE(menu && waitUntil([&] { return menu->btnSn && menu->btnSn->window(); }));
  platform_test::driveTap(menu->btnSn, "@btnSn");
  std::shared_ptr<QVAddDevbySN> page;
  ASSERT_TRUE(waitUntil([&] {
    page = std::dynamic_pointer_cast<QVAddDevbySN>(menuNav()->topViewController());
    return page && page->btnAddDev && page->btnAddDev->window();
  }));
  page->textSN->setText(kAddSn);
  page->textKey->setText(kAddKey);
  page->textName->setText("Gate cam");
  platform_test::driveTap(page->btnAddDev, "@btnAddDev");
  ASSERT_TRUE(waitUntil([&] {
    auto a = page->resultAlert();
    return a && a->view()->superview();
  }));
  ASSERT_TRUE(page->resultAlert()->AlertTitel);
  EXPECT_EQ(page->resultAlert()->AlertTitel->text(), "结果未知,设备可能已添加");
  EXPECT_TRUE(tabLists("Gate cam")) << h.screen();
  EXPECT_FALSE(tabLists("Side camera"));
}

}  // namespace
}  // namespace app_test
