// Signing in again through the app's real SDK port against the simulated
// platform: the session, the user record, the tree and its mirror.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app/shell/main_job.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "sdk/service/service_settings.h"
#include "tests/app/shell/live_platform_fixture.h"
#include "tests/support/loopback_peer.h"

namespace app_test {
namespace {

using ReconnectLoopbackTest = LivePlatformTest;

// The platform client's deadlines made far longer than the sign-out's, for
// the scope.
// The platform client's deadlines other than the sign-out's. An end that
// took half as long waited for one of them; one that took less did not,
// however slow the machine.
constexpr int k_other_deadlines_ms = 120000;

struct slow_deadlines_t {
  explicit slow_deadlines_t(int logout_ms) {
    service_settings_t s = before;
    s.connect_timeout_ms = s.send_timeout_ms = s.reply_timeout_ms = k_other_deadlines_ms;
    s.logout_timeout_ms = logout_ms;
    set_service_settings(s);
  }
  ~slow_deadlines_t() { set_service_settings(before); }
  const service_settings_t before = service_settings();
};

TEST_F(ReconnectLoopbackTest, SignsInAndMirrorsTheAccountsTree) {
  ASSERT_TRUE(reconnect("alice", "alice-Pa55"));
  ASSERT_NE(d->Getmyserverid(), nullptr);
  ASSERT_NE(d->GetUserInfo(), nullptr);
  EXPECT_EQ(int{d->GetUserInfo()->ID}, 1001);
  EXPECT_NE(d->GetTreeHandle(), nullptr);
  // What the app tells about itself travels with the sign-in.
  EXPECT_NE(platform.requests()[0].raw.find("iphone5"), std::string::npos);

  d->SaveAllGroupOrDevice();
  d->myexpandViewArrayEx();
  EXPECT_EQ(nodeNames(d->AllGroup()),
            (std::vector<std::string>{"root", "Home", "Shop", "Back room"}));
  EXPECT_EQ(nodeNames(d->AllDevice()),
            (std::vector<std::string>{"Porch", "Front door", "Garage", "Shop recorder",
                                      "Back room recorder"}));
  EXPECT_EQ(nodeNames(d->expandViewArray()), (std::vector<std::string>{"Home", "Shop", "Porch"}));
  const auto devices = d->deviceData();
  ASSERT_EQ(devices.count("QV0000000103"), 1u);
  EXPECT_EQ(nodeNames(devices.at("QV0000000103")->Devices()),
            (std::vector<std::string>{"Entrance", "Stock", "Till"}));
  EXPECT_EQ(d->DictCurDevAtindex().at("104"), "4");
  EXPECT_EQ(d->groupData().at("9")->nodeName(), "Back room");

  // Again: the first session is logged out before the second signs in.
  void* first = d->Getmyserverid();
  ASSERT_TRUE(reconnect("alice", "alice-Pa55"));
  EXPECT_NE(d->Getmyserverid(), first);
  EXPECT_EQ(count_of("Logout"), 1);
  EXPECT_EQ(count_of("AuthenticateV2"), 2);
}

TEST_F(ReconnectLoopbackTest, AFailedSignInLeavesNoSession) {
  struct {
    const char* user;
    const char* password;
    int logouts;  // a signed-in-with-notice session is ended at once
  } cases[] = {{"alice", "wrong", 0}, {"carol", "carol-Pa55", 1}};
  for (const auto& c : cases) {
    const int before = count_of("Logout");
    EXPECT_FALSE(reconnect(c.user, c.password)) << c.user;
    EXPECT_EQ(d->Getmyserverid(), nullptr) << c.user;
    EXPECT_EQ(d->GetUserInfo(), nullptr) << c.user;
    EXPECT_EQ(count_of("Logout") - before, c.logouts) << c.user;
  }
  // A platform that cannot be reached: nothing listens at the address.
  qvtest::held_port refusing;
  ASSERT_NE(refusing.port(), 0);
  d->setServerStr("127.0.0.1:" + std::to_string(refusing.port()));
  EXPECT_FALSE(reconnect("alice", "alice-Pa55"));
  EXPECT_EQ(d->Getmyserverid(), nullptr);
}

// The app's end of session on a platform that has gone silent: a page's
// call waiting for its reply is cut, and the end is done within the
// sign-out's own deadline, answered or not. Every other deadline of the
// platform client is far longer.
TEST_F(ReconnectLoopbackTest, TheEndOfTheSessionOnASilentPlatformEndsWithinTheSignOutDeadline) {
  constexpr int k_logout_ms = 1000;
  const slow_deadlines_t slow(k_logout_ms);
  for (bool logout_answered : {true, false}) {
    SCOPED_TRACE(logout_answered ? "sign-out answered" : "sign-out silent");
    // Each round a run of the app of its own: nothing signs in after the end.
    d = h.launch<QVAppDelegate>();
    d->setServerStr(address());
    ASSERT_TRUE(reconnect("alice", "alice-Pa55"));
    void* server = d->Getmyserverid();
    ASSERT_NE(server, nullptr);
    // Each once: the next round signs in on an answering platform again.
    platform.script("GetGroupList", qvsim::platform_reply_t::silence());
    if (!logout_answered) platform.script("Logout", qvsim::platform_reply_t::silence());
    const int logouts = count_of("Logout");
    const size_t sent = platform.requests().size();
    auto page_result = std::make_shared<std::atomic<int>>(-2);
    performSelectorInBackground(
        "page call", [server, page_result] { *page_result = sdk().server_get_group_list(server); });
    // The time, then the silent group list.
    ASSERT_TRUE(platform.wait_requests(sent + 2, kEventWaitMs)) << "the page's call was not sent";
    const auto start = std::chrono::steady_clock::now();
    endMainJobSession(*d);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_LT(took, k_other_deadlines_ms / 2) << "the end waited for a deadline of the page's call";
    h.settle();
    EXPECT_EQ(page_result->load(), 0x0080000F);
    EXPECT_EQ(d->Getmyserverid(), nullptr);
    EXPECT_EQ(count_of("Logout"), logouts + 1);
    EXPECT_EQ(platform.requests().back().operation, "Logout");
  }
}

// The end on a platform and a token gateway that are both silent: a page's
// call hangs, and the sign-out's "stop pushing" registration waits behind
// it. The end gives the registration the logout deadline, then signs out
// under its own: done within twice that deadline, not after the platform
// client's far longer deadlines. On the real clock: the app's
// bound and the client's deadlines are both real time here.
class SilentEndLoopbackTest : public LivePlatformTest {
 protected:
  void SetUp() override {
    platform_test::useRealClock();
    LivePlatformTest::SetUp();
  }
};

TEST_F(SilentEndLoopbackTest, TheEndWithBothSilentIsDoneWithinTwiceTheLogoutDeadline) {
  constexpr int k_logout_ms = 1000;
  const slow_deadlines_t slow(k_logout_ms);
  ASSERT_TRUE(reconnect("alice", "alice-Pa55"));
  void* server = d->Getmyserverid();
  ASSERT_NE(server, nullptr);
  platform.script("GetGroupList", qvsim::platform_reply_t::silence());
  platform.script("Logout", qvsim::platform_reply_t::silence());
  const size_t sent = platform.requests().size();
  performSelectorInBackground("page call", [server] { sdk().server_get_group_list(server); });
  ASSERT_TRUE(platform.wait_requests(sent + 2, kEventWaitMs)) << "the page's call was not sent";
  // The sign-out's registration, queued behind the page's call.
  const NotificationEntry entry{"alice", "1", "defaultSound", "0"};
  d->setArrayNotiProfile(entry);
  d->HandleSaveToken(entry);
  const auto start = std::chrono::steady_clock::now();
  endMainJobSession(*d);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  EXPECT_LT(took, k_other_deadlines_ms / 2) << "the end waited for a deadline of the page's call";
  EXPECT_EQ(d->Getmyserverid(), nullptr);
  EXPECT_EQ(count_of("Logout"), 1);
}

}  // namespace
}  // namespace app_test
