// Swiping on the live page: the LAN and cloud searches as tables, then the
// page on the scripted SDK moving between channels and devices, and the
// swipes that go nowhere.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/progress_overlay.h"
#include "tests/app/player/live_page_fixture.h"

namespace app_test {
namespace {

// The page on the scripted SDK, signed in with a device list.

class swipe : public LivePageTest {
 protected:
  // The two continue flags are process-wide, so each test ends with them cleared for the next one.
  ~swipe() override {
    QVPrevSwipeContinues() = false;
    QVNextSwipeContinues() = false;
  }
  // Signs the delegate in with `tree`, filling its device list.
  void signIn(const FakeNodeSpec& tree) {
    // The tree is set before sign-in so the login fills the delegate's device list from it;
    // SaveAllGroupOrDevice then builds the flat AllDevice list that the swipes walk.
    fake->setTree(tree);
    app->setServerStr("10.0.0.5:8080");
    app->setLoginUserName("demo");
    app->setLoginPass("pw");
    ASSERT_TRUE(app->signInToServer());
    app->SaveAllGroupOrDevice();
  }
  // Position of the first device with this name in AllDevice, or -1 when none matches.
  int64_t indexOf(const std::string& name) const {
    const auto all = app->AllDevice();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i]->nodeName() == name) return static_cast<int64_t>(i);
    return -1;
  }
  void openDevice(const std::string& name, int64_t channel = 0) {
    const int64_t i = indexOf(name);
    ASSERT_GE(i, 0) << name;
    // The class-wide current index is set before the page is made, since the swipe search starts
    // from it.
    QVPlayerViewController::setDevCurindex(i);
    page = std::make_shared<QVPlayerViewController>();
    page->setMynode(app->AllDevice()[static_cast<size_t>(i)]);
    page->setChannelID(channel);
    push();
    ASSERT_TRUE(running());
  }
  bool running() const { return page->display() && page->display()->IsRunning.load(); }
  void swipeOnce(const char* direction) {
    h.swipe(direction, "@myscrollView");
    h.settle();
  }
  // Where the page is: device name, channel opened last, title.
  std::string shown() const {
    // Formats as "device/channel/title", for example "Q/3/Q gate". The channel is the last one the
    // SDK was asked to open ("-" if none), and "?" stands for an index outside the list.
    const auto all = app->AllDevice();
    const int64_t i = QVPlayerViewController::currentDeviceIndex();
    const std::string device = i >= 0 && i < static_cast<int64_t>(all.size())
                                   ? all[static_cast<size_t>(i)]->nodeName()
                                   : "?";
    const auto opens = fake->videoOpens();
    return device + "/" + (opens.empty() ? "-" : std::to_string(opens.back().channel)) + "/" +
           title();
  }
  // Collects the details text of every progress overlay on the page view, in subview order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& v : page->view()->subviews())
      if (auto o = std::dynamic_pointer_cast<ProgressOverlay>(v))
        out.push_back(o->detailsLabelText());
    return out;
  }
};

// ---- the searches as tables

QVSwipeDevice single(bool online) { return {false, online, {}}; }
QVSwipeDevice multi(bool online, std::vector<QVSwipeChannel> channels) {
  return {true, online, std::move(channels)};
}
// P single online, Q four channels (0 and 3 online), R single offline.
std::vector<QVSwipeDevice> pqr() {
  // Three devices: P a single camera online, Q four channels with only 0 and 3 online, R single
  // and offline.
  return {single(true),
          multi(true, {{"Q0", 0, true}, {"Q1", 1, false}, {"Q2", 2, false}, {"Q3", 3, true}}),
          single(false)};
}

