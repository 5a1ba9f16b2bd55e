// The device tab: what selecting a row opens, search, unbinding, the add
// button, pull-to-refresh and its time-out, the unread mark, auto-play, and
// rebuilds beside the table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app/devices/qv_app_pages.h"
#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_device_tab_maker.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/strings.h"
#include "platform/ui/tab_bar.h"
#include "tests/app/devices/device_pages_fixture.h"
#include "tests/app/devices/device_rows.h"

namespace app_test {
namespace {

// Adds only lookups to DevicePagesTest: a row index by its shown name, the serial of the i-th
// recorded player opening, and the sign-in navigation stack that every test pushes onto and pops
// from.
class devtab : public DevicePagesTest {
 protected:
  int rowOf(const std::shared_ptr<QVExpandViewController>& page, const std::string& name) {
    return shownRowOf(*page, name);
  }
  // Reads the serial through the fake SDK's node_get_sn on the node handle of the i-th opening.
  // at() throws past the recorded openings, and a null answer becomes an empty string, so a bad
  // serial fails the comparison instead of crashing.
  std::string openedSn(size_t i) {
    char* sn = nullptr;
    fake->node_get_sn(opened.at(i).node->getNodeHandel(), &sn);
    return sn ? sn : "";
  }
  std::shared_ptr<UINavigationController> nav() { return d->navigationControllerLogin(); }
};

// Uses the default fixture account with no rights. The index map is read before any selection, so
// the expected devCurindex values come from the same map the tab uses.
TEST_F(devtab, SelectionTable) {
  auto page = showDeviceTab(0);
  const auto index = d->DictCurDevAtindex();

  // A first-level group folds and unfolds.
  h.selectRow(page->expandTableView, rowOf(page, "B grp"));
  // Unfolding "B grp" adds its three children (Inner, cam1, cam2) to the seven top rows, giving
  // 10. The second selection folds them away again.
  EXPECT_EQ(page->displayArray().size(), 10u);
  h.selectRow(page->expandTableView, rowOf(page, "B grp"));
  EXPECT_EQ(page->displayArray().size(), 7u);

  // A group shown under an unfolded group opens its page, untitled, with its node.
  h.selectRow(page->expandTableView, rowOf(page, "B grp"));
  h.selectRow(page->expandTableView, rowOf(page, "Inner"));
  auto group = std::dynamic_pointer_cast<QVDevListController>(nav()->topViewController());
  ASSERT_TRUE(group);
  EXPECT_EQ(group->title(), "");
  EXPECT_EQ(nodeNames(*fake, group->devArray()), (std::vector<std::string>{"deep"}));
  // Pops without animation and settles, so the next topViewController check sees the newly pushed
  // page and not this one.
  nav()->popViewControllerAnimated(false);
  h.settle();

  // A single online device opens the player with channel 0 and its list position.
  h.selectRow(page->expandTableView, rowOf(page, "zeta"));
  // opened records every opening the fixture's player factory receives. Its size counts across the
  // whole test, so the later checks expect 1 and then 2.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(openedSn(0), "SN-ZETA");
  EXPECT_EQ(opened[0].channel, 0);
  EXPECT_EQ(opened[0].devCurindex, intValue(index.at("201")));
  EXPECT_EQ(opened[0].nibName, "QVPlayerViewControllerIphone5");
  EXPECT_EQ(nav()->topViewController()->nibName(), "QVPlayerViewControllerIphone5");
  nav()->popViewControllerAnimated(false);
  h.settle();

  // Offline devices and recorders open nothing.
  for (const char* name : {"alpha", "dead nvr"}) {
    h.selectRow(page->expandTableView, rowOf(page, name));
    EXPECT_EQ(opened.size(), 1u) << name;
    EXPECT_EQ(toasts().back(), "设备不在线") << name;
    EXPECT_FALSE(sheet()) << name;
  }

  // An online recorder offers its channels; one opens the player on that channel.
  h.selectRow(page->expandTableView, rowOf(page, "A grp"));
  h.selectRow(page->expandTableView, rowOf(page, "nvr"));
  auto s = sheet();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title(), "nvr");
  ASSERT_EQ(s->numberOfButtons(), 3);
  EXPECT_EQ(s->buttonTitleAtIndex(0), "Gate");
  EXPECT_EQ(s->buttonTitleAtIndex(1), "Hall");
  EXPECT_EQ(s->buttonTitleAtIndex(2), "取消");
  h.tap("Hall");
  EXPECT_FALSE(sheet());
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(openedSn(1), "SN-NVR");
  // "Hall" is button 1 but opens channel 3, so the channel comes from the recorder's channel
  // entry, not from the button's position.
  EXPECT_EQ(opened[1].channel, 3);
  EXPECT_EQ(opened[1].devCurindex, intValue(index.at("111")));
}

// A multi-channel device with no channels still raises a sheet. Its only button is cancel at index
// 0, and cancelling opens nothing.
TEST_F(devtab, RecorderWithoutChannelsOffersOnlyCancel) {
  signIn(group(0, "", {online(device(300, "empty nvr", "SN-E", kNodeMultiChannelDevice))}));
  auto page = showDeviceTab(0);
  h.selectRow(page->expandTableView, 0);
  auto s = sheet();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->numberOfButtons(), 1);
  EXPECT_EQ(s->cancelButtonIndex(), 0);
  h.tap("取消");
  EXPECT_FALSE(sheet());
  EXPECT_TRUE(opened.empty());
}

