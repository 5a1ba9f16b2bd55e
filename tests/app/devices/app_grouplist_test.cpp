// The group page: its rows in tree order or regrouped, names, the search
// over the whole account and unbinding.
#include <gtest/gtest.h>

#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/devices/device_pages_fixture.h"

namespace app_test {
namespace {

class grouplist : public DevicePagesTest {
 protected:
  std::shared_ptr<QVObjNode> groupNode(const std::string& id) { return d->groupData().at(id); }

  std::shared_ptr<QVDevListController> showGroupPage(QVObjNodeList rows, int64_t actor) {
    auto page = std::make_shared<QVDevListController>();
    page->initDevArray(rows);
    page->setDeviceActor(actor);
    d->navigationControllerLogin()->pushViewController(page, false);
    h.settle();
    return page;
  }
  std::shared_ptr<QVDevListController> top() {
    return std::dynamic_pointer_cast<QVDevListController>(
        d->navigationControllerLogin()->topViewController());
  }
};

TEST_F(grouplist, TreeOrderFromTheTabAndRegroupedSubGroupPages) {
  // From the device tab: a group found by search lists its children in tree order.
  auto tab = showDeviceTab(0);
  tab->textSearch->setText("B grp");
  tab->StartSearchUp();
  ASSERT_EQ(nodeNames(*fake, tab->searchArray()), std::vector<std::string>{"B grp"});
  h.selectRow(tab->expandTableView, 0);
  auto page = top();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title(), "B grp");
  EXPECT_EQ(page->labelTitel->text(), "B grp");
  const std::vector<std::string> treeOrder{"Inner", "cam1", "cam2"};
  EXPECT_EQ(rowNames(page->deviceList), treeOrder);

  // A group row on a group page opens a page of its children regrouped:
  // sub-groups, then online, then offline.
  auto outer = showGroupPage({groupNode("0")}, 0);
  h.selectRow(outer->deviceList, 0);
  auto sub = top();
  ASSERT_NE(sub, outer);
  EXPECT_EQ(rowNames(sub->deviceList), (std::vector<std::string>{"A grp", "B grp", "Zoo", "zeta",
                                                                 "北门", "alpha", "dead nvr"}));
  auto regroupedB = showGroupPage({groupNode("10")}, 0);
  h.selectRow(regroupedB->deviceList, 0);
  EXPECT_EQ(rowNames(top()->deviceList), (std::vector<std::string>{"Inner", "cam2", "cam1"}));
}

TEST_F(grouplist, UnnamedChildShowsIpcamera) {
  signIn(
      group(0, "", {group(1, "G", {online(device(2, "", "SN-X")), device(3, "named", "SN-Y")})}));
  auto page =
      showGroupPage(SortArrayFromNode(d->treeRef(), groupNode("1")->getNodeHandel(), false), 0);
  EXPECT_EQ(rowNames(page->deviceList), (std::vector<std::string>{"ipcamera", "named"}));
  // The device tab calls the same device "NULL".
  auto tab = showDeviceTab(0);
  h.selectRow(tab->expandTableView, 0);
  EXPECT_EQ(rowNames(tab->expandTableView), (std::vector<std::string>{"G", "NULL", "named"}));
}

TEST_F(grouplist, SearchReachesOtherGroups) {
  auto page =
      showGroupPage(SortArrayFromNode(d->treeRef(), groupNode("11")->getNodeHandel(), false), 0);
  EXPECT_EQ(rowNames(page->deviceList), (std::vector<std::string>{"cam3", "nvr"}));
  page->textSearch->setText("cam");
  page->StartSearchUp();
  EXPECT_EQ(rowNames(page->deviceList), (std::vector<std::string>{"cam2", "cam1", "cam3"}));
  page->handleSearchForTerm("inner");
  EXPECT_EQ(rowNames(page->deviceList), std::vector<std::string>{"Inner"});
  // Selecting a found device opens the player with its list position.
  page->handleSearchForTerm("cam2");
  h.selectRow(page->deviceList, 0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].resetOrientation);
  EXPECT_EQ(opened[0].channel, 0);
}

// A refused unbind keeps the row and says so; one sent and never answered
// keeps it too (the list then shows what the platform holds) and never
// says the unbind failed.
TEST_F(grouplist, UnbindNotDoneKeepsTheRow) {
  auto page =
      showGroupPage(SortArrayFromNode(d->treeRef(), groupNode("11")->getNodeHandel(), false),
                    int64_t{1} << kRightUnbindDevice);
  const struct {
    int result;
    const char* toast;
  } rows[] = {{0x70000E, "删除失败"}, {SDK_ERR_NO_ANSWER, "结果未知,设备可能已删除"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.toast);
    const size_t sent = fake->unboundDevices().size();
    fake->script("server_unbind_device", {r.result, 0});
    ASSERT_TRUE(page->deviceList->deleteRow({0, 0}));
    h.tap("确定");
    ASSERT_EQ(fake->unboundDevices().size(), sent + 1);
    EXPECT_EQ(fake->unboundDevices().back(), 112);
    EXPECT_EQ(rowNames(page->deviceList), (std::vector<std::string>{"cam3", "nvr"}));
    ASSERT_FALSE(toasts().empty());
    EXPECT_EQ(toasts().back(), r.toast);
  }
}

TEST_F(grouplist, DeletingTheLastRowLeavesAnEmptyTable) {
  auto page =
      showGroupPage(SortArrayFromNode(d->treeRef(), groupNode("11")->getNodeHandel(), false),
                    int64_t{1} << kRightUnbindDevice);
  for (int id : {112, 111}) {
    ASSERT_TRUE(page->deviceList->deleteRow({0, 0}));
    h.tap("确定");
    EXPECT_EQ(fake->unboundDevices().back(), id);
    h.advance(kUnbindSuccessSeconds);
  }
  EXPECT_TRUE(page->devArray().empty());
  EXPECT_TRUE(page->deviceList->visibleRows().empty());
  EXPECT_NE(h.screen().find("table @deviceList 0 rows"), std::string::npos) << h.screen();
}

TEST_F(grouplist, NoDeleteOnGroupsOrWithoutTheRight) {
  auto rows = SortArrayFromNode(d->treeRef(), groupNode("10")->getNodeHandel(), false);
  auto page = showGroupPage(rows, int64_t{1} << kRightUnbindDevice);
  EXPECT_FALSE(page->deviceList->deleteRow({0, 0}));  // "Inner" is a group
  EXPECT_TRUE(page->deviceList->deleteRow({0, 1}));
  h.tap("取消");
  auto plain = showGroupPage(rows, 0);
  EXPECT_FALSE(plain->deviceList->deleteRow({0, 1}));
  EXPECT_TRUE(plain->btnAddDev->isHidden());
}

}  // namespace
}  // namespace app_test