// Each row runs the pure cloud search from a device and channel in one direction. The search must
// clear the continue flag it is handed, even when it came in set, and must read at most 3 × list
// size + 3 entries. That bound keeps a list with nothing online from being walked forever.
TEST_F(swipe, cloud_SearchTable) {
  struct Case {
    const char* what;
    std::vector<QVSwipeDevice> list;
    int64_t device, channel;
    bool forward, continues;
    QVCloudSwipe::Outcome outcome;
    int64_t toDevice, toChannel;
  } cases[] = {
      {"P left: Q channel 0", pqr(), 0, 0, true, false, QVCloudSwipe::kShow, 1, 0},
      {"Q0 left: Q channel 3", pqr(), 1, 0, true, false, QVCloudSwipe::kShow, 1, 3},
      {"Q3 left: skips R, P", pqr(), 1, 3, true, false, QVCloudSwipe::kShow, 0, 0},
      {"Q3 right: Q channel 0", pqr(), 1, 3, false, false, QVCloudSwipe::kShow, 1, 0},
      {"Q0 right: P", pqr(), 1, 0, false, false, QVCloudSwipe::kShow, 0, 0},
      {"P right: skips R, Q's last online", pqr(), 0, 0, false, false, QVCloudSwipe::kShow, 1, 3},
      {"a recorder reached backwards from a camera gives its last online channel",
       {multi(true, {{"A", 0, true}, {"B", 7, true}}), single(true)},
       1,
       0,
       false,
       false,
       QVCloudSwipe::kShow,
       0,
       7},
      {"a recorder without online channels counts as offline",
       {single(true), multi(true, {{"A", 0, false}}), single(true)},
       0,
       0,
       true,
       false,
       QVCloudSwipe::kShow,
       2,
       0},
      {"an index past the list starts at its first device", pqr(), 9, 0, true, true,
       QVCloudSwipe::kShow, 0, 0},
      {"one online device comes back to itself",
       {single(true)},
       0,
       0,
       true,
       false,
       QVCloudSwipe::kShow,
       0,
       0},
      {"nothing online ends after one pass",
       {single(false), single(false)},
       0,
       0,
       true,
       false,
       QVCloudSwipe::kNoneOnline,
       0,
       0},
      {"nothing online, backwards",
       {multi(false, {}), single(false)},
       1,
       0,
       false,
       false,
       QVCloudSwipe::kNoneOnline,
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool continues = c.continues;
    int reads = 0;
    const auto got = QVCloudSwipeSearch(static_cast<int64_t>(c.list.size()), c.device, c.channel,
                                        c.forward, continues, [&](int64_t i) {
                                          ++reads;
                                          return c.list.at(static_cast<size_t>(i));
                                        });
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.device, c.toDevice);
    // The channel is only compared when a device was found.
    if (c.outcome == QVCloudSwipe::kShow) {
      EXPECT_EQ(got.channel, c.toChannel);
    }
    EXPECT_FALSE(continues);
    EXPECT_LE(reads, 3 * static_cast<int>(c.list.size()) + 3);
  }
  // An empty list reads no entry (the reader is empty) and reports nothing online.
  bool continues = false;
  EXPECT_EQ(QVCloudSwipeSearch(0, 0, 0, true, continues, {}).outcome, QVCloudSwipe::kNoneOnline);
}

// A row with no device means the step stays on the same recorder and only changes channel. A
// device index means the page moves to that row of the LAN list, at the channel given. A record
// not found in the list goes to the first row going left, and to the last row going right.
TEST_F(swipe, lan_StepTable) {
  auto rec = [](const std::string& sn, int64_t channels) {
    return PlistValue::array({PlistValue::string(sn), PlistValue::string("10.0.0.1"),
                              PlistValue::string("8000"), PlistValue::string(sn),
                              PlistValue::integer(channels), PlistValue::string("")});
  };
  const PlistValue list = PlistValue::array({rec("A", 1), rec("B", 4), rec("C", 1)});
  struct Case {
    const char* what;
    PlistValue record;
    int64_t channel;
    bool forward;
    std::optional<size_t> device;
    int64_t toChannel;
  } cases[] = {
      {"B2 left: B3", rec("B", 4), 2, true, std::nullopt, 3},
      {"B3 left: C0", rec("B", 4), 3, true, 2, 0},
      {"B1 right: B0", rec("B", 4), 1, false, std::nullopt, 0},
      {"B0 right: A0", rec("B", 4), 0, false, 0, 0},
      {"A right: last", rec("A", 1), 0, false, 2, 0},
      {"C left: first", rec("C", 1), 0, true, 0, 0},
      {"a device not in the list, left: first", rec("Z", 1), 0, true, 0, 0},
      {"a device not in the list, right: last", rec("Z", 1), 0, false, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = QVLanSwipeStep(c.record, c.channel, list, c.forward);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->device, c.device);
    EXPECT_EQ(got->channel, c.toChannel);
  }
  // With an empty LAN list there is nowhere to step, so no step is given.
  EXPECT_FALSE(QVLanSwipeStep(rec("B", 4), 2, PlistValue::array(), true));
}