TEST_F(devtab, SearchByNameAndSerialIgnoringCase) {
  signIn(group(0, "",
               {group(1, "Shop grp", {online(device(2, "Cam Door", "SN-1"))}),
                group(3, "\xff\xfe grp"),  // not UTF-8: never matches
                device(4, "back cam", "SN-2"), online(device(5, "yard", "ab-CAM-9"))}));
  auto page = showDeviceTab(0);
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> found;
  };
  // Each term goes through handleSearchForTerm. Both the search array and the drawn rows are
  // checked, and an empty or absent term finds nothing rather than everything.
  const Case cases[] = {
      {"CAM", {"Cam Door", "yard", "back cam"}},  // online first; "yard" by its serial
      {"grp", {"Shop grp"}},
      {"sn-2", {"back cam"}},
      {"", {}},
      {std::nullopt, {}},
      {"nothing", {}},
  };
  // A non-empty text before StartSearchUp enters searching mode. The terms below replace the text
  // without leaving that mode.
  page->textSearch->setText("x");
  page->StartSearchUp();
  EXPECT_TRUE(page->isSearching());
  for (const auto& c : cases) {
    page->handleSearchForTerm(c.text);
    EXPECT_EQ(nodeNames(*fake, page->searchArray()), c.found) << c.text.value_or("(none)");
    EXPECT_EQ(rowNames(page->expandTableView), c.found);
  }
  page->CancelSearch();
  EXPECT_FALSE(page->isSearching());
  // After CancelSearch the table returns to the unsearched top level: two groups and two devices,
  // four rows.
  EXPECT_EQ(page->expandTableView->visibleRows().size(), 4u);
}

// deleteRow reports whether the table accepted the delete. Without the unbind right, even a device
// row is refused.
TEST_F(devtab, DeleteOnlyWithTheRightAndNeverOnGroups) {
  auto without = showDeviceTab(0);
  EXPECT_FALSE(without->expandTableView->deleteRow({0, rowOf(without, "zeta")}));
  nav()->popViewControllerAnimated(false);

  // With bit kRightUnbindDevice set, a group row is still refused and raises no alert, while a
  // device row raises the confirm alert.
  auto page = showDeviceTab(int64_t{1} << kRightUnbindDevice);
  EXPECT_FALSE(page->expandTableView->deleteRow({0, rowOf(page, "A grp")}));
  EXPECT_FALSE(page->deleteAlert());
  ASSERT_TRUE(page->expandTableView->deleteRow({0, rowOf(page, "zeta")}));
  ASSERT_TRUE(page->deleteAlert());
  EXPECT_TRUE(h.screen().find("是否删除该设备?") != std::string::npos) << h.screen();
  // Cancelling sends no unbind. The second deleteRow brings the alert back for the confirmed path.
  h.tap("取消");
  EXPECT_TRUE(fake->unboundDevices().empty());

  ASSERT_TRUE(page->expandTableView->deleteRow({0, rowOf(page, "zeta")}));
  // Counts sign-ins before confirming, so the list refetch that follows the unbind shows up as
  // exactly one more.
  const int logins = fake->count("server_login");
  h.tap("确定");
  EXPECT_NE(h.screen().find("删除成功"), std::string::npos) << h.screen();
  // The success notice lasts kUnbindSuccessSeconds of harness time and is gone afterwards. 201 is
  // zeta's id.
  h.advance(kUnbindSuccessSeconds);
  EXPECT_EQ(h.screen().find("删除成功"), std::string::npos) << h.screen();
  EXPECT_EQ(fake->unboundDevices(), std::vector<int>{201});
  // The list is fetched again whatever the answer.
  EXPECT_EQ(fake->count("server_login"), logins + 1);
}

