// The live page on the real SDK against a simulated camera on loopback, on
// the real clock: a solid red clip reaches the video view, display frames
// reach the overlay, the device sees the close in order, a login the device
// holds past the back button is ended, a refused login gets its retry.
#include <gtest/gtest.h>

#include "app/shell/live_sdk_port.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "sim/device/sim_camera.h"
#include "tests/app/player/live_page_fixture.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {
namespace {

constexpr uint16_t kVideoStop = 0x0103;

class live_loopback : public ::testing::Test {
 protected:
  live_loopback() : h(liveOptions()), cam(2, qvsim::sim_camera_spec_t{}) {
    setSdkPort(std::make_shared<LiveSdkPort>());
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    app = h.launch<QVAppDelegate>();
  }
  ~live_loopback() override {
    if (page) {
      EXPECT_TRUE(runInBackgroundUntilDone("test close", [p = page] { p->CloseAllForLogOutDev(); }))
          << "the page's close did not end";
    }
    cam.stop();
    platform_test::setReachability("auto");
    page.reset();
    settleOrFail(h);
    setSdkPort(nullptr);
  }

  // Runs the main loop until `done` holds or the time is up.
  bool waitUntil(const std::function<bool()>& done, double seconds = kEventWaitSeconds) {
    return runMainLoopUntil(done, seconds);
  }

  void open() {
    page = std::make_shared<QVPlayerViewController>();
    page->setChannelID(0);
    page->setVideoByLanArray(PlistValue::array(
        {PlistValue::string(cam.spec.sn), PlistValue::string("127.0.0.1"),
         PlistValue::string(std::to_string(cam.dev.port())), PlistValue::string("Loop camera"),
         PlistValue::integer(1), PlistValue::string("")}));
    app->navigationControllerLogin()->pushViewController(page, true);
  }
  // The middle pixel of the video view's last picture.
  std::optional<std::array<int, 3>> middle() const {
    if (!page->paintView) return std::nullopt;
    // The loop draws under the page's video lock.
    std::lock_guard<FairMutex> l(page->display()->videoLock);
    const EAGLPixels& px = page->paintView->eaglLayer().contents();
    if (px.empty()) return std::nullopt;
    const uint8_t* p = px.at(px.width / 2, px.height / 2);
    return std::array<int, 3>{p[0], p[1], p[2]};
  }
  bool red() const {
    auto c = middle();
    return c && (*c)[0] > 200 && (*c)[1] < 60 && (*c)[2] < 60;
  }

  platform_test::Harness h;
  qvsim::sim_camera_t cam;
  std::shared_ptr<QVAppDelegate> app;
  std::shared_ptr<QVPlayerViewController> page;
};

TEST_F(live_loopback, connect_SolidClipIsShownAndOverlayFollows) {
  std::string error;
  ASSERT_TRUE(cam.start(&error)) << error;
  open();
  ASSERT_TRUE(waitUntil([&] { return red(); })) << "no red picture";
  EXPECT_TRUE(page->coverView->isHidden());
  EXPECT_EQ(page->labelTitel->text(), "Loop camera");
  EXPECT_EQ(page->loadDevLabel->text(), "70%");
  EXPECT_EQ(cam.dev.logins().size(), 1u);

  EXPECT_EQ(cam.send_osd(1, "<OSD><Context>Front##Door</Context></OSD>"), 1u);
  EXPECT_TRUE(waitUntil([&] { return page->osdLabel->text() == "Front\nDoor\n"; }));

  // A login by address reaches the device through the relay path's slot.
  // Pressed directly: the harness's tap waits for threads to rest, and the
  // display loop does not while frames keep coming.
  page->btnConnectType->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_TRUE(waitUntil([&] { return page->labelTitel->text() == "Loop camera:(中转)"; }))
      << page->labelTitel->text();

  // Leaving ends the loop and the session. (The order of stop, close and
  // logout is checked on the scripted SDK: here the SDK's stop can report
  // success before the device has seen the request.)
  page->BtnGobackUp();
  EXPECT_TRUE(waitUntil([&] {
    return page->loginCount() == 0 && !page->display()->IsRunning.load() && !page->videoHandle();
  }));
  EXPECT_TRUE(cam.dev.wait_closed(cam.dev.newest_connection(), kEventWaitMs))
      << "the device saw no close of the page's connection";
  EXPECT_LE(cam.dev.count_with(kVideoStop), 1u);
}

TEST_F(live_loopback, close_LoginHeldPastBackIsEnded) {
  qvsim::sim_device_t::login_answer_t held;
  held.body = "<Message><Ver>2.0</Ver></Message>";
  held.held = true;
  cam.dev.answer_login(held);
  std::string error;
  ASSERT_TRUE(cam.start(&error)) << error;
  open();
  ASSERT_TRUE(cam.dev.wait_logins(1, kEventWaitMs)) << "the page never logged in";
  page->BtnGobackUp();
  waitUntil([] { return false; }, 0.2);
  cam.dev.release_logins();
  EXPECT_TRUE(cam.dev.wait_closed(-1, kEventWaitMs)) << "the held login's connection stayed open";
  EXPECT_TRUE(waitUntil([&] { return page->loginCount() == 0; }))
      << page->loginCount() << " login(s) of the page not logged out";
  EXPECT_TRUE(cam.dev.live_streams(qvsim::sim_camera_t::k_video_open).empty());
}

TEST_F(live_loopback, failure_RefusedLoginRetriesOnceThenAsks) {
  qvsim::sim_device_t::login_answer_t refused;
  refused.status = 1;
  cam.dev.answer_login(refused);
  std::string error;
  ASSERT_TRUE(cam.start(&error)) << error;
  open();
  ASSERT_TRUE(waitUntil([&] { return page->alertView != nullptr; }));
  EXPECT_EQ(cam.dev.logins().size(), 2u);
  EXPECT_TRUE(h.find(kNetworkFailed));
}

TEST_F(live_loopback, failure_DeviceRefusingTheStreamRetriesOnceThenAsks) {
  std::string error;
  ASSERT_TRUE(cam.start(&error)) << error;
  cam.dev.answer(qvsim::sim_camera_t::k_video_open, 0x40000005, "");
  open();
  ASSERT_TRUE(waitUntil([&] { return page->alertView != nullptr; }));
  EXPECT_EQ(cam.dev.logins().size(), 2u);
  EXPECT_FALSE(page->display()->IsRunning.load());
}

}  // namespace
}  // namespace app_test