FakeNodeSpec pqrTree() {
  return group(1, "root",
               {online(device(10, "P", "SN-P")),
                online(device(20, "Q", "SN-Q", kNodeMultiChannelDevice,
                              {channel(21, "Q door", 0, true), channel(22, "Q hall", 1, false),
                               channel(23, "Q yard", 2, false), channel(24, "Q gate", 3, true)})),
                device(30, "R", "SN-R")});
}

// Going left: P, then Q's online channels 0 and 3, skipping offline R back round to P. Going right
// retraces the same path in reverse.
TEST_F(swipe, cloud_LeftThroughTheListAndBack) {
  signIn(pqrTree());
  ASSERT_EQ(app->AllDevice().size(), 3u);
  openDevice("P");
  EXPECT_EQ(shown(), "P/0/P");
  swipeOnce("left");
  EXPECT_EQ(shown(), "Q/0/Q door");
  EXPECT_TRUE(running());
  EXPECT_FALSE(coverShown());
  swipeOnce("left");
  EXPECT_EQ(shown(), "Q/3/Q gate");
  swipeOnce("left");
  EXPECT_EQ(shown(), "P/0/P");
  swipeOnce("right");
  EXPECT_EQ(shown(), "Q/3/Q gate");
  swipeOnce("right");
  EXPECT_EQ(shown(), "Q/0/Q door");
  swipeOnce("right");
  EXPECT_EQ(shown(), "P/0/P");
  // Each move closed the session before the next one.
  EXPECT_EQ(fake->openDeviceSessions(), 1);
  EXPECT_EQ(fake->openVideos(), 1);
  EXPECT_TRUE(page->btnGoBack->isEnabled());
}

TEST_F(swipe, cloud_ShowsTheCoverAndTenPercentWhileMoving) {
  signIn(pqrTree());
  openDevice("P");
  // The login script keeps the move's login unfinished after the first settle, so both the swipe's
  // immediate 10% and the login's 40% can be seen before the page lands on Q.
  fake->script("pu_login_by_node", {0, 1});
  UISwipeGestureRecognizer left([](UIGestureRecognizer&) {});
  left.setDirection(kSwipeLeft);
  page->handSwipeFrom(left);
  // At once, on the main thread: cover, "10%", back disabled.
  EXPECT_TRUE(coverShown());
  EXPECT_EQ(page->loadDevLabel->text(), "10%");
  EXPECT_FALSE(page->btnGoBack->isEnabled());
  h.settle();
  // The new attempt logs in and shows its own progress.
  EXPECT_TRUE(coverShown());
  EXPECT_EQ(page->loadDevLabel->text(), "40%");
  h.advance(2);
  EXPECT_EQ(shown(), "Q/0/Q door");
  EXPECT_FALSE(coverShown());
}

