// The recordings page: the phone's ".qvv" files, deleting them, the right
// to the remote side and the remote tree's order and folding.
#include <gtest/gtest.h>

#include "app/player/qv_record_play_view.h"
#include "tests/app/devices/record_pages_fixture.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

// Uses only the helpers of RecordPagesTest.
class reclist : public RecordPagesTest {};

// Only names that end in ".qvv" are listed, so "clip.qvv.part" and a bare "qvv" are left out;
// names run in descending order, so 20150102 comes before 20150101, and the page opens on the
// local side.
TEST_F(reclist, OnlyRecordingsListedLaterNamesFirst) {
  for (auto n : {"1_20150101.qvv", "1_20150102.qvv", "notes.txt", "clip.qvv.part", "qvv"})
    writeFile(n);
  auto page = showRecordList(0);
  const std::vector<std::string> expected{"1_20150102.qvv", "1_20150101.qvv"};
  EXPECT_EQ(page->localRecordList(), expected);
  EXPECT_EQ(texts(page->localRecordTableView), expected);
  EXPECT_FALSE(page->localRecordTableView->isHidden());
  EXPECT_TRUE(page->remoteNodeListTableView->isHidden());
}

TEST_F(reclist, EmptyFolderGivesAnEmptyTable) {
  auto page = showRecordList(0);
  EXPECT_TRUE(page->localRecordList().empty());
  EXPECT_TRUE(page->localRecordTableView->visibleRows().empty());
}

// Row 0 is "1_b.qvv" because of the descending order, so deleting it removes that file and leaves
// "1_a.qvv".
TEST_F(reclist, DeleteRemovesTheFileAndItsRow) {
  writeFile("1_a.qvv");
  writeFile("1_b.qvv");
  auto page = showRecordList(0);
  ASSERT_TRUE(page->localRecordTableView->deleteRow({0, 0}));
  EXPECT_FALSE(fs::exists(d->localVideoPath() + "/1_b.qvv"));
  EXPECT_TRUE(fs::exists(d->localVideoPath() + "/1_a.qvv"));
  EXPECT_EQ(texts(page->localRecordTableView), std::vector<std::string>{"1_a.qvv"});
  // A file that went meanwhile only leaves the list.
  fs::remove(d->localVideoPath() + "/1_a.qvv");
  // Deleting a row whose file is already gone still removes the row, and no failure toast appears.
  ASSERT_TRUE(page->localRecordTableView->deleteRow({0, 0}));
  EXPECT_TRUE(page->localRecordList().empty());
  EXPECT_EQ(lastToast(), "");
}

TEST_F(reclist, FailingDeleteKeepsTheRow) {
  writeFile("1_a.qvv");
  // A folder with content cannot be removed as one entry.
  fs::create_directory(d->localVideoPath() + "/2_b.qvv");
  writeFile("2_b.qvv/inside");
  auto page = showRecordList(0);
  // A folder with a ".qvv" name is listed like a file, first by name.
  ASSERT_EQ(page->localRecordList(), (std::vector<std::string>{"2_b.qvv", "1_a.qvv"}));
  // The row delete reports true even though the removal failed; the page shows the failure toast
  // and both the folder and its row remain.
  ASSERT_TRUE(page->localRecordTableView->deleteRow({0, 0}));
  EXPECT_EQ(lastToast(), "删除失败");
  EXPECT_TRUE(fs::exists(d->localVideoPath() + "/2_b.qvv/inside"));
  EXPECT_EQ(texts(page->localRecordTableView), (std::vector<std::string>{"2_b.qvv", "1_a.qvv"}));
}

TEST_F(reclist, RemoteSideNeedsTheRight) {
  writeFile("1_a.qvv");
  struct Case {
    int64_t actor;
    bool remoteShown;
  };
  for (const Case c : {Case{0, false}, Case{~kRightRemoteRecords, false},
                       Case{kRightRemoteRecords, true}, Case{0x7, true}}) {
    SCOPED_TRACE(c.actor);
    auto page = showRecordList(c.actor);
    page->segControl->touchSegment(1);
    EXPECT_EQ(page->remoteNodeListTableView->isHidden(), !c.remoteShown);
    EXPECT_EQ(page->localRecordTableView->isHidden(), c.remoteShown);
    // When the right is missing, the page stays on the local side with the same rows and shows the
    // refusal toast.
    if (!c.remoteShown) {
      EXPECT_EQ(lastToast(), "没有权限");
      EXPECT_EQ(texts(page->localRecordTableView), std::vector<std::string>{"1_a.qvv"});
    }
    page->segControl->touchSegment(0);
    EXPECT_FALSE(page->localRecordTableView->isHidden());
    EXPECT_TRUE(page->remoteNodeListTableView->isHidden());
    d->navigationControllerLogin()->popViewControllerAnimated(false);
    h.advance(10);
  }
}

