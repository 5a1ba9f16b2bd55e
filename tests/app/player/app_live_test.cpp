// The live page on the scripted SDK: connecting (progress, titles, stream
// type), failures and their retry, and the ordered close, on the virtual
// clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/core/thread.h"
#include "platform/gles/eagl.h"
#include "tests/app/player/clip_support.h"
#include "tests/app/player/held_display.h"
#include "tests/app/player/live_page_fixture.h"
#include "tests/app/player/player_support.h"

namespace app_test {
namespace {

class live : public LivePageTest {
 protected:
  // Closes the page and takes it off the navigation stack.
  void leave() {
    closeNow();
    if (onTop()) app->navigationControllerLogin()->popViewControllerAnimated(false);
    h.settle();
  }
  bool running() const { return page->display() && page->display()->IsRunning.load(); }
  std::vector<uint8_t> osdPayload(int piece, const std::string& xml) {
    // Sized once, like the frames of the display tests (GCC 12 at -O3).
    std::vector<uint8_t> p(kOSDXmlOffset - 16 + xml.size(), 0);
    p[0] = static_cast<uint8_t>(piece >> 8);
    p[1] = static_cast<uint8_t>(piece);
    std::copy(xml.begin(), xml.end(), p.begin() + (kOSDXmlOffset - 16));
    return p;
  }
};

TEST_F(live, connect_ProgressCoverAndRunningVideo) {
  fake->script("pu_login_by_node", {0, 1});
  fake->script("pu_open_video", {0, 1});
  fake->script("pu_start_video", {0, 1});
  openNode("Camera");
  EXPECT_EQ(title(), "Camera");
  EXPECT_TRUE(coverShown());
  EXPECT_EQ(page->loadDevLabel->text(), "40%");
  auto turn = page->loadImageView->layer().animationForKey("rotationAnimation");
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->keyPath, "transform.rotation.z");
  EXPECT_EQ(turn->repeatCount, kCoverTurnRepeats);
  EXPECT_TRUE(page->btnGoBack->isEnabled());
  h.advance(1);
  EXPECT_EQ(page->loadDevLabel->text(), "50%");
  h.advance(1);
  EXPECT_EQ(page->loadDevLabel->text(), "70%");
  EXPECT_TRUE(coverShown());
  h.advance(1);
  EXPECT_FALSE(coverShown());
  EXPECT_TRUE(running());
  ASSERT_EQ(fake->videoOpens().size(), 1u);
  EXPECT_EQ(fake->videoOpens()[0].channel, 0);
  EXPECT_EQ(fake->videoOpens()[0].streamType, 1);
  EXPECT_EQ(fake->videoOpens()[0].videoType, 1);
  EXPECT_EQ(fake->videoOpens()[0].reserved, 0u);
  const auto login = fake->deviceLogins().at(0);
  EXPECT_TRUE(login.byNode);
  EXPECT_EQ(std::vector<int>(login.connectParam, login.connectParam + 3),
            (std::vector<int>{0, 4, 7}));
  EXPECT_TRUE(page->hasDevInfo());
  EXPECT_TRUE(page->btnListen->isEnabled());
  EXPECT_TRUE(page->btnSpeak->isEnabled());
  EXPECT_EQ(page->loginCount(), 1u);
}

TEST_F(live, connect_OverlayFramesReachTheLabel) {
  openNode("Camera");
  ASSERT_TRUE(running());
  EXPECT_EQ(fake->feedVideo(9, osdPayload(1,
                                          "<OSD><Postion_X>20</Postion_X><Postion_Y>30"
                                          "</Postion_Y><Text_Color>255</Text_Color>"
                                          "<Context>Shop##Door</Context></OSD>")),
            1);
  h.settle();
  EXPECT_EQ(page->osdLabel->text(), "Shop\nDoor\n");
  ASSERT_FALSE(page->osdLabel->attributedText().runs.empty());
  EXPECT_EQ(page->osdLabel->attributedText().runs[0].foreground, UIColor::redColor());
  const CGRect left = page->menuViewLeft->frame(), up = page->menuViewUp->frame();
  EXPECT_EQ(page->osdLabel->frame().x, left.x + 20);
  EXPECT_EQ(page->osdLabel->frame().y, up.y + up.height + 90);
  fake->feedVideo(9, osdPayload(0, "<OSD><Context>more</Context></OSD>"));
  h.settle();
  EXPECT_EQ(page->osdLabel->text(), "Shop\nDoor\nmore\n");
  // Too short for a document: nothing changes.
  fake->feedVideo(9, std::vector<uint8_t>(20, 0));
  h.settle();
  EXPECT_EQ(page->osdLabel->text(), "Shop\nDoor\nmore\n");
}

TEST_F(live, connect_LanRecordLogsInByAddressAsGuest) {
  struct Case {
    std::string port;
    uint16_t expected;
    bool withNode;
  } cases[] = {{"8000", 8000, true}, {"70000", 70000 & 0xFFFF, false}};
  for (auto& c : cases) {
    const size_t before = fake->deviceLogins().size();
    openLan(lanRecord(1, "", c.port), 0, c.withNode ? node("Camera") : nullptr);
    ASSERT_EQ(fake->deviceLogins().size(), before + 1);
    const auto login = fake->deviceLogins().back();
    EXPECT_FALSE(login.byNode);
    EXPECT_EQ(login.ip, "192.168.1.64");
    EXPECT_EQ(login.port, c.expected);
    EXPECT_EQ(login.sn, "SIM0001");
    EXPECT_EQ(login.user, "guest");
    EXPECT_EQ(login.password, "");
    EXPECT_EQ(login.authType, 0);
    EXPECT_TRUE(running());
    // A LAN page keeps its controls enabled once logged in.
    EXPECT_TRUE(page->btnSnapshot->isEnabled());
    leave();
  }
}

TEST_F(live, connect_TitleTable) {
  struct Case {
    int64_t channels;
    std::string list;
    int64_t channel;
    std::string title;
  } lan[] = {
      {1, "1:Door,2:Yard", 1, "Hall camera"},  // one channel: the device's name
      {2, "1:Door,2:Yard", 0, "Door"},         {2, "1:Door,2:Yard", 1, "Yard"},
      {2, "1:Door,X", 1, "Hall camera"},       // item too short
      {2, "1:Door,2:Yard", 5, "Hall camera"},  // past the list
      {2, "1:Door,2:Yard", -1, "Hall camera"}, {2, "01大门", 0, "大门"},
  };
  for (auto& c : lan) {
    openLan(lanRecord(c.channels, c.list), c.channel);
    EXPECT_EQ(title(), c.title) << c.list << " " << c.channel;
    leave();
  }
  struct NodeCase {
    std::string node;
    int64_t channel;
    std::string title;
  } nodes[] = {{"Camera", 0, "Camera"},
               {"Recorder", 1, "Yard"},
               {"Recorder", 0, "Door"},
               {"Recorder", 7, ""}};
  for (auto& c : nodes) {
    openNode(c.node, c.channel);
    EXPECT_EQ(title(), c.title) << c.node << " " << c.channel;
    leave();
  }
}

TEST_F(live, connect_ConnectionTypeTitleTable) {
  struct Case {
    std::string node;
    int type;
    int result;
    std::string title;
  } cases[] = {
      {"Camera", 0, 0, "Camera"},        {"Camera", 1, 0, "Camera:(直连)"},
      {"Camera", 2, 0, "Camera:(穿透)"}, {"Camera", 3, 0, "Camera:(中转)"},
      {"Camera", 7, 0, "Camera"},        {"Camera", 1, 5, "Camera"},
      {"Recorder", 3, 0, "Door:(中转)"},
  };
  for (auto& c : cases) {
    openNode(c.node, c.node == "Recorder" ? 1 : 0);
    fake->setConnectType(c.type);
    if (c.result) fake->script("pu_get_connect_type", {c.result, 0});
    h.tap(page->btnConnectType);
    h.settle();
    // The recorder's page shows its channel until the type is asked for.
    const std::string expected = c.node == "Recorder" && c.type == 7 ? "Yard" : c.title;
    EXPECT_EQ(title(), expected) << c.node << " " << c.type << " " << c.result;
    leave();
  }
}

TEST_F(live, connect_StreamTypeTable) {
  struct Case {
    bool lan;
    const char* net;
    int stream;
    bool warning;
  } cases[] = {
      {true, "wwan", 1, false},
      {false, "wifi", 1, false},
      {false, "wwan", 2, true},
      {false, "none", 2, false},
  };
  for (auto& c : cases) {
    platform_test::setReachability(c.net);
    h.settle();
    if (c.lan)
      openLan(lanRecord());
    else
      openNode("Camera");
    ASSERT_FALSE(fake->videoOpens().empty());
    EXPECT_EQ(fake->videoOpens().back().streamType, c.stream) << c.net;
    EXPECT_EQ(page->myCodeStream(), c.stream);
    EXPECT_EQ(!page->netLabel->isHidden(), c.warning) << c.net;
    if (c.warning) {
      EXPECT_EQ(page->netLabel->text(), kCellularWarning);
    }
    leave();
  }
}

TEST_F(live, failure_LoginTwiceGivesOneSilentRetryThenTheDialog) {
  for (int i = 0; i < 2; ++i) fake->script("pu_login_by_node", {5, 0});
  openNode("Camera");
  EXPECT_EQ(fake->count("pu_login_by_node"), 2);
  ASSERT_TRUE(page->alertView);
  EXPECT_TRUE(h.find(kNetworkFailed));
  EXPECT_FALSE(coverShown());
  EXPECT_FALSE(page->btnListen->isEnabled());
  EXPECT_TRUE(page->reconnect());

  // Again: one silent retry, then the dialog once more.
  for (int i = 0; i < 2; ++i) fake->script("pu_login_by_node", {5, 0});
  h.tap(kReconnectButton);
  EXPECT_EQ(fake->count("pu_login_by_node"), 4);
  ASSERT_TRUE(page->alertView);
  EXPECT_TRUE(h.find(kNetworkFailed));

  // A third round that succeeds on the silent retry.
  fake->script("pu_login_by_node", {5, 0});
  h.tap(kReconnectButton);
  EXPECT_EQ(fake->count("pu_login_by_node"), 6);
  EXPECT_FALSE(page->alertView);
  EXPECT_TRUE(running());
  EXPECT_EQ(fake->openDeviceSessions(), 1);

  // Cancel in a later dialog leaves the page and closes it.
  for (int i = 0; i < 2; ++i) fake->script("pu_start_video", {9, 0});
  performSelectorInBackground("refresh", [p = page] { p->RefreshVideoConnect(); });
  h.settle();
  ASSERT_TRUE(page->alertView);
  h.tap(kCancelButton);
  EXPECT_FALSE(onTop());
  EXPECT_EQ(fake->openDeviceSessions(), 0);
  EXPECT_EQ(fake->openVideos(), 0);
}

TEST_F(live, failure_StartFailureRetriesAfterAClose) {
  fake->script("pu_start_video", {9, 0});
  openNode("Camera");
  // The retry closed the failed stream and session before logging in again.
  EXPECT_EQ(callsOf({"pu_login_by_node", "pu_open_video", "pu_start_video", "pu_stop_video",
                     "pu_close_video", "pu_logout"}),
            (std::vector<std::string>{"pu_login_by_node", "pu_open_video", "pu_start_video",
                                      "pu_stop_video", "pu_close_video", "pu_logout",
                                      "pu_login_by_node", "pu_open_video", "pu_start_video"}));
  EXPECT_TRUE(running());
  EXPECT_FALSE(page->alertView);
}

TEST_F(live, failure_OpenFailureShowsAMessageWithoutRetry) {
  fake->script("pu_open_video", {7, 0});
  openNode("Camera");
  EXPECT_EQ(fake->count("pu_login_by_node"), 1);
  EXPECT_EQ(fake->count("pu_open_video"), 1);
  EXPECT_NE(h.screen().find(std::string("overlay \"") + kOpenVideoFailed), std::string::npos)
      << h.screen();
  EXPECT_FALSE(page->alertView);
  EXPECT_FALSE(coverShown());
  EXPECT_FALSE(page->btnSnapshot->isEnabled());
  EXPECT_FALSE(running());
  h.advance(5);
  EXPECT_EQ(fake->count("pu_login_by_node"), 1);
}

TEST_F(live, failure_DeviceInfoFailureKeepsVideoWithoutListenAndTalk) {
  fake->setArmed(true);
  fake->script("pu_get_device_info", {4, 0});
  fake->script("pu_get_area_info", {0, 0});
  openNode("Camera");
  EXPECT_TRUE(running());
  EXPECT_FALSE(page->hasDevInfo());
  EXPECT_FALSE(page->btnListen->isEnabled());
  EXPECT_FALSE(page->btnSpeak->isEnabled());
  EXPECT_TRUE(page->isArmed());
  // Lost for the page's life: a reconnect does not bring listening back,
  // and a failed area query keeps the armed state.
  fake->script("pu_get_area_info", {4, 0});
  performSelectorInBackground("refresh", [p = page] { p->RefreshVideoConnect(); });
  h.settle();
  EXPECT_TRUE(running());
  EXPECT_EQ(fake->count("pu_get_device_info"), 1);
  EXPECT_FALSE(page->btnListen->isEnabled());
  EXPECT_TRUE(page->isArmed());
}

TEST_F(live, close_StopAndCloseVideoBeforeLogout) {
  openNode("Camera");
  ASSERT_TRUE(running());
  EXPECT_EQ(fake->liveChannelBlocks(), 1);
  h.tap(page->btnGoBack);
  EXPECT_FALSE(onTop());
  EXPECT_FALSE(running());
  EXPECT_EQ(callsOf({"pu_stop_video", "pu_close_video", "video_decoder_destroy", "pu_logout"}),
            (std::vector<std::string>{"pu_stop_video", "pu_close_video", "video_decoder_destroy",
                                      "pu_logout"}));
  EXPECT_EQ(fake->openDeviceSessions(), 0);
  EXPECT_EQ(fake->openVideos(), 0);
  EXPECT_EQ(page->loginCount(), 0u);
  EXPECT_EQ(page->attemptCount(), 0u);
  EXPECT_EQ(page->videoHandle(), nullptr);
  EXPECT_EQ(page->display()->videoBuffer->count(), 0);
  // The device's channel records go with the page.
  app->setMyTopViewController(nullptr);
  std::weak_ptr<QVPlayerViewController> gone = page;
  page.reset();
  h.settle();
  // Ended threads let go of what they held once joined.
  ASSERT_TRUE(platform_test::joinAllThreads(kEventWaitSeconds));
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(fake->liveChannelBlocks(), 0);
}

TEST_F(live, close_LoginDelayedPastBackIsLoggedOut) {
  fake->script("pu_login_by_node", {0, 5});
  openNode("Camera");
  h.tap(page->btnGoBack);
  EXPECT_EQ(fake->count("pu_logout"), 0);
  h.advance(5);
  EXPECT_EQ(fake->count("pu_logout"), 1);
  EXPECT_EQ(fake->openDeviceSessions(), 0);
  EXPECT_EQ(fake->count("pu_open_video"), 0);
  EXPECT_EQ(page->loginCount(), 0u);
  EXPECT_FALSE(page->alertView);
}

// A silent retry, a late failure report or a swipe whose turn comes after
// the back button's close finds the page left: it opens nothing.
TEST_F(live, close_PageLeftNeverConnectsAgain) {
  openNode("Camera");
  ASSERT_TRUE(running());
  const int logins = fake->count("pu_login_by_node");
  h.tap(page->btnGoBack);
  ASSERT_FALSE(onTop());
  ASSERT_EQ(fake->openDeviceSessions(), 0);
  EXPECT_TRUE(page->isLeft());
  performSelectorInBackground("retry", [p = page] { p->RefreshVideoConnect(); });
  h.settle();
  performSelectorInBackground("late failure", [p = page] { p->ShowAlertMessage(); });
  h.settle();
  h.advance(5);
  EXPECT_EQ(fake->count("pu_login_by_node"), logins);
  EXPECT_EQ(fake->openDeviceSessions(), 0);
  EXPECT_EQ(fake->openVideos(), 0);
  EXPECT_FALSE(running());
  EXPECT_EQ(page->attemptCount(), 0u);
  EXPECT_FALSE(page->alertView);
}

TEST_F(live, close_BackWhileVideoOpensOrStarts) {
  for (const char* step : {"pu_open_video", "pu_start_video"}) {
    fake->script(step, {0, 2});
    openNode("Camera");
    h.advance(1);
    h.tap(page->btnGoBack);
    h.advance(2);
    EXPECT_EQ(fake->openDeviceSessions(), 0) << step;
    EXPECT_EQ(fake->openVideos(), 0) << step;
    EXPECT_FALSE(running()) << step;
    EXPECT_FALSE(page->alertView) << step;
  }
}

TEST_F(live, close_PlayerStopBackgroundOnResignAndBackground) {
  openNode("Camera");
  ASSERT_TRUE(running());
  EXPECT_EQ(app->myTopViewController(), page);
  h.resignActive();
  EXPECT_TRUE(page->showException());
  EXPECT_FALSE(onTop());
  EXPECT_FALSE(running());
  EXPECT_EQ(fake->count("pu_logout"), 1);
  EXPECT_EQ(fake->count("pu_close_video"), 1);
  // The second close finds nothing left to end.
  h.enterBackground();
  EXPECT_EQ(fake->count("pu_logout"), 1);
  EXPECT_EQ(fake->count("pu_close_video"), 1);
  EXPECT_EQ(fake->openDeviceSessions(), 0);
  h.enterForeground();
  h.becomeActive();
  EXPECT_FALSE(onTop());  // not reopened
}

// The GL display is initialised once per process, so this runs in a child.
class live_displayDeathTest : public LivePageTest {
 protected:
  std::string pageBesideTheLoad();
  void feedRedClip() {
    for (const auto& f : smallClip("color=c=red", 3)) fake->feedVideo(f.key ? 1 : 0, f.bytes);
    h.settle();
  }
};

// Started at launch as qvapp starts it, the display's initialisation (the
// driver's loading) runs on a thread of its own: the first live page does
// not do it on the main thread.
TEST_F(live_displayDeathTest, TheFirstLivePageDoesNotInitialiseTheDisplayOnTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EAGLPrepareDisplay();
        openNode("Camera");
        const std::string where = platform_test::eaglDisplayThread();
        std::fprintf(stderr, "display initialised on \"%s\"\n", where.c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "display initialised on \"EGL display\"");
}

// A live page opened after the launch gave up waiting for the GL driver,
// while it still loads: the page has its video view at once, the stream's
// pictures show nothing until the driver has loaded, and from then on they
// show. "" or what went wrong.
std::string live_displayDeathTest::pageBesideTheLoad() {
  std::string fault = HeldDisplay::hold(/*give_up=*/true);
  if (!fault.empty()) return fault;
  openNode("Camera");
  auto view = page->paintView;
  if (!view) return "the page has no video view";
  feedRedClip();
  if (fake->count("video_decoder_decode") == 0) return "no picture reached the display loop";
  if (view->eaglLayer().presentCount() != 0) return "a picture shown before the driver loaded";
  fault = HeldDisplay::release();
  if (!fault.empty()) return fault;
  feedRedClip();
  const EAGLPixels px = view->eaglLayer().contentsCopy();
  if (px.empty()) return "no picture once the driver loaded";
  const uint8_t* p = px.at(px.width / 2, px.height / 2);
  if (!(p[0] > 200 && p[1] < 60 && p[2] < 60)) return "the picture is not the stream's red";
  return "";
}

TEST_F(live_displayDeathTest, APageOpenedWhileTheDriverLoadsShowsThePictureOnceItHasLoaded) {
  expectHeldChildEndsCleanly([this] { return pageBesideTheLoad(); });
}

}  // namespace
}  // namespace app_test
