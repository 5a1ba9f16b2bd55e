// Filtering the tree by a keyword.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/device/tree_sort.h"
#include "tests/sdk/device/tree_test_support.h"

namespace {

using namespace treetest;
using names = std::vector<std::string>;

// Root: group G (cam1, door), device lobby; no serial number holds "cam".
struct Filter : ::testing::Test {
  // Google Test builds a new fixture for each test, so every TEST_F starts from this same
  // four-node tree: a group with two devices and one device directly under the root.
  void SetUp() override {
    g = t.group(10, t.root(), "G");
    cam1 = t.device(1, g, "cam1", "S-1");
    door = t.device(2, g, "door", "S-2");
    lobby = t.device(3, t.root(), "lobby", "S-3");
  }
  tree_builder t;
  device_t *g, *cam1, *door, *lobby;
};

// A match keeps each node on its path up: cam1 matches "cam", so g stays valid. The devices that
// match nothing (door, lobby) turn invalid, and both the flat list and the root's visible children
// shrink to match.
TEST_F(Filter, KeepsMatchesAndTheGroupsAboveThem) {
  EXPECT_TRUE(t.m.filter(nullptr, "cam"));
  EXPECT_TRUE(g->is_valid());
  EXPECT_TRUE(cam1->is_valid());
  EXPECT_FALSE(door->is_valid());
  EXPECT_FALSE(lobby->is_valid());
  EXPECT_EQ(t.m.get_all_device_count(), 1);
  EXPECT_EQ(t.m.get_all_device_at(0), cam1);
  EXPECT_EQ(visible_names(t.root()), (names{"G"}));
  check_counters(t.root());
}

// The filter runs again for each row, with no reset between rows, so each row also checks that a
// filter starts from the whole tree. For example, "S-2" follows "CAM", which hid every device, yet
// door shows again.
TEST_F(Filter, KeywordTable) {
  const struct {
    const char* keyword;
    names visible;  // the flat device list
  } cases[] = {
      {"cam", {"cam1"}},
      {"CAM", {}},        // case-sensitive
      {"S-2", {"door"}},  // by serial number
      {"S-", {"cam1", "door", "lobby"}},
      {"", {"cam1", "door", "lobby"}},
      {"G", {}},  // the group matches, none of its devices
      {nullptr, {"cam1", "door", "lobby"}},
  };
  for (const auto& c : cases) {
    t.m.filter(nullptr, c.keyword);
    names seen;
    for (int i = 0; i < t.m.get_all_device_count(); ++i)
      seen.push_back(t.m.get_all_device_at(unsigned(i))->name());
    EXPECT_EQ(seen, c.visible) << (c.keyword ? c.keyword : "(null)");
    check_counters(t.root());
  }
  // A group whose own name matches stays valid even though none of its devices do.
  t.m.filter(nullptr, "G");
  EXPECT_TRUE(g->is_valid());
}

// An empty serial number or an empty or null name counts as a match for every keyword, even one
// matching nothing else. Because porch stays valid, its group g does too.
TEST_F(Filter, EmptyNameOrSerialNumberAlwaysMatches) {
  device_t* no_sn = t.device(4, g, "porch", "");
  device_t* no_name = t.device(5, t.root(), "", "S-5");
  device_t* null_name = t.device(6, t.root(), nullptr, "S-6");
  for (const char* keyword : {"cam", "zzz", "CAM"}) {
    t.m.filter(nullptr, keyword);
    EXPECT_TRUE(no_sn->is_valid()) << keyword;
    EXPECT_TRUE(no_name->is_valid()) << keyword;
    EXPECT_TRUE(null_name->is_valid()) << keyword;
    EXPECT_TRUE(g->is_valid()) << keyword;
  }
}

// The recorder's name matches "cam", but its channel names do not, so it keeps no visible
// channels. With "gate", one channel matches, which keeps the recorder and g valid. The flat list
// then holds the recorder alone, since channels are not listed in it.
TEST_F(Filter, ChannelsMatchByTheirOwnNames) {
  device_t* nvr = t.device(7, g, "camnvr", "S-7", true, NODE_TYPE_DEVICE_CHANNELS);
  t.channel(nvr, 0, "yard");
  t.channel(nvr, 1, "gate");
  t.m.filter(nullptr, "cam");
  EXPECT_TRUE(nvr->is_valid());
  EXPECT_EQ(device_r(nvr).get_children_count(), 0);

  t.m.filter(nullptr, "gate");
  EXPECT_TRUE(nvr->is_valid());
  EXPECT_TRUE(g->is_valid());
  EXPECT_EQ(visible_names(nvr), (names{"gate"}));
  EXPECT_EQ(visible_names(g), (names{"camnvr"}));
  EXPECT_EQ(t.m.get_all_device_count(), 1);
  check_counters(t.root());
}

// After two filters left nothing visible, a null keyword makes every node valid again and resets
// each visible-child count to the full list.
TEST_F(Filter, NullKeywordRestoresEveryFlagAndCounter) {
  t.m.filter(nullptr, "door");
  t.m.filter(nullptr, "nothing");
  EXPECT_EQ(t.m.get_all_device_count(), 0);
  EXPECT_EQ(t.root()->get_children_count(), 0);
  t.m.filter(nullptr, nullptr);
  for (device_t* n : {g, cam1, door, lobby}) EXPECT_TRUE(n->is_valid());
  EXPECT_EQ(t.root()->get_children_count(), 2);
  EXPECT_EQ(g->get_children_count(), 2);
  EXPECT_EQ(t.m.get_all_device_count(), 3);
  EXPECT_TRUE(t.root()->is_valid());  // the starting node is never touched
  check_counters(t.root());
}

// Only g's list is filtered: lobby, outside it, keeps its flag, so the flat list holds door and
// lobby. Null input returns false, and so does filtering a manager holding just its root.
TEST_F(Filter, OneListAndTheEdges) {
  EXPECT_TRUE(t.m.filter(g, "door"));  // this list only
  EXPECT_FALSE(cam1->is_valid());
  EXPECT_TRUE(door->is_valid());
  EXPECT_TRUE(lobby->is_valid());
  EXPECT_EQ(t.m.get_all_device_count(), 2);
  EXPECT_FALSE(filter_children(nullptr, "x"));
  check_counters(t.root());

  tree_builder empty;
  EXPECT_FALSE(empty.m.filter(nullptr, "x"));
  EXPECT_FALSE(filter_tree(nullptr, "x"));
}

}  // namespace
