// The device tab: what selecting a row opens, search, unbinding, the add
// button, pull-to-refresh and its time-out, the unread mark, auto-play, and
// rebuilds beside the table.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/foundation/strings.h"
#include "tests/app/devices/device_pages_fixture.h"

namespace app_test {
namespace {

class devtab : public DevicePagesTest {
 protected:
  int rowOf(const std::shared_ptr<QVExpandViewController>& page, const std::string& name) {
    const auto& rows = page->displayArray();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i]->nodeObjectName() == name) return static_cast<int>(i);
    ADD_FAILURE() << name << " not shown";
    return -1;
  }
  std::string openedSn(size_t i) {
    char* sn = nullptr;
    fake->node_get_sn(opened.at(i).node->getNodeHandel(), &sn);
    return sn ? sn : "";
  }
  std::shared_ptr<UINavigationController> nav() { return d->navigationControllerLogin(); }
};

TEST_F(devtab, SelectionTable) {
  auto page = showDeviceTab(0);
  const auto index = d->DictCurDevAtindex();

  // A first-level group folds and unfolds.
  h.selectRow(page->expandTableView, rowOf(page, "B grp"));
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
  nav()->popViewControllerAnimated(false);
  h.settle();

  // A single online device opens the player with channel 0 and its list position.
  h.selectRow(page->expandTableView, rowOf(page, "zeta"));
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
  EXPECT_EQ(opened[1].channel, 3);
  EXPECT_EQ(opened[1].devCurindex, intValue(index.at("111")));
}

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
  const Case cases[] = {
      {"CAM", {"Cam Door", "yard", "back cam"}},  // online first; "yard" by its serial
      {"grp", {"Shop grp"}},
      {"sn-2", {"back cam"}},
      {"", {}},
      {std::nullopt, {}},
      {"nothing", {}},
  };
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
  EXPECT_EQ(page->expandTableView->visibleRows().size(), 4u);
}

TEST_F(devtab, DeleteOnlyWithTheRightAndNeverOnGroups) {
  auto without = showDeviceTab(0);
  EXPECT_FALSE(without->expandTableView->deleteRow({0, rowOf(without, "zeta")}));
  nav()->popViewControllerAnimated(false);

  auto page = showDeviceTab(int64_t{1} << kRightUnbindDevice);
  EXPECT_FALSE(page->expandTableView->deleteRow({0, rowOf(page, "A grp")}));
  EXPECT_FALSE(page->deleteAlert());
  ASSERT_TRUE(page->expandTableView->deleteRow({0, rowOf(page, "zeta")}));
  ASSERT_TRUE(page->deleteAlert());
  EXPECT_TRUE(h.screen().find("是否删除该设备?") != std::string::npos) << h.screen();
  h.tap("取消");
  EXPECT_TRUE(fake->unboundDevices().empty());

  ASSERT_TRUE(page->expandTableView->deleteRow({0, rowOf(page, "zeta")}));
  const int logins = fake->count("server_login");
  h.tap("确定");
  EXPECT_NE(h.screen().find("删除成功"), std::string::npos) << h.screen();
  h.advance(kUnbindSuccessSeconds);
  EXPECT_EQ(h.screen().find("删除成功"), std::string::npos) << h.screen();
  EXPECT_EQ(fake->unboundDevices(), std::vector<int>{201});
  // The list is fetched again whatever the answer.
  EXPECT_EQ(fake->count("server_login"), logins + 1);
}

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

TEST_F(devtab, AddButtonOnlyWithItsRight) {
  EXPECT_TRUE(showDeviceTab(0)->btnAddDev->isHidden());
  nav()->popViewControllerAnimated(false);
  EXPECT_FALSE(showDeviceTab(int64_t{1} << kRightAddDevice)->btnAddDev->isHidden());
}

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

TEST_F(devtab, RefreshTimeOutAndTheLateCompletionIgnored) {
  auto page = showDeviceTab(0);
  const int logins = fake->count("server_login");
  fake->script("server_login", {0, kRefreshListTimeOutSeconds + 100});
  page->refreshHeader()->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 1);
  h.settle();
  EXPECT_TRUE(page->reloading());
  EXPECT_TRUE(page->refreshTimerRunning());
  EXPECT_EQ(d->shadeView()->view()->superview(), d->window());

  h.advance(kRefreshListTimeOutSeconds);
  EXPECT_FALSE(page->reloading());
  EXPECT_FALSE(page->refreshTimerRunning());
  EXPECT_EQ(d->shadeView()->view()->superview(), nullptr);
  EXPECT_EQ(page->refreshHeader()->state(), PullToRefreshNormal);
  ASSERT_FALSE(toasts().empty());
  EXPECT_EQ(toasts().back(), "刷新设备列表超时");

  h.advance(200);  // the slow sign-in ends now
  EXPECT_EQ(fake->count("server_login"), logins + 1) << "no list fetch after the time-out";
  EXPECT_FALSE(page->reloading());
}

TEST_F(devtab, UnreadMark) {
  struct Case {
    int64_t actor;
    int unread;
    std::vector<std::pair<int64_t, std::optional<std::string>>> badges;
  };
  const Case cases[] = {
      {0, 5, {{1, std::nullopt}}},
      {int64_t{1} << kRightReadAlarms, 3, {{1, std::string()}}},
      {int64_t{1} << kRightReadAlarms, 0, {}},
  };
  for (const auto& c : cases) {
    badges.clear();
    fake->setUnreadCount(c.unread);
    showDeviceTab(c.actor);
    EXPECT_EQ(badges, c.badges) << c.actor << " " << c.unread;
    nav()->popViewControllerAnimated(false);
  }
}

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
  nav()->popViewControllerAnimated(false);
  nav()->popViewControllerAnimated(false);
  h.settle();

  d->setAutoPlay(true);
  d->setAutoPlayDevice("SN-ELSEWHERE");
  showDeviceTab(0);
  h.advance(kAutoPlayDelaySeconds);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_FALSE(d->autoPlay());
  EXPECT_EQ(toasts().back(), "推送报警设备不在此账号下");
}

TEST_F(devtab, RebuildWhileTheTableRenders) {
  auto page = showDeviceTab(0);
  std::atomic<bool> done{false};
  performSelectorInBackground("rebuilds", [page, &done] {
    for (int i = 0; i < 20; ++i) page->RefreshExpandDisplayArray();
    done = true;
  });
  int renders = 0;
  while (!done || renders < 20) {
    page->expandTableView->reloadData();
    EXPECT_EQ(page->expandTableView->visibleRows().size(), 7u);
    NSRunLoop::mainRunLoop().runOnce();
    ++renders;
  }
  h.settle();
  EXPECT_EQ(
      rowNames(page->expandTableView),
      (std::vector<std::string>{"A grp", "B grp", "Zoo", "zeta", "北门", "alpha", "dead nvr"}));
}

}  // namespace
}  // namespace app_test
