// PTZ, rights, the gesture hint, arming and the stream switch of the live
// page against the scripted SDK, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/foundation/defaults.h"
#include "tests/app/player/live_page_fixture.h"

namespace app_test {
namespace {

using Orders = std::vector<FakeSdk::PtzOrder>;

class ptz : public LivePageTest {
 protected:
  Orders orders() const { return fake->ptzOrders(); }
  // Orders as {command, speed, seconds after t0 rounded to 0.1 s}.
  std::vector<std::array<int, 3>> timeline(double t0) const {
    std::vector<std::array<int, 3>> out;
    for (const auto& o : orders())
      out.push_back({o.command, o.speed, static_cast<int>(std::lround((o.at - t0) * 10))});
    std::sort(out.begin(), out.end(),
              [](auto& a, auto& b) { return a[2] != b[2] ? a[2] < b[2] : a[0] > b[0]; });
    return out;
  }
  // The settle runs the touch's pending work, so a press order is already recorded before the test
  // moves the clock.
  void tapZone(int zone) {
    QVSendTouchZone(zone, page->paintView->videoPlayerDelegate());
    h.settle();
  }
  bool shows(const std::string& text) const { return h.screen().find(text) != std::string::npos; }
  // Gives an empty name when the button has no image for the normal state, so a comparison fails
  // instead of crashing.
  std::string imageOf(const std::shared_ptr<UIButton>& b) const {
    auto i = b->imageForState(UIControlStateNormal);
    return i ? i->name() : "";
  }
};

TEST_F(ptz, UpperLeftTapSendsLeftAndUpEachWithTheStopPairAfterTwoSeconds) {
  // A stored speed: with none, which of the two presses stores the default
  // first is a race of their reads.
  NSUserDefaults::standardUserDefaults().setObject(kPtzSpeedKey, PlistValue::integer(4));
  openNode("Camera");
  const double t0 = h.now();
  tapZone(0);
  // Three seconds passes the two-second stop time, so both stop pairs are recorded.
  h.advance(3);
  // Both directions at once at the stored speed, each stop pair 2 s later.
  const std::vector<std::array<int, 3>> want = {{2, 4, 0},   {1, 4, 0},  {18, 0, 20},
                                                {18, 0, 20}, {6, 0, 20}, {6, 0, 20}};
  EXPECT_EQ(timeline(t0), want);
  for (const auto& o : orders()) EXPECT_EQ(o.channel, 0);
  // Each stop pair is 6 then 18.
  const auto all = orders();
  // In recording order the two presses come first, so pairs start at index 2; with six orders this
  // checks indices 2–3 and 4–5.
  for (size_t i = 2; i + 1 < all.size(); i += 2) {
    EXPECT_EQ(all[i].command, 6);
    EXPECT_EQ(all[i + 1].command, 18);
  }
}

TEST_F(ptz, SpeedIsStoredWhenAbsentAndAStoredSpeedStopsAtZero) {
  struct Case {
    std::optional<int64_t> stored;
    int sent, stopSpeed;
    int64_t storedAfter;
  };
  // No stored speed sends 5, stops at 5 and stores 5. A stored 3 sends 3, stops at 0 and keeps 3.
  for (const Case& c : {Case{std::nullopt, 5, 5, 5}, Case{3, 3, 0, 3}}) {
    if (c.stored)
      NSUserDefaults::standardUserDefaults().setObject(kPtzSpeedKey,
                                                       PlistValue::integer(*c.stored));
    openNode("Camera");
    // The fake keeps orders across iterations, so the size before the tap is taken as the base.
    const size_t before = orders().size();
    const double t0 = h.now();
    tapZone(5);  // right
    h.advance(2.5);
    const auto all = timeline(t0);
    ASSERT_EQ(all.size(), before + 3);
    const std::vector<std::array<int, 3>> want = {
        {4, c.sent, 0}, {18, c.stopSpeed, 20}, {6, c.stopSpeed, 20}};
    // Orders from an earlier iteration have negative tenths and sort first, so the last three
    // belong to this tap.
    const std::vector<std::array<int, 3>> last(all.end() - 3, all.end());
    EXPECT_EQ(last, want);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().objectForKey(kPtzSpeedKey).asInteger(),
              c.storedAfter);
    // The page is closed and dropped so that the next openNode builds a fresh page reading the
    // newly stored speed.
    closeNow();
    page.reset();
  }
}

TEST_F(ptz, ZoomInSendsNineAtSpeedOneAndStopsAfterEightTenths) {
  openNode("Camera");
  const double t0 = h.now();
  page->btnZoomMax->sendActionsForControlEvents(UIControlEventTouchUpInside);
  h.settle();
  // At 0.79 s only the press exists; the extra 0.01 s reaches 0.8 s, where the stop pair lands at
  // tenth 8.
  h.advance(0.79);
  EXPECT_EQ(orders().size(), 1u);
  h.advance(0.01);
  const std::vector<std::array<int, 3>> want = {{9, 1, 0}, {18, 1, 8}, {6, 1, 8}};
  EXPECT_EQ(timeline(t0), want);
  page->btnZoomMin->sendActionsForControlEvents(UIControlEventTouchUpInside);
  h.advance(1);
  // Zoom out is the fourth order, after the zoom-in press and its stop pair.
  EXPECT_EQ(orders()[3].command, 10);
}

TEST_F(ptz, ZoomedVideoOrMissingRightSendsNothingAndALanPageAlwaysSends) {
  openNode("Camera");
  // A zoom scale of 2 blocks both the tap and the zoom button; scale 1 is restored below to test
  // the rights alone.
  page->myscrollView->setZoomScale(2, false);
  tapZone(1);
  page->btnZoomMax->sendActionsForControlEvents(UIControlEventTouchUpInside);
  h.advance(3);
  EXPECT_TRUE(orders().empty());
  page->myscrollView->setZoomScale(1, false);
  page->setDeviceActor(0x3E0);  // every right but PTZ
  tapZone(1);
  h.advance(3);
  EXPECT_TRUE(orders().empty());
  closeNow();
  openLan(lanRecord());
  page->setDeviceActor(0);
  tapZone(1);
  h.advance(3);
  // A press and its stop pair make three orders, even with actor 0.
  ASSERT_EQ(orders().size(), 3u);
  EXPECT_EQ(orders()[0].command, 1);
}

TEST_F(ptz, RightsEnableTheButtonsOfACloudDeviceOnly) {
  openNode("Camera");
  // Actor 0x2E0 enables every button checked here except snapshot.
  page->setDeviceActor(0x2E0);
  page->SetButtonFromActor();
  EXPECT_TRUE(page->btnSpeak->isEnabled());
  EXPECT_TRUE(page->btnListen->isEnabled());
  EXPECT_TRUE(page->btnRecord->isEnabled());
  EXPECT_TRUE(page->btnDefense->isEnabled());
  EXPECT_TRUE(page->btnSwitchStream->isEnabled());
  EXPECT_FALSE(page->btnSnapshot->isEnabled());
  closeNow();
  openLan(lanRecord());
  page->setDeviceActor(0);
  page->SetButtonFromActor();  // a LAN page keeps its buttons
  EXPECT_TRUE(page->btnSpeak->isEnabled());
  EXPECT_TRUE(page->btnSnapshot->isEnabled());
}

TEST_F(ptz, GestureHintAlternatesSixTimesThenHides) {
  openNode("Camera");
  ASSERT_FALSE(page->myptzImageView->isHidden());
  std::vector<std::string> seen;
  // Each half-second tick alternates the image while the hint stays visible; the seventh tick
  // hides it.
  for (int tick = 0; tick < 6; ++tick) {
    h.advance(0.5);
    ASSERT_FALSE(page->myptzImageView->isHidden()) << tick;
    seen.push_back(page->myptzImageView->image()->name());
  }
  const std::string a = "play page_prompt_gesture 1.png", b = "play page_prompt_gesture 2.png";
  EXPECT_EQ(seen, (std::vector<std::string>{a, b, a, b, a, b}));
  h.advance(0.5);
  EXPECT_TRUE(page->myptzImageView->isHidden());
  // Two more seconds leave the hint hidden, so no tick shows it again.
  h.advance(2);
  EXPECT_TRUE(page->myptzImageView->isHidden());  // the timer is gone
}

TEST_F(ptz, ArmingAndDisarmingShowTheirMessagesOnlyOnSuccess) {
  openNode("Camera");
  EXPECT_EQ(imageOf(page->btnDefense), "play page_button_arming_nor.png");
  // The scripted code makes the first pu_set_alarm fail. That press leaves the page unarmed, shows
  // no message, keeps the image and keeps the button enabled.
  fake->script("pu_set_alarm", {0x900001});
  page->btnDefense->sendActionsForControlEvents(UIControlEventTouchUpInside);
  h.settle();
  EXPECT_FALSE(page->isArmed());
  EXPECT_FALSE(shows(kArmed));
  EXPECT_EQ(imageOf(page->btnDefense), "play page_button_arming_nor.png");
  EXPECT_TRUE(page->btnDefense->isEnabled());
  page->btnDefense->sendActionsForControlEvents(UIControlEventTouchUpInside);
  h.settle();
  EXPECT_TRUE(page->isArmed());
  EXPECT_TRUE(shows(kArmed));
  EXPECT_EQ(imageOf(page->btnDefense), "play page_button_disarming_nor.png");
  h.advance(2);
  page->btnDefense->sendActionsForControlEvents(UIControlEventTouchUpInside);
  h.settle();
  EXPECT_FALSE(page->isArmed());
  EXPECT_TRUE(shows(kDisarmed));
  EXPECT_EQ(imageOf(page->btnDefense), "play page_button_arming_nor.png");
  // The failed set, the successful set and the disarm's reset each reach the SDK.
  EXPECT_EQ(fake->alarmCalls(), (std::vector<std::string>{"set", "set", "reset"}));
}

TEST_F(ptz, StreamSwitchShowsTenPercentAndReconnectsWithTheOtherStream) {
  openNode("Camera");
  EXPECT_EQ(imageOf(page->btnSwitchStream), "play page_button_SD_nor.png");
  page->btnSwitchStream->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // These checks run before the settle: the percentage, the cover and the disabled back button
  // appear at once on the press.
  EXPECT_EQ(page->loadDevLabel->text(), "10%");
  EXPECT_TRUE(coverShown());
  EXPECT_FALSE(page->btnGoBack->isEnabled());
  h.settle();
  const auto opens = fake->videoOpens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].streamType, 1);
  EXPECT_EQ(opens[1].streamType, 2);
  EXPECT_EQ(imageOf(page->btnSwitchStream), "play page_button_HD_nor.png");
  // Two opens but only one video still open, so the first stream was closed before the second.
  EXPECT_EQ(fake->openVideos(), 1);
}

}  // namespace
}  // namespace app_test