// While searching, row 0 is the first search result, "cam3" (id 112), not the tree's first row, "A
// grp".
TEST_F(devtab, DeletingWhileSearchingUsesTheResultShown) {
  auto page = showDeviceTab(int64_t{1} << kRightUnbindDevice);
  page->textSearch->setText("cam3");
  page->StartSearchUp();
  ASSERT_EQ(nodeNames(*fake, page->searchArray()), std::vector<std::string>{"cam3"});
  ASSERT_TRUE(page->expandTableView->deleteRow({0, 0}));
  h.tap("确定");
  h.advance(kUnbindSuccessSeconds);
  EXPECT_EQ(fake->unboundDevices(), std::vector<int>{112});
}

// The add button is hidden unless bit kRightAddDevice is set. The first tab is popped so that the
// second one is checked on top.
TEST_F(devtab, AddButtonOnlyWithItsRight) {
  EXPECT_TRUE(showDeviceTab(0)->btnAddDev->isHidden());
  nav()->popViewControllerAnimated(false);
  EXPECT_FALSE(showDeviceTab(int64_t{1} << kRightAddDevice)->btnAddDev->isHidden());
}

// A drag one unit past the trigger distance starts the refresh. After settling, the reloading
// flag, the timer and the header are back at rest, and the rows are rebuilt to the same seven.
TEST_F(devtab, PullToRefreshEndsAndRebuilds) {
  auto page = showDeviceTab(0);
  const int logins = fake->count("server_login");
  page->refreshHeader()->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 1);
  h.settle();
  EXPECT_FALSE(page->reloading());
  EXPECT_FALSE(page->refreshTimerRunning());
  EXPECT_EQ(page->refreshHeader()->state(), PullToRefreshNormal);
  // Once in the refresh thread, once more for the list.
  EXPECT_EQ(fake->count("server_login"), logins + 2);
  EXPECT_EQ(page->displayArray().size(), 7u);
}

// The sign-in is scripted to succeed but only after kRefreshListTimeOutSeconds + 100 seconds of
// harness time, so the refresh is still running when the time-out fires.
TEST_F(devtab, RefreshTimeOutAndTheLateCompletionIgnored) {
  auto page = showDeviceTab(0);
  const int logins = fake->count("server_login");
  fake->script("server_login", {0, kRefreshListTimeOutSeconds + 100});
  page->refreshHeader()->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 1);
  h.settle();
  EXPECT_TRUE(page->reloading());
  EXPECT_TRUE(page->refreshTimerRunning());
  // While the refresh runs, the shade view sits on the window. The time-out takes it off.
  EXPECT_EQ(d->shadeView()->view()->superview(), d->window());

  h.advance(kRefreshListTimeOutSeconds);
  EXPECT_FALSE(page->reloading());
  EXPECT_FALSE(page->refreshTimerRunning());
  EXPECT_EQ(d->shadeView()->view()->superview(), nullptr);
  EXPECT_EQ(page->refreshHeader()->state(), PullToRefreshNormal);
  ASSERT_FALSE(toasts().empty());
  EXPECT_EQ(toasts().back(), "刷新设备列表超时");

  // 200 seconds passes the scripted delay, so the late sign-in completes. The count stays one
  // above the start, so its completion neither fetches the list nor restarts reloading.
  h.advance(200);  // the slow sign-in ends now
  EXPECT_EQ(fake->count("server_login"), logins + 1) << "no list fetch after the time-out";
  EXPECT_FALSE(page->reloading());
}

