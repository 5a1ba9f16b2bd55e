// The device tab's pull-to-refresh against the pages that use the session
// meanwhile: the shade covers both re-logins, an add right after the pull
// binds on the new session, a bind the re-login cut goes once more on the
// next session, and a device just added shows on the tab without a pull.
#include <gtest/gtest.h>

#include "app/shell/session_call.h"
#include "platform/core/runloop.h"
#include "tests/app/devices/add_device_fixture.h"

namespace app_test {
namespace {

constexpr const char* kSn = "QV00000000201";
constexpr const char* kKey = "bind-Pa55";
// How long each scripted platform sign-in takes.
constexpr double kSignInSeconds = 1.0;

class pullgap : public AddDevicePagesTest {
 protected:
  void pull() {
    tab->refreshHeader()->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 1);
    h.settle();
  }
  void openSnPage() {
    page = openPage<QVAddDevbySN>("@btnSn");
    ASSERT_TRUE(page);
  }
  void add() {
    page->textSN->setText(kSn);
    page->textKey->setText(kKey);
    page->textName->setText("Porch");
    h.tap(page->btnAddDev);
  }
  // A re-login on a thread of its own, as the device pages start one.
  void reloginInBackground() {
    auto app = d;
    performSelectorInBackground("test re-login", [app, signIn = app->signInGeneration()] {
      app->reconnectToServer(signIn);
    });
    h.settle();
  }
  std::shared_ptr<QVAddDevbySN> page;
};

TEST_F(pullgap, TheShadeStaysUntilTheListsOwnSignInHasEnded) {
  tab = showDeviceTab(kAllRights);
  fake->script("server_login", {0, kSignInSeconds});
  fake->script("server_login", {0, kSignInSeconds});
  const int logins = fake->count("server_login");
  pull();
  EXPECT_TRUE(shadeShown());
  h.advance(kSignInSeconds);  // the pull's sign-in has ended, the list's runs
  EXPECT_EQ(fake->count("server_login"), logins + 2);
  EXPECT_TRUE(d->reloginUnderWay());
  EXPECT_TRUE(shadeShown()) << "no session while the list signs in again";
  EXPECT_TRUE(tab->reloading());
  h.advance(kSignInSeconds);
  EXPECT_FALSE(shadeShown());
  EXPECT_FALSE(tab->reloading());
  EXPECT_FALSE(tab->refreshTimerRunning());
  EXPECT_EQ(tab->refreshHeader()->state(), PullToRefreshNormal);
  EXPECT_EQ(rowNamesOfTab().size(), 7u);
}

TEST_F(pullgap, AnAddRightAfterAPullBindsOnTheNewSession) {
  openSnPage();
  fake->script("server_login", {0, kSignInSeconds});
  fake->script("server_login", {0, kSignInSeconds});
  pull();
  add();  // at once: the pull's sign-in is under way
  h.advance(kSignInSeconds);
  h.advance(kSignInSeconds);
  h.settle();
  ASSERT_EQ(fake->binds().size(), 1u);
  EXPECT_EQ(dialogText(page), kAddDevSucceeded);
  EXPECT_TRUE(fake->misuse().empty()) << fake->misuse().front();
}

// A shade set by another page while the pull was under way is that page's:
// the pull's end, or its time-out, leaves it up.
TEST_F(pullgap, APullsEndLeavesAShadeSetSinceByAnotherPage) {
  tab = showDeviceTab(kAllRights);
  for (const bool timesOut : {false, true}) {
    SCOPED_TRACE(timesOut ? "the pull times out" : "the pull ends");
    fake->script("server_login", {0, kSignInSeconds});
    fake->script("server_login", {0, timesOut ? kRefreshListTimeOutSeconds + 1 : kSignInSeconds});
    pull();
    const uint64_t other = d->SetMyShadeView("正在处理...");
    h.advance(timesOut ? kRefreshListTimeOutSeconds + 0.1 : 2 * kSignInSeconds + 0.1);
    EXPECT_FALSE(tab->reloading()) << "the pull has not ended";
    EXPECT_TRUE(shadeShown()) << "the pull's end took the other page's shade";
    d->RemoveMyShadeView(other);
    h.advance(2);  // what is left of the list's sign-in
    EXPECT_FALSE(shadeShown());
  }
}

TEST_F(pullgap, ABindTheReLoginCutGoesOnceMoreOnTheNextSession) {
  struct Case {
    const char* what;
    int result;    // the first bind's answer
    bool relogin;  // a re-login replaces the session during the bind
    size_t binds;
    const char* dialog;
  } cases[] = {
      {"cut, as the service reports it", static_cast<int>(kSessionCallCancelled), true, 2,
       kAddDevSucceeded},
      {"cut, as the interface passes it on", static_cast<int>(kSessionCallCancelled & 0x0FFFFFFF),
       true, 2, kAddDevSucceeded},
      {"cut with no session after it", static_cast<int>(kSessionCallCancelled), false, 1,
       kAddDevFailed},
      {"another failure", 0x70000D, true, 1, kAddDevFailed},
  };
  openSnPage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = fake->binds().size();
    fake->script("server_bind_device", {c.result, kSignInSeconds});
    add();
    if (c.relogin) reloginInBackground();
    h.advance(kSignInSeconds);
    h.settle();
    EXPECT_EQ(fake->binds().size() - before, c.binds);
    EXPECT_EQ(dialogText(page), c.dialog);
    h.tap(kAddDevContinue);
  }
}

TEST_F(pullgap, ADeviceJustAddedShowsOnTheTabWithoutAPull) {
  openSnPage();
  fake->setBoundDeviceId(345);
  fake->setTree(accountTreeWithPorch());
  const int logins = fake->count("server_login");
  add();
  ASSERT_EQ(dialogText(page), kAddDevSucceeded);
  h.tap(kAddDevContinue);
  h.tap(page->btnBack);
  h.tap(menuPage->btnBack);
  h.settle();
  EXPECT_FALSE(menuShown());
  const auto rows = rowNamesOfTab();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Porch"), rows.end());
  EXPECT_EQ(fake->count("server_login"), logins) << "shown without signing in again";
}

// A tab closed while its pull is under way takes the pull's shade with it
// once the pull's work ends, in either of its sign-ins: nothing is left
// covering the screen.
TEST_F(pullgap, ATabClosedDuringItsPullTakesThePullsShade) {
  const struct {
    const char* what;
    double closedAt;  // from the pull
  } rows[] = {{"during the pull's sign-in", kSignInSeconds / 2},
              {"during the list's sign-in", kSignInSeconds * 1.5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    tab = showDeviceTab(kAllRights);
    fake->script("server_login", {0, kSignInSeconds});
    fake->script("server_login", {0, kSignInSeconds});
    pull();
    h.advance(r.closedAt);
    EXPECT_TRUE(shadeShown());
    std::weak_ptr<QVExpandViewController> closed = tab;
    auto nav = d->navigationControllerLogin();
    nav->popViewControllerAnimated(false);
    // The page shown now is the top one, as a page appearing makes itself.
    d->setMyTopViewController(nav->topViewController());
    tab.reset();
    h.settle();
    EXPECT_TRUE(closed.expired()) << "the tab outlived its closing";
    h.advance(2 * kSignInSeconds);
    EXPECT_FALSE(d->reloginUnderWay());
    EXPECT_FALSE(shadeShown()) << "the closed tab's pull left its shade";
  }
}

}  // namespace
}  // namespace app_test
