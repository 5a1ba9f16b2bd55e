// Device facts, the screen, reachability and the application's records.
#include <gtest/gtest.h>

#include "platform/core/notification.h"
#include "platform/core/thread.h"
#include "platform/device/application.h"
#include "platform/device/link_counters.h"
#include "platform/device/reachability.h"
#include "platform/device/uidevice.h"
#include "platform/harness/harness.h"

namespace {

using platform_test::Harness;

// The vendor identifier is 36 characters long and stays the same across calls within one harness;
// setMachine replaces what uname_machine reports.
TEST(Device, FactsAndSettings) {
  Harness h;
  auto& d = UIDevice::currentDevice();
  EXPECT_EQ(d.systemVersion(), "8.0");
  EXPECT_EQ(d.identifierForVendor().size(), 36u);
  EXPECT_EQ(d.identifierForVendor(), d.identifierForVendor());
  EXPECT_FALSE(uname_machine().empty());
  h.setMachine("iPhone7,2");
  EXPECT_EQ(uname_machine(), "iPhone7,2");
}

TEST(Device, ScreenModes) {
  Harness h;
  // The default mode of 640 x 1136 pixels gives bounds of 320 x 568 points, half of each side; 750
  // x 1334 likewise gives 375 x 667.
  EXPECT_EQ(UIScreen::mainScreen().currentMode(), (UIScreenMode{640, 1136}));
  EXPECT_EQ(UIScreen::mainScreen().bounds(), (CGRect{0, 0, 320, 568}));
  h.setScreen(UIScreenMode{750, 1334});
  EXPECT_EQ(UIScreen::mainScreen().bounds(), (CGRect{0, 0, 375, 667}));
  // With the mode cleared, currentMode is an empty optional rather than a zero size.
  h.setScreen(std::nullopt);
  EXPECT_FALSE(UIScreen::mainScreen().currentMode().has_value());
}

TEST(Device, ReachabilityFollowsTheSettingAndNotifiesOnMain) {
  Harness h;
  // The status follows the harness's reachability setting, not the host name, and starts at
  // ReachableViaWiFi.
  auto r = Reachability::reachabilityWithHostName("example.invalid");
  EXPECT_EQ(r->currentReachabilityStatus(), ReachableViaWiFi);
  int notes = 0;
  auto token = NSNotificationCenter::defaultCenter().addObserver(
      kReachabilityChangedNotification, [&](const NSNotification& n) {
        EXPECT_TRUE(NSThread::isMainThread());
        // The notice's object holds the shared_ptr to the Reachability that changed; std::any_cast
        // throws if it holds any other type.
        auto sender = std::any_cast<std::shared_ptr<Reachability>>(n.object);
        EXPECT_EQ(sender, r);
        ++notes;
      });
  platform_test::setReachability("wwan");  // not started yet: no notice
  h.settle();
  EXPECT_EQ(notes, 0);
  // Only after startNotifier does a setting change post a notice, delivered on the main thread
  // once settle runs the posted work.
  r->startNotifier();
  platform_test::setReachability("none");
  h.settle();
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(r->currentReachabilityStatus(), NotReachable);
  NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST(Device, InjectedLinkSource) {
  Harness h;
  // The injected source replaces the interface list that getifaddrs_link returns; its entry's
  // ibytes of 10 comes through unchanged.
  h.setLinkSource([] {
    return std::optional<std::vector<LinkEntry>>(
        {LinkEntry{"pdp_ip0", AF_LINK_PHONE, IFF_UP_PHONE, true, 10, 20}});
  });
  auto list = getifaddrs_link();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ibytes, 10u);
  // A source returning an empty optional makes getifaddrs_link return empty as well.
  h.setLinkSource([] { return std::optional<std::vector<LinkEntry>>(); });
  EXPECT_FALSE(getifaddrs_link());
}

TEST(Device, ApplicationRecordsAndLifeCycle) {
  // The probe delegate records each life-cycle callback's name, so the order of calls can be
  // checked.
  struct probe : UIApplicationDelegate {
    std::vector<std::string> calls;
    bool didFinishLaunchingWithOptions(UIApplication&, const PlistValue&) override {
      calls.push_back("launch");
      return true;
    }
    void applicationWillResignActive(UIApplication&) override { calls.push_back("resign"); }
    void applicationDidEnterBackground(UIApplication&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(UIApplication&) override { calls.push_back("foreground"); }
    void applicationDidBecomeActive(UIApplication&) override { calls.push_back("active"); }
  };
  Harness h;
  // Launching calls didFinishLaunchingWithOptions and then applicationDidBecomeActive, which is
  // why "launch" is followed by "active" and the state is already active.
  auto d = h.launch<probe>();
  EXPECT_EQ(UIApplication::sharedApplication().applicationState(), UIApplicationStateActive);
  h.resignActive();
  h.enterBackground();
  EXPECT_EQ(UIApplication::sharedApplication().applicationState(), UIApplicationStateBackground);
  h.enterForeground();
  h.becomeActive();
  EXPECT_EQ(d->calls, (std::vector<std::string>{"launch", "active", "resign", "background",
                                                "foreground", "active"}));
  auto& app = UIApplication::sharedApplication();
  // The application keeps each opened URL, in order, and stores the badge number so that it reads
  // back as 3.
  app.openURL("tel://1");
  app.setApplicationIconBadgeNumber(3);
  EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"tel://1"}));
  EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
}

}  // namespace