TEST_F(devtab, UnreadMarkOnTheMessagesTab) {
  // The messages tab starts with a mark of its own, so that a badge left
  // alone can be told from one cleared.
  struct Case {
    int64_t actor;
    int unread;
    std::optional<std::string> badge;
    const char* screen;
  };
  // Without kRightReadAlarms the badge is untouched even with 5 unread. With the right, a positive
  // count sets an empty-string badge, and zero leaves the "9" in place.
  const Case cases[] = {
      {0, 5, std::nullopt, "tabs 设备* | 信息 | 更多\n"},
      {int64_t{1} << kRightReadAlarms, 3, std::string(), "tabs 设备* | 信息 | 更多 (badge 信息)\n"},
      {int64_t{1} << kRightReadAlarms, 0, std::string("9"),
       "tabs 设备* | 信息 | 更多 (badge 信息 9)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.actor) + " " + std::to_string(c.unread));
    fake->setUnreadCount(c.unread);
    auto page = std::make_shared<QVExpandViewController>();
    page->setDeviceActor(c.actor);
    page->setTabBarItem(std::make_shared<UITabBarItem>("设备", nullptr, 100));
    auto messages = std::make_shared<UIViewController>("messages");
    messages->setTabBarItem(std::make_shared<UITabBarItem>("信息", nullptr, 101));
    messages->tabBarItem()->setBadgeValue(std::string("9"));
    auto more = std::make_shared<UIViewController>("more");
    more->setTabBarItem(std::make_shared<UITabBarItem>("更多", nullptr, 102));
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({page, messages, more});
    nav()->pushViewController(tabs, false);
    h.settle();
    EXPECT_EQ(messages->tabBarItem()->badgeValue(), c.badge);
    EXPECT_NE(h.screen().find(c.screen), std::string::npos) << h.screen();
    nav()->popViewControllerAnimated(false);
    h.settle();
  }
}

// After kAutoPlayDelaySeconds, auto-play opens the matching serial with the tab's actor and then
// clears both settings, so it fires only once.
TEST_F(devtab, AutoPlayFoundAndNotFound) {
  d->setAutoPlay(true);
  d->setAutoPlayDevice("SN-NORTH");
  auto page = showDeviceTab(kAllRights);
  EXPECT_TRUE(opened.empty());
  h.advance(kAutoPlayDelaySeconds);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(openedSn(0), "SN-NORTH");
  EXPECT_EQ(opened[0].deviceActor, kAllRights);
  EXPECT_FALSE(d->autoPlay());
  EXPECT_EQ(d->autoPlayDevice(), "");
  // Two pops, first the player and then the tab, so the second tab is pushed onto the sign-in
  // page.
  nav()->popViewControllerAnimated(false);
  nav()->popViewControllerAnimated(false);
  h.settle();

  // An unknown serial opens nothing, still clears the flag, and shows the not-in-account toast.
  d->setAutoPlay(true);
  d->setAutoPlayDevice("SN-ELSEWHERE");
  showDeviceTab(0);
  h.advance(kAutoPlayDelaySeconds);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_FALSE(d->autoPlay());
  EXPECT_EQ(toasts().back(), "推送报警设备不在此账号下");
}

// Twenty rebuilds run on a background thread while the main thread reloads and renders. Every
// render must see all seven rows, never a half-built array.
TEST_F(devtab, RebuildWhileTheTableRenders) {
  auto page = showDeviceTab(0);
  std::atomic<bool> done{false};
  performSelectorInBackground("rebuilds", [page, &done] {
    for (int i = 0; i < 20; ++i) page->RefreshExpandDisplayArray();
    done = true;
  });
  int renders = 0;
  // The rebuilds take moments; a margin of real time for a loaded machine.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Stops once the rebuilds are done and at least twenty renders have run, or when the minute runs
  // out.
  while ((!done || renders < 20) && std::chrono::steady_clock::now() < limit) {
    page->expandTableView->reloadData();
    EXPECT_EQ(page->expandTableView->visibleRows().size(), 7u);
    NSRunLoop::mainRunLoop().runOnce();
    ++renders;
  }
  EXPECT_TRUE(done.load()) << "the rebuilds did not end within a minute";
  h.settle();
  EXPECT_EQ(
      rowNames(page->expandTableView),
      (std::vector<std::string>{"A grp", "B grp", "Zoo", "zeta", "北门", "alpha", "dead nvr"}));
}

// With the app's pages installed, the real player is pushed instead of being recorded, so opened
// stays empty.
TEST_F(devtab, TheAppOpensTheLivePageFromADeviceRow) {
  installAppPages();
  const auto index = d->DictCurDevAtindex();
  auto page = showDeviceTab(kAllRights);
  h.selectRow(page->expandTableView, rowOf(page, "zeta"));
  EXPECT_TRUE(opened.empty());
  auto player = std::dynamic_pointer_cast<QVPlayerViewController>(nav()->topViewController());
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->nibName(), kPlayerNibIphone5);
  ASSERT_NE(player->mynode(), nullptr);
  char* sn = nullptr;
  fake->node_get_sn(player->mynode()->getNodeHandel(), &sn);
  EXPECT_STREQ(sn, "SN-ZETA");
  EXPECT_EQ(player->channelID(), 0);
  EXPECT_EQ(player->deviceActor(), kAllRights);
  // currentDeviceIndex is class-wide state, set on opening from the tab's index map.
  EXPECT_EQ(QVPlayerViewController::currentDeviceIndex(), intValue(index.at("201")));
  // The page connected to the device's node; leaving it closes what it opened.
  EXPECT_EQ(fake->count("pu_login_by_node"), 1);
  // Leaving pops the page and ends its node login, which brings loginCount to zero.
  player->BtnGobackUp();
  h.settle();
  EXPECT_EQ(nav()->topViewController(), page);
  EXPECT_EQ(player->loginCount(), 0u);
}