// N is online but has no online channel, so the search finds nothing online. The page keeps its
// stream and shows only the "not online" message.
TEST_F(swipe, cloud_NothingOnlineGivesThePageBack) {
  signIn(group(
      1, "root",
      {device(10, "A", "SN-A"), device(20, "B", "SN-B"),
       online(device(30, "N", "SN-N", kNodeMultiChannelDevice, {channel(31, "N0", 0, false)}))}));
  openDevice("A");
  const size_t opens = fake->videoOpens().size();
  swipeOnce("left");
  EXPECT_FALSE(coverShown());
  EXPECT_TRUE(page->btnGoBack->isEnabled());
  EXPECT_EQ(messages(), (std::vector<std::string>{"设备不在线"}));
  EXPECT_EQ(fake->videoOpens().size(), opens);
  EXPECT_TRUE(running());
  EXPECT_FALSE(QVNextSwipeContinues().load());
  EXPECT_EQ(shown(), "A/0/A");
  // The message goes after its time.
  h.advance(kPostAlertMessageSeconds + 1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(swipe, goesNowhere_ZoomedNotRunningOrNoList) {
  signIn(pqrTree());
  openDevice("P");
  const size_t logins = fake->deviceLogins().size();
  // Zoomed: the recognisers are off, and a swipe that comes anyway is ignored.
  page->myscrollView->setZoomScale(2);
  // While zoomed the test driver refuses the swipe. Calling the handler directly must also do
  // nothing: no cover and no new login.
  EXPECT_THROW(h.swipe("left", "@myscrollView"), platform_test::DriveRefused);
  UISwipeGestureRecognizer left([](UIGestureRecognizer&) {});
  left.setDirection(kSwipeLeft);
  page->handSwipeFrom(left);
  h.settle();
  EXPECT_FALSE(coverShown());
  EXPECT_EQ(fake->deviceLogins().size(), logins);
  page->myscrollView->setZoomScale(1);
  // Without video: no cover, back stays.
  closeNow();
  ASSERT_FALSE(running());
  swipeOnce("left");
  EXPECT_FALSE(coverShown());
  EXPECT_TRUE(page->btnGoBack->isEnabled());
  EXPECT_EQ(fake->deviceLogins().size(), logins);
}

TEST_F(swipe, recordingEndsFirst_EvenWhenZoomed) {
  struct Case {
    double zoom;
    std::string after;  // where the page is after the swipe
  };
  signIn(pqrTree());
  // At zoom 2 the swipe itself is ignored, yet the recording must still end. The page therefore
  // stays on P, and no stream stop follows the file close.
  for (const Case& c : {Case{1, "Q/0/Q door"}, Case{2, "P/0/P"}}) {
    SCOPED_TRACE(c.zoom);
    openDevice("P");
    page->recordButn();
    ASSERT_TRUE(page->isRecording());
    ASSERT_EQ(fake->liveRecords(), 1);
    // Only calls made after this point are compared below, since earlier openings of the page also
    // logged them.
    const size_t before = callsOf({"local_record_close", "pu_stop_video"}).size();
    page->myscrollView->setZoomScale(c.zoom);
    UISwipeGestureRecognizer left([](UIGestureRecognizer&) {});
    left.setDirection(kSwipeLeft);
    page->handSwipeFrom(left);
    // Ended at once, on the main thread, before the search starts.
    EXPECT_FALSE(page->isRecording());
    EXPECT_FALSE(page->btnRecord->isSelected());
    EXPECT_TRUE(page->labelRecordTime->isHidden());
    EXPECT_EQ(fake->liveRecords(), 0);
    h.settle();
    EXPECT_EQ(shown(), c.after);
    EXPECT_FALSE(page->isRecording());
    // The file closed once, before the watched stream stopped (when it did).
    auto order = callsOf({"local_record_close", "pu_stop_video"});
    order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected{"local_record_close"};
    if (c.zoom == 1) expected.push_back("pu_stop_video");
    EXPECT_EQ(order, expected);
    closeNow();
    app->navigationControllerLogin()->popViewControllerAnimated(false);
    h.settle();
  }
}

// Both pages lack the list a swipe would walk. The login count stays at one per opened page (1,
// then 2), which shows the swipe logged in nowhere.
TEST_F(swipe, goesNowhere_EmptyDeviceListOrLanList) {
  // Opened by node, but the delegate holds no device list.
  openNode("Camera");
  ASSERT_TRUE(running());
  swipeOnce("left");
  EXPECT_FALSE(coverShown());
  EXPECT_EQ(fake->deviceLogins().size(), 1u);
  closeNow();
  app->navigationControllerLogin()->popViewControllerAnimated(false);
  h.settle();
  // A LAN page without the LAN list.
  openLan(lanRecord(4, "1:A,2:B,3:C,4:D"), 2);
  ASSERT_TRUE(running());
  swipeOnce("left");
  EXPECT_FALSE(coverShown());
  EXPECT_EQ(fake->deviceLogins().size(), 2u);
}

// LAN record fields in order: serial, address, port 8000, name, channel count, and the
// channel-name list.
PlistValue lanRow(const std::string& sn, const std::string& ip, const std::string& name,
                  int64_t channels, const std::string& list) {
  return PlistValue::array({PlistValue::string(sn), PlistValue::string(ip),
                            PlistValue::string("8000"), PlistValue::string(name),
                            PlistValue::integer(channels), PlistValue::string(list)});
}

// Starting on the recorder's channel 2, going left steps to channel 3, then to the next device,
// then wraps to the first. Going right from First wraps to Last, then enters the recorder at
// channel 0 (not its last channel).
TEST_F(swipe, lan_ChannelsThenDevicesWrapping) {
  const PlistValue first = lanRow("LAN1", "10.0.0.1", "First", 1, "");
  const PlistValue nvr = lanRow("LAN2", "10.0.0.2", "Nvr", 4, "1:A,2:B,3:C,4:D");
  const PlistValue last = lanRow("LAN3", "10.0.0.3", "Last", 1, "");
  page = std::make_shared<QVPlayerViewController>();
  page->setChannelID(2);
  page->setVideoByLanArray(nvr);
  page->setLanTotalArray(PlistValue::array({first, nvr, last}));
  push();
  ASSERT_TRUE(running());
  // Address of the last login, channel of the last video open, and the page title.
  auto at = [&] {
    return fake->deviceLogins().back().ip + "/" +
           std::to_string(fake->videoOpens().back().channel) + "/" + title();
  };
  EXPECT_EQ(at(), "10.0.0.2/2/C");
  swipeOnce("left");
  EXPECT_EQ(at(), "10.0.0.2/3/D");
  swipeOnce("left");
  EXPECT_EQ(at(), "10.0.0.3/0/Last");
  // Moving to another device also replaces the page's own LAN record with that row.
  EXPECT_EQ(page->videoByLanArray(), last);
  swipeOnce("left");
  EXPECT_EQ(at(), "10.0.0.1/0/First");
  swipeOnce("right");
  EXPECT_EQ(at(), "10.0.0.3/0/Last");
  swipeOnce("right");
  EXPECT_EQ(at(), "10.0.0.2/0/A");
  EXPECT_EQ(page->channelID(), 0);
  EXPECT_EQ(fake->openDeviceSessions(), 1);
  EXPECT_FALSE(coverShown());
}

// A swipe replaces the device record and the node on its own thread while
// a connect attempt, a PTZ command or a recording start reads them on
// another: each reader gets one whole value or the other.
TEST_F(swipe, pageStateIsReadWholeWhileASwipeReplacesIt) {
  const PlistValue a = lanRow("LAN-A", "10.0.0.1", std::string(200, 'a'), 1, "");
  const PlistValue b = lanRow("LAN-B", "10.0.0.2", std::string(300, 'b'), 4, "1:A,2:B,3:C,4:D");
  const auto nodeA = std::make_shared<QVObjNode>(), nodeB = std::make_shared<QVObjNode>();
  page = std::make_shared<QVPlayerViewController>();
  page->setVideoByLanArray(a);
  page->setMynode(nodeA);
  constexpr int kTurns = 20000;
  std::thread swiper([&] {
    for (int i = 0; i < kTurns; ++i) {
      page->setVideoByLanArray(i % 2 ? a : b);
      page->setMynode(i % 2 ? nodeA : nodeB);
    }
  });
  int torn = 0;
  for (int i = 0; i < kTurns; ++i) {
    const PlistValue r = page->videoByLanArray();
    if (!(r == a) && !(r == b)) ++torn;
    const auto n = page->mynode();
    if (n != nodeA && n != nodeB) ++torn;
  }
  swiper.join();
  EXPECT_EQ(torn, 0);
  // The page was never pushed, so it is dropped without a close.
  page.reset();  // never shown: nothing to close
}

}  // namespace
}  // namespace app_test
