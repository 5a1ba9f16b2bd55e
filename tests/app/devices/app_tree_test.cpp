// The device tree's rows: name order, online counts, folding and the node
// mirror's null handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "app/devices/qv_tree_view_node.h"
#include "tests/app/devices/device_pages_fixture.h"
#include "tests/support/slow_load_run.h"

namespace app_test {
namespace {

class tree : public DevicePagesTest {};

TEST_F(tree, ComparatorTable) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"abc", "ABD", true},    {"ABD", "abc", false},     // case is ignored
      {"Zoo", "北", true},     {"北", "Zoo", false},      // CJK after the others
      {"北", "上", true},      {"上", "北", false},       // GB18030: B1B1 < C9CF
      {"cam", "camera", true}, {"camera", "cam", false},  // a prefix first
      {"cam", "CAM", false},   {"CAM", "cam", false},     // equal after folding
      {"", "a", true},         {"", "", false},
      {"a北", "a上", true},    {"x一", "x丁", true},  // U+4E00 counts as not CJK, so before 丁
      {"1", "a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(QVNodeNameLess(c.a, c.b), c.less) << c.a << " vs " << c.b;
}

// The device list sorts on the main thread, which may run while the GL
// driver's constructors hold the loader's lock (its load outlasted the
// launch's wait): a first sort of CJK names on a thread does not wait for
// that lock.
TEST_F(tree, AThreadsFirstSortDoesNotWaitForALoadsConstructors) {
  qvtest::SlowLoad load(QV_SLOW_LOAD_LIB, "0", "5000");
  ASSERT_TRUE(load.waitConstructs());
  bool constructor_ended_first = true;
  std::thread first([&] {
    EXPECT_TRUE(QVNodeNameLess("北", "上"));
    constructor_ended_first = load.constructorEnded();
  });
  first.join();
  load.join();
  EXPECT_FALSE(constructor_ended_first) << "the sort waited for the loader";
}

TEST_F(tree, ComparatorIsAStrictWeakOrdering) {
  const std::vector<std::string> alphabet = {"a", "A", "b", "Z", "北", "上", "中", "一", "1", "_"};
  std::mt19937 rng(47);
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    std::string s;
    const int len = static_cast<int>(rng() % 4);
    for (int j = 0; j < len; ++j) s += alphabet[rng() % alphabet.size()];
    names.push_back(s);
  }
  auto lt = QVNodeNameLess;
  auto eq = [&](const std::string& x, const std::string& y) { return !lt(x, y) && !lt(y, x); };
  for (auto& a : names) {
    EXPECT_FALSE(lt(a, a)) << a;
    for (auto& b : names) {
      if (lt(a, b)) {
        EXPECT_FALSE(lt(b, a)) << a << " " << b;
      }
      for (auto& c : names) {
        if (lt(a, b) && lt(b, c)) {
          EXPECT_TRUE(lt(a, c)) << a << " " << b << " " << c;
        }
        if (eq(a, b) && eq(b, c)) {
          EXPECT_TRUE(eq(a, c)) << a << " " << b << " " << c;
        }
      }
    }
  }
  // A sort with it is stable and ordered.
  QVTreeViewNodeList rows;
  for (auto& n : names) {
    auto r = std::make_shared<QVTreeViewNode>();
    r->setNodeObjectName(n);
    rows.push_back(r);
  }
  auto before = rows;
  QVSortRowsByName(rows);
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_FALSE(lt(rows[i]->nodeObjectName(), rows[i - 1]->nodeObjectName()));
    if (eq(rows[i]->nodeObjectName(), rows[i - 1]->nodeObjectName())) {
      const auto pa = std::find(before.begin(), before.end(), rows[i - 1]);
      const auto pb = std::find(before.begin(), before.end(), rows[i]);
      EXPECT_LT(pa, pb) << "equal names keep their order";
    }
  }
}

// A group holding a recorder directly and three cameras.
FakeNodeSpec statisticsTree(int recorderOnline) {
  std::vector<FakeNodeSpec> channels;
  for (int i = 0; i < 4; ++i) channels.push_back(channel(50, "ch", i, i < recorderOnline));
  return group(
      0, "",
      {group(1, "shop",
             {online(device(51, "nvr", "N", kNodeMultiChannelDevice, channels)),
              online(device(52, "a", "A")), online(device(53, "b", "B")), device(54, "c", "C")}),
       device(55, "lone", "L", kNodeDevice)});
}

