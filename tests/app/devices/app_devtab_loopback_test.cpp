// The device tab on the real SDK, signed in to the simulated platform whose
// account lists a simulated camera at its loopback address: the camera's
// row opens the live page, which connects directly and shows its picture.
#include <gtest/gtest.h>

#include "app/devices/qv_app_pages.h"
#include "app/devices/qv_expand_view_controller.h"
#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_device_tab_maker.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/device/reachability.h"
#include "platform/harness/drive.h"
#include "platform/ui/tab_bar.h"
#include "sdk/connection/connection_settings.h"
#include "sim/device/sim_camera.h"
#include "tests/app/devices/device_rows.h"
#include "tests/app/shell/live_platform_fixture.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {
namespace {

// The fixture account's camera in the "Home" group, and its login key.
constexpr const char* kCameraSn = "QV0000000101";
constexpr const char* kCameraKey = "key-101";

qvsim::sim_camera_spec_t frontDoor() {
  qvsim::sim_camera_spec_t s;
  s.name = "Front door";
  s.sn = kCameraSn;
  s.colour = "red";
  return s;
}

class devtab_loopback : public LivePlatformTest {
 protected:
  void SetUp() override {
    installAppPages();
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    LivePlatformTest::SetUp();
  }
  void TearDown() override {
    if (player) {
      EXPECT_TRUE(runInBackgroundUntilDone("test close", [p = player] {
        p->CloseAllForLogOutDev();
      })) << "the page's close did not end";
    }
    cam.stop();
    player.reset();
    settleOrFail(h);
    LivePlatformTest::TearDown();
    platform_test::setReachability("auto");
    setDeviceTabMaker(nullptr);
    setPlayerFactory(nullptr);
  }

  bool waitUntil(const std::function<bool()>& done, double seconds = kEventWaitSeconds) {
    return runMainLoopUntil(done, seconds);
  }
  bool red() const {
    if (!player || !player->paintView || !player->display()) return false;
    std::lock_guard<FairMutex> l(player->display()->videoLock);
    const EAGLPixels& px = player->paintView->eaglLayer().contents();
    if (px.empty()) return false;
    const uint8_t* p = px.at(px.width / 2, px.height / 2);
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
  }

  qvsim::sim_camera_t cam{2, frontDoor()};
  std::shared_ptr<QVPlayerViewController> player;
};

TEST_F(devtab_loopback, TheCamerasRowShowsItsLiveVideoConnectedDirectly) {
  // The camera takes only its own key.
  cam.dev.check_login(connection_settings().login_salt, kCameraKey);
  std::string error;
  ASSERT_TRUE(cam.start(&error)) << error;
  service.set_device_field(kCameraSn, "URI", "tcp://127.0.0.1:" + std::to_string(cam.dev.port()));

  h.type("@textName", "alice");
  h.type("@userPassword", "alice-Pa55");
  h.tap("登录");
  h.settle();
  auto tabs = std::dynamic_pointer_cast<UITabBarController>(
      d->navigationControllerLogin()->topViewController());
  ASSERT_NE(tabs, nullptr) << h.screen();
  auto page = std::dynamic_pointer_cast<QVExpandViewController>(tabs->viewControllers()[0]);
  ASSERT_NE(page, nullptr);
  h.selectRow(page->expandTableView, shownRowOf(*page, "Home"));
  // Selected directly, as the button below: once the picture comes, the
  // display loop rests only between frames, and on a loaded machine not at
  // all, so the harness's settle after a selection could not end.
  platform_test::driveSelectRow(page->expandTableView,
                                NSIndexPath::indexPathForRow(shownRowOf(*page, "Front door"), 0));
  ASSERT_TRUE(waitUntil([&] {
    player = std::dynamic_pointer_cast<QVPlayerViewController>(
        d->navigationControllerLogin()->topViewController());
    return player != nullptr;
  })) << h.screen();

  ASSERT_TRUE(waitUntil([&] { return red(); })) << "no red picture";
  EXPECT_TRUE(player->coverView->isHidden());
  EXPECT_EQ(player->labelTitel->text(), "Front door");
  ASSERT_EQ(cam.dev.logins().size(), 1u);
  EXPECT_TRUE(cam.dev.logins()[0].digest_ok);
  // Pressed directly: the harness's tap waits for threads to rest, and the
  // display loop does not while frames keep coming.
  player->btnConnectType->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_TRUE(waitUntil([&] { return player->labelTitel->text() == "Front door:(直连)"; }))
      << player->labelTitel->text();

  player->BtnGobackUp();
  EXPECT_TRUE(waitUntil([&] {
    return player->loginCount() == 0 && !player->display()->IsRunning.load() &&
           !player->videoHandle();
  }));
  EXPECT_EQ(d->navigationControllerLogin()->topViewController(), tabs);
  EXPECT_TRUE(cam.dev.wait_closed(cam.dev.newest_connection(), kEventWaitMs))
      << "the device saw no close of the page's connection";
}

}  // namespace
}  // namespace app_test
