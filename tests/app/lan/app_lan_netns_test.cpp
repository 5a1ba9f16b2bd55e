// The LAN device page on the real SDK, in the LAN tests' pair of network
// namespaces: a simulated device answers the search with the address and
// port of a simulated camera beside it, its row appears, and the row opens
// live video from that address.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/devices/qv_expand_view_controller.h"
#include "app/lan/qv_lan_device_controller.h"
#include "app/player/qv_player_view_controller.h"
#include "app/shell/live_sdk_port.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_lan_device_page.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/device/reachability.h"
#include "platform/harness/drive.h"
#include "platform/harness/harness.h"
#include "sim/device/sim_camera.h"
#include "tests/app/support/app_bundle.h"
#include "tests/app/support/main_loop_wait.h"
#include "tests/sdk/utility/lan_netns_fixture.h"

namespace {

using lantest::k_device_ip;
using lantest::k_mask;
using lantest::k_phone_ip;

// How long a step may take, real time.
constexpr double kWaitSeconds = app_test::kEventWaitSeconds;

platform_test::Harness::Options lanOptions() {
  platform_test::Harness::Options o;
  o.bundleSource = app_test::appBundle();
  return app_test::withEventWaits(o);
}

class lan : public lantest::lan_netns_fixture {
 protected:
  lan() : h(lanOptions()), cam(2, camSpec()) {}

  static qvsim::sim_camera_spec_t camSpec() {
    qvsim::sim_camera_spec_t s;
    s.sn = "SIMLAN000042";
    s.name = "Netns camera";
    return s;
  }

  void SetUp() override {
    setSdkPort(std::make_shared<LiveSdkPort>());
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    app = h.launch<QVAppDelegate>();
    rig_up(nullptr);
    if (IsSkipped() || HasFatalFailure()) return;
    // The camera and the device's search side, both at the device's address.
    qvtest::scoped_netns::enter_t in_device(device);
    ASSERT_TRUE(in_device.ok());
    cam.dev.set_listen_address(k_device_ip);
    std::string why;
    ASSERT_TRUE(cam.start(&why)) << why;
    sim->stop();
    qvsim::lan_identity_t id;
    id.address = k_device_ip;
    id.mask = k_mask;
    id.gateway = k_phone_ip;
    id.sn = camSpec().sn;
    id.dev_name = "Netns camera";
    id.port = cam.dev.port();
    sim = std::make_unique<qvsim::sim_lan_device_t>(id);
    ASSERT_TRUE(sim->start());
  }

  void TearDown() override {
    if (player) {
      EXPECT_TRUE(app_test::runInBackgroundUntilDone("test close", [p = player] {
        p->CloseAllForLogOutDev();
      })) << "the page's close did not end";
    }
    if (lanPage) {
      // Leaving closes the search.
      auto nav = app->navigationControllerLogin();
      while (nav->viewControllers().size() > 2) nav->popViewControllerAnimated(false);
      EXPECT_TRUE(waitUntil([&] { return lanPage->lan_handle() == nullptr; }));
    }
    cam.stop();
    player.reset();
    lanPage.reset();
    app_test::settleOrFail(h);
    rig_down();
    platform_test::setReachability("auto");
    setSdkPort(nullptr);
  }

  // Runs the main loop until `done` holds or the time is up.
  bool waitUntil(const std::function<bool()>& done, double seconds = kWaitSeconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      while (NSRunLoop::mainRunLoop().runOnce()) {
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  platform_test::Harness h;
  qvsim::sim_camera_t cam;
  std::shared_ptr<QVAppDelegate> app;
  std::shared_ptr<QVLANDeviceController> lanPage;
  std::shared_ptr<QVPlayerViewController> player;
};

TEST_F(lan, netns_TheDeviceFoundIsARowThatOpensLiveVideoByAddress) {
  auto nav = app->navigationControllerLogin();
  nav->pushViewController(std::make_shared<UIViewController>("tabs"), false);
  lanPage = std::make_shared<QVLANDeviceController>();
  nav->pushViewController(lanPage, true);
  ASSERT_TRUE(waitUntil([&] { return !lanPage->deviceByLAN().empty(); }));
  const PlistValue row = lanPage->deviceByLAN()[0];
  EXPECT_EQ(row.at(kLanSerial).asString(), "SIMLAN000042");
  EXPECT_EQ(row.at(kLanAddress).asString(), k_device_ip);
  EXPECT_EQ(row.at(kLanPort).asString(), std::to_string(cam.dev.port()));
  EXPECT_EQ(row.at(kLanName).asString(), "Netns camera");
  EXPECT_EQ(row.at(kLanChannels).asInteger(), 1);
  // The device answers every re-send; its row stays one.
  ASSERT_TRUE(
      sim->wait_orders_on(qvsim::sim_lan_device_t::k_broadcast_port, 3, app_test::kEventWaitMs))
      << "the device saw fewer than three search orders";
  waitUntil([] { return false; }, 0.2);
  EXPECT_EQ(lanPage->deviceByLAN().size(), 1u);

  // Selected directly: once the picture comes, the display loop rests only
  // between frames, and on a loaded machine not at all, so the harness's
  // settle after a selection could not end.
  platform_test::driveSelectRow(lanPage->tableView, NSIndexPath::indexPathForRow(0, 0));
  ASSERT_TRUE(waitUntil([&] {
    player = std::dynamic_pointer_cast<QVPlayerViewController>(nav->topViewController());
    return player != nullptr;
  }));
  ASSERT_TRUE(waitUntil(
      [&] { return player->display() && player->display()->IsRunning.load() && cam.sent() > 0; }));
  EXPECT_EQ(cam.dev.connections(), 1);
  EXPECT_EQ(player->labelTitel->text(), "Netns camera");
  // Showing the player took the list off screen: the search is closed.
  EXPECT_TRUE(waitUntil([&] { return lanPage->lan_handle() == nullptr; }));
}

TEST_F(lan, netns_TheDeviceTabOpensTheLanPageWhoseRowsStayNamedAcrossReSends) {
  auto nav = app->navigationControllerLogin();
  nav->pushViewController(std::make_shared<UIViewController>("tabs"), false);
  setLanDevicePageMaker([] { return std::make_shared<QVLANDeviceController>(); });
  auto tab = std::make_shared<QVExpandViewController>();
  nav->pushViewController(tab, false);
  waitUntil([] { return false; }, 0.1);
  h.tap("局域网设备");
  lanPage = std::dynamic_pointer_cast<QVLANDeviceController>(nav->topViewController());
  setLanDevicePageMaker(nullptr);
  ASSERT_TRUE(lanPage);
  // The list is drawn as the screen is, after every reload: at the first
  // order and at two re-sends, each answered.
  auto drawn = [&] { return lanPage->tableView->visibleRows().size(); };
  ASSERT_TRUE(waitUntil([&] { return drawn() > 0; }));
  ASSERT_TRUE(waitUntil(
      [&] {
        drawn();
        return sim->orders_on(qvsim::sim_lan_device_t::k_broadcast_port).size() >= 3;
      },
      3 * kWaitSeconds));
  waitUntil([&] { return drawn() == 0; }, 0.2);  // the last answers drawn too
  ASSERT_EQ(lanPage->deviceByLAN().size(), 1u);
  const auto rows = lanPage->tableView->visibleRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second->textLabel()->superview(), rows[0].second->contentView());
  EXPECT_NE(h.screen().find("\"Netns camera\""), std::string::npos) << h.screen();
}

}  // namespace
