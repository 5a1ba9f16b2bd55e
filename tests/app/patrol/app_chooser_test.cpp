// The camera chooser on the app's device mirror, against the scripted SDK.
#include <gtest/gtest.h>

#include "app/patrol/qv_patrol_select_controller.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

// Signs in with one group of five devices, records every device-changed notification in `choices`,
// then pushes the chooser page.
class chooser : public ShellTest {
 protected:
  void SetUp() override {
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    d->setLoginUserName("demo");
    d->setLoginPass("pw");
    // The fake sorts children by name: Cam2, Door (A), Door (B), cam1, shop-SN9.
    fake->setTree(group(
        0, "",
        {group(10, "G",
               {device(101, "cam1", "SN1"), device(102, "Cam2", "SN2"), device(103, "Door", "SNA"),
                device(104, "Door", "SNB"), device(105, "shop-SN9", "SN9")})}));
    ASSERT_TRUE(d->signInToServer());
    d->SaveAllGroupOrDevice();
    h.settle();
    // The observer is registered before the page is pushed, so any choice it posts is caught;
    // TearDown removes it by its token.
    token = NSNotificationCenter::defaultCenter().addObserver(
        kDeviceChangedNotification, [this](const NSNotification& n) {
          choices.push_back(std::any_cast<QVDeviceChoice>(n.object));
        });
    page = std::make_shared<QVPatrolSelectController>();
    d->navigationControllerLogin()->pushViewController(page, false);
    h.settle();
  }
  void TearDown() override { NSNotificationCenter::defaultCenter().removeObserver(token); }

  // Both a choice and the back button pop the page, so a page no longer on top counts as left.
  bool popped() const { return d->navigationControllerLogin()->topViewController() != page; }
  void search(const std::string& text) {
    page->mySearchBar->typeText(text);
    h.settle();
  }
  std::shared_ptr<UITableView> results() {
    return page->mySearchDisplayController->searchResultsTableView();
  }

  std::shared_ptr<QVAppDelegate> d;
  std::shared_ptr<QVPatrolSelectController> page;
  std::vector<QVDeviceChoice> choices;
  NSNotificationCenter::Token token = 0;
};

TEST_F(chooser, ListsAllDevicesFirstAndSendsAnEmptyNumberForIt) {
  // "所有设备" comes first, then the devices in the order the fake sorts them.
  EXPECT_EQ(page->dataArray(),
            (std::vector<std::string>{"所有设备", "Cam2", "Door", "Door", "cam1", "shop-SN9"}));
  auto cell = page->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->imageView()->image()->name(), "camera list_list_folder_icon_online");
  EXPECT_EQ(page->tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0))
                ->imageView()
                ->image()
                ->name(),
            "camera list_list_camera_icon_online.png");
  h.selectRow(page->tableView, 0);
  // Choosing all devices sends its name together with an empty serial.
  EXPECT_EQ(choices, (std::vector<QVDeviceChoice>{{{"所有设备", ""}}}));
  EXPECT_TRUE(popped());
}

TEST_F(chooser, TheBackButtonLeavesWithoutAChoice) {
  // Under the page: the page that opened it; the navigation bar is hidden.
  EXPECT_TRUE(d->navigationControllerLogin()->isNavigationBarHidden());
  // Taps the back button by its identifier.
  h.tap("@backButton");
  EXPECT_TRUE(popped());
  EXPECT_TRUE(choices.empty());
}

TEST_F(chooser, SearchIsCaseSensitiveAndLeavesSerialNumbersOut) {
  ASSERT_TRUE(page->mySearchBar->beginEditing());
  h.settle();
  ASSERT_NE(page->mySearchBar->cancelButton(), nullptr);
  EXPECT_EQ(page->mySearchBar->cancelButton()->currentTitle(), "取消");
  EXPECT_EQ(page->tableView->frame().y, kChooserSearchingTop);
  // "cam" matches cam1 but not Cam2; "SN1" matches nothing because serials are not searched, while
  // "SN9" matches as part of the name "shop-SN9".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"cam", {"cam1"}},     {"Cam", {"Cam2"}},          {"SN1", {}},
      {"SN9", {"shop-SN9"}}, {"Door", {"Door", "Door"}}, {"设备", {"所有设备"}},
  };
  for (const auto& [text, names] : cases) {
    search(text);
    EXPECT_EQ(page->resultsData(), names) << text;
    // The results table draws exactly one row per match.
    EXPECT_EQ(results()->visibleRows().size(), names.size()) << text;
  }
  EXPECT_TRUE(choices.empty());
  ASSERT_TRUE(page->mySearchBar->endEditing());
  h.settle();
  EXPECT_EQ(page->tableView->frame().y, kChooserListTop);
}

TEST_F(chooser, AResultSendsWhatTheFullListSends) {
  // Choosing pops the page, so a fresh page is pushed to try the search path.
  h.selectRow(page->tableView, 1);  // Cam2
  page = std::make_shared<QVPatrolSelectController>();
  d->navigationControllerLogin()->pushViewController(page, false);
  h.settle();
  search("Cam");
  h.selectRow(results(), 0);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0], (QVDeviceChoice{{"Cam2", "SN2"}}));
  EXPECT_EQ(choices[1], choices[0]);
  EXPECT_TRUE(popped());
}

TEST_F(chooser, EqualNamesSendTheirOwnSerialNumbers) {
  // The map keyed by name keeps "SNB" for "Door", yet row 2 still sends "SNA": each row sends its
  // own serial.
  EXPECT_EQ(page->deviceInformation().at("Door"), "SNB");
  h.selectRow(page->tableView, 2);
  page = std::make_shared<QVPatrolSelectController>();
  d->navigationControllerLogin()->pushViewController(page, false);
  h.settle();
  search("Door");
  // Result 1 is the second "Door", which sends "SNB".
  h.selectRow(results(), 1);
  EXPECT_EQ(choices, (std::vector<QVDeviceChoice>{{{"Door", "SNA"}}, {{"Door", "SNB"}}}));
}

TEST_F(chooser, AnAccountWithoutDevicesListsOnlyAllDevices) {
  fake->setTree(group(0, "", {}));
  // Reconnecting under the current sign-in generation loads the now-empty tree.
  ASSERT_TRUE(d->reconnectToServer(d->signInGeneration()));
  d->SaveAllGroupOrDevice();
  h.settle();
  auto empty = std::make_shared<QVPatrolSelectController>();
  d->navigationControllerLogin()->pushViewController(empty, false);
  h.settle();
  // With no devices, only the all-devices row is listed.
  EXPECT_EQ(empty->dataArray(), std::vector<std::string>{"所有设备"});
}

}  // namespace
}  // namespace app_test