// A missing devCurindex keeps the class-wide index already set (3), while a given one replaces it
// (7). resetOrientation changes the orientation from 1 to 0.
TEST_F(devtab, TheAppsPlayerTakesTheWholeOpening) {
  installAppPages();
  auto node = d->deviceData().at("SN-NORTH");
  QVPlayerViewController::setDevCurindex(3);
  struct Case {
    int64_t channel;
    std::optional<int64_t> index;
    bool resetOrientation;
    int64_t wantIndex;
    int wantOrientation;
  };
  const Case cases[] = {{0, std::nullopt, false, 3, 1}, {5, 7, true, 7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    UIDevice::currentDevice().setOrientation(1);
    QVPlayerOpening o;
    o.node = node;
    o.channel = c.channel;
    o.devCurindex = c.index;
    o.deviceActor = 0x30;
    o.resetOrientation = c.resetOrientation;
    auto player = std::dynamic_pointer_cast<QVPlayerViewController>(makePlayerPage(o));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->mynode(), node);
    EXPECT_EQ(player->channelID(), c.channel);
    EXPECT_EQ(player->deviceActor(), 0x30);
    EXPECT_EQ(QVPlayerViewController::currentDeviceIndex(), c.wantIndex);
    EXPECT_EQ(UIDevice::currentDevice().orientation(), c.wantOrientation);
  }
}

// makeDeviceTab takes the actor mask and the app's expand array, and shows the same seven top rows
// as the tab from showDeviceTab.
TEST_F(devtab, TheAppsDeviceTabTakesTheRightsAndTheMirror) {
  installAppPages();
  auto tab = std::dynamic_pointer_cast<QVExpandViewController>(
      makeDeviceTab(int64_t{1} << kRightUnbindDevice, d->expandViewArray()));
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->nibName(), kDeviceTabNib);
  EXPECT_EQ(tab->deviceActor(), int64_t{1} << kRightUnbindDevice);
  std::vector<std::string> rows;
  for (const auto& r : tab->displayArray()) rows.push_back(r->nodeObjectName());
  EXPECT_EQ(rows, (std::vector<std::string>{"A grp", "B grp", "Zoo", "zeta", "北门", "alpha",
                                            "dead nvr"}));
}

}  // namespace
}  // namespace app_test