TEST_F(reclist, TopLevelSortedByNameWithinEachPart) {
  signIn(group(0, "",
               {online(device(1, "b", "SN-1")), device(2, "中", "SN-2"),
                online(device(3, "中", "SN-3")), group(4, "b"), online(device(5, "A", "SN-5")),
                group(6, "中"), device(7, "b", "SN-7"), group(8, "A"), device(9, "A", "SN-9")}));
  auto page = showRecordList(kRightRemoteRecords);
  // Within each of the three parts the names run A, b, 中: first the groups, then the online
  // devices, then the offline ones.
  EXPECT_EQ(names(page->treeNodes()),
            (std::vector<std::string>{"A", "b", "中", "A", "b", "中", "A", "b", "中"}));
  // Groups, then online devices, then offline ones.
  std::vector<int> types;
  // 3 and 1 are this test's own labels for a group node and a device node.
  for (auto& n : page->treeNodes()) types.push_back(n->isGroup() ? 3 : 1);
  EXPECT_EQ(types, (std::vector<int>{3, 3, 3, 1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(QVNodeIsOnline(*fake, page->treeNodes()[3]->qvobjNode()->getNodeHandel()));
  EXPECT_FALSE(QVNodeIsOnline(*fake, page->treeNodes()[6]->qvobjNode()->getNodeHandel()));
}

TEST_F(reclist, GroupRowsExpandAndCollapse) {
  auto page = showRecordList(kRightRemoteRecords);
  page->segControl->touchSegment(1);
  const std::vector<std::string> folded{"A grp", "B grp", "Zoo",     "zeta",
                                        "北门",  "alpha", "dead nvr"};
  // The default tree starts folded, with only its top-level rows shown.
  EXPECT_EQ(texts(page->remoteNodeListTableView), folded);
  // Selecting B grp inserts its children Inner, cam1 and cam2 directly below it.
  h.selectRow(page->remoteNodeListTableView, 1);
  EXPECT_EQ(texts(page->remoteNodeListTableView),
            (std::vector<std::string>{"A grp", "B grp", "Inner", "cam1", "cam2", "Zoo", "zeta",
                                      "北门", "alpha", "dead nvr"}));
  h.selectRow(page->remoteNodeListTableView, 0);
  // Opening A grp adds cam3 and nvr as well; remoteNodeList holds every row now shown.
  EXPECT_EQ(names(page->remoteNodeList()),
            (std::vector<std::string>{"A grp", "cam3", "nvr", "B grp", "Inner", "cam1", "cam2",
                                      "Zoo", "zeta", "北门", "alpha", "dead nvr"}));
  // With A grp open, B grp has moved to row 3; selecting an open group again folds it, and no page
  // is pushed at any point.
  h.selectRow(page->remoteNodeListTableView, 3);
  h.selectRow(page->remoteNodeListTableView, 0);
  EXPECT_EQ(texts(page->remoteNodeListTableView), folded);
  EXPECT_EQ(topPage(), page);
}

TEST_F(reclist, InnerGroupOpensItsDevicesInTreeOrder) {
  signIn(group(0, "",
               {group(1, "Top",
                      {group(2, "Inner",
                             {device(3, "z off", "SN-3"), online(device(4, "a on", "SN-4")),
                              group(5, "sub")})})}));
  auto page = showRecordList(kRightRemoteRecords);
  page->segControl->touchSegment(1);
  // Top is a top-level group, so selecting it expands it in place to show Inner.
  h.selectRow(page->remoteNodeListTableView, 0);
  ASSERT_EQ(texts(page->remoteNodeListTableView), (std::vector<std::string>{"Top", "Inner"}));
  // Inner is a group inside a group: selecting it pushes a device list instead of expanding it
  // again.
  h.selectRow(page->remoteNodeListTableView, 1);
  auto list = std::dynamic_pointer_cast<QVRecordDeviceListViewController>(topPage());
  ASSERT_TRUE(list);
  // The list shows the online device first, then the sub-group, then the offline device.
  EXPECT_EQ(texts(list->deviceListTableView), (std::vector<std::string>{"a on", "sub", "z off"}));
}

TEST_F(reclist, OfflineDeviceRefusedOnlineOneOpensTheCriteria) {
  auto page = showRecordList(kRightRemoteRecords);
  page->segControl->touchSegment(1);
  // In the folded default tree, row 5 is alpha and row 3 is zeta.
  h.selectRow(page->remoteNodeListTableView, 5);  // alpha, offline
  EXPECT_EQ(lastToast(), "设备不在线");
  EXPECT_FALSE(page->presentedViewController());
  h.selectRow(page->remoteNodeListTableView, 3);  // zeta, online
  auto criteria =
      std::dynamic_pointer_cast<QVSelectedRecordDateView>(page->presentedViewController());
  ASSERT_TRUE(criteria);
  // zeta has no channels listed, and the criteria page opens for it with channel "0".
  EXPECT_EQ(criteria->channelId(), "0");
}

}  // namespace
}  // namespace app_test