TEST_F(tree, StatisticsCountARecorderOnce) {
  struct Case {
    int recorderOnline;
    const char* group;
    const char* recorder;
  };
  // Own counts 4/7 with a 2/4 recorder -> [3/4]; 2/7 with 0/4 -> online kept, total less 3.
  const Case cases[] = {{2, "[3/4]", "[2/4]"}, {0, "[2/4]", "[0/4]"}, {4, "[3/4]", "[4/4]"}};
  for (const auto& c : cases) {
    signIn(statisticsTree(c.recorderOnline));
    SdkPort& port = *fake;
    auto groups = d->groupData();
    auto shop = groups.at("1");
    EXPECT_EQ(GetNodeGroupStatistics(port, shop->getNodeHandel()), c.group) << c.recorderOnline;
    auto nvr = d->deviceData().at("N");
    EXPECT_EQ(GetNodeGroupStatistics(port, nvr->getNodeHandel()), c.recorder);
    EXPECT_EQ(GetNodeGroupStatistics(port, d->deviceData().at("L")->getNodeHandel()), "");
  }
}

TEST_F(tree, StatisticsFailureGivesNoText) {
  SdkPort& port = *fake;
  auto nvr = d->deviceData().at("SN-NVR");
  fake->script("node_group_statistics", {7, 0});
  EXPECT_EQ(GetNodeGroupStatistics(port, nvr->getNodeHandel()), "");
}

TEST_F(tree, FirstLevelRowsGroupsThenOnlineThenOfflineByName) {
  auto page = showDeviceTab(0);
  std::vector<std::string> names;
  for (auto& r : page->TreeNodes()) names.push_back(r->nodeObjectName());
  EXPECT_EQ(names, (std::vector<std::string>{"A grp", "B grp", "Zoo", "zeta", "北门", "alpha",
                                             "dead nvr"}));
  EXPECT_EQ(rowNames(page->expandTableView), names);
}

TEST_F(tree, UnfoldShowsChildrenAndARebuildFoldsAll) {
  auto page = showDeviceTab(0);
  h.selectRow(page->expandTableView, 1);  // "B grp"
  std::vector<std::string> shown;
  for (auto& r : page->displayArray()) shown.push_back(r->nodeObjectName());
  // Children in the tree's order (the fake's: by bytes).
  EXPECT_EQ(shown, (std::vector<std::string>{"A grp", "B grp", "Inner", "cam1", "cam2", "Zoo",
                                             "zeta", "北门", "alpha", "dead nvr"}));
  EXPECT_EQ(page->displayArray()[2]->nodeLevel(), 2u);
  EXPECT_TRUE(page->TreeNodes()[1]->isExpanded());

  page->RefreshExpandDisplayArray();
  h.settle();
  EXPECT_EQ(page->displayArray().size(), 7u);
  for (auto& r : page->TreeNodes()) EXPECT_FALSE(r->isExpanded());
}

TEST_F(tree, CellsShowNamesCountsAndIcons) {
  auto page = showDeviceTab(0);
  auto rows = page->expandTableView->visibleRows();
  ASSERT_GE(rows.size(), 7u);
  auto cell = [&](size_t i) { return std::dynamic_pointer_cast<QVTheProjectCell>(rows[i].second); };
  // A grp: own 1/3 (Gate online; Hall, cam3 not); its recorder counts once.
  EXPECT_EQ(cell(0)->statistics->text(), "[1/2]");
  EXPECT_FALSE(cell(0)->statistics->isHidden());
  EXPECT_EQ(cell(0)->cellBgImage->image()->name(), "camera list_list_bg_nor.png");
  EXPECT_EQ(cell(0)->myiamgeView->image()->name(), "camera list_list_folder_icon_online.png");
  EXPECT_EQ(cell(3)->myiamgeView->image()->name(), "camera list_list_camera_icon_online.png");
  EXPECT_TRUE(cell(3)->statistics->isHidden());
  EXPECT_EQ(cell(5)->myiamgeView->image()->name(), "camera list_list_camera_icon_offline.png");
  EXPECT_EQ(cell(6)->myiamgeView->image()->name(), "camera list_list_server_icon_offline.png");
  EXPECT_EQ(cell(6)->statistics->text(), "[0/0]");
  EXPECT_EQ(cell(3)->cellLabel->frame().x, 41);
  EXPECT_EQ(page->expandTableView->rowHeight(), kDeviceRowHeight);
  // The colours cycle over drawings: devices drawn 4th, 5th, 6th and 7th.
  EXPECT_EQ(cell(3)->cellBgImage->image()->name(), "camera list_list_bg_unfold_yellow_nor.png");
  EXPECT_EQ(cell(4)->cellBgImage->image()->name(), "camera list_list_bg_unfold_darkgreen_nor.png");
}

TEST_F(tree, NullHandleKeepsTheChildLists) {
  auto groups = d->groupData();
  auto b = groups.at("10");
  ASSERT_EQ(b->Devices().size(), 2u);
  ASSERT_EQ(b->SubGroups().size(), 1u);
  b->setNodeHandel(nullptr);
  EXPECT_EQ(b->getNodeHandel(), nullptr);
  EXPECT_EQ(b->Devices().size(), 2u);
  EXPECT_EQ(b->SubGroups().size(), 1u);
}

}  // namespace
}  // namespace app_test
