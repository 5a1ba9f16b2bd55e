// The device manager: lookups, indexes, removals and the flat device list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sdk/device/tree_test_support.h"

namespace {

using namespace treetest;

// A new manager starts with only its root, a group with id 0. Both lookups find the root, the flat
// list is empty, and index 0 gives nullptr.
TEST(Manager, NewManagerHasAnEmptyRootGroup) {
  tree_builder t;
  device_t* root = t.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(record_of(root)->id, 0);
  EXPECT_EQ(record_of(root)->node_type, NODE_TYPE_GROUP);
  EXPECT_EQ(t.m.find_group_by_id(0), root);
  EXPECT_EQ(t.m.find_device_by_id(0), root);
  EXPECT_EQ(t.m.get_all_device_count(), 0);
  EXPECT_EQ(t.m.get_all_device_at(0), nullptr);
}

// Device ids and group ids are looked up separately, so id 5 yields two distinct nodes depending
// on whether a device or a group is asked for.
TEST(Manager, GetNodeAndFindByIdTable) {
  tree_builder t;
  device_t* dev5 = t.m.get_node(5, NODE_TYPE_DEVICE);
  device_t* grp5 = t.m.get_node(5, NODE_TYPE_GROUP);
  device_t* dev6 = t.m.get_node(6, NODE_TYPE_DEVICE_CHANNELS);
  ASSERT_NE(dev5, nullptr);
  ASSERT_NE(grp5, nullptr);
  EXPECT_NE(dev5, grp5);
  EXPECT_EQ(record_of(dev5)->node_type, NODE_TYPE_DEVICE);
  EXPECT_EQ(record_of(grp5)->node_type, NODE_TYPE_GROUP);
  EXPECT_EQ(record_of(dev6)->node_type, NODE_TYPE_DEVICE_CHANNELS);
  device_r(t.root()).append_child(dev5);
  device_r(t.root()).append_child(grp5);
  device_r(grp5).append_child(dev6);

  // A device lookup finds a node by its id whatever its device type. Id 0 gives the root for
  // either type, while a negative id or a type that is neither a device nor a group (0, 9) gives
  // nullptr.
  const struct {
    int id;
    int type;
    device_t* want;
  } get_cases[] = {
      {5, NODE_TYPE_DEVICE, dev5},
      {5, NODE_TYPE_DEVICE_CHANNELS, dev5},  // found whatever its type
      {5, NODE_TYPE_GROUP, grp5},
      {6, NODE_TYPE_DEVICE, dev6},
      {0, NODE_TYPE_DEVICE, t.root()},
      {0, NODE_TYPE_GROUP, t.root()},
      {-1, NODE_TYPE_DEVICE, nullptr},
      {-1, NODE_TYPE_GROUP, nullptr},
      {5, 0, nullptr},
      {5, 9, nullptr},
  };
  for (const auto& c : get_cases)
    EXPECT_EQ(t.m.get_node(c.id, static_cast<_NODE_TYPE>(c.type)), c.want) << c.id << "/" << c.type;

  // Id 6 exists only as a device, so the group lookup misses it. Id 0 is found by both lookups.
  const struct {
    int id;
    device_t* group;
    device_t* device;
  } find_cases[] = {
      {0, t.root(), t.root()}, {5, grp5, dev5},        {6, nullptr, dev6},
      {7, nullptr, nullptr},   {-5, nullptr, nullptr},
  };
  for (const auto& c : find_cases) {
    EXPECT_EQ(t.m.find_group_by_id(c.id), c.group) << c.id;
    EXPECT_EQ(t.m.find_device_by_id(c.id), c.device) << c.id;
  }
}

// The root stays a group even when its record is set as a device. It cannot become its own child,
// and its serial number is never indexed.
TEST(Manager, RootNeverTurnsIntoADeviceOrItsOwnChild) {
  tree_builder t;
  device_t* root = t.m.get_node(0, NODE_TYPE_DEVICE);
  set_device(root, 0, "posing as a device", "S0");
  device_r(root).append_child(root);
  t.m.update_sn(root, "S0");
  EXPECT_EQ(record_of(root)->node_type, NODE_TYPE_GROUP);
  EXPECT_TRUE(root->children().empty());
  EXPECT_EQ(t.m.find_device_by_sn("S0"), nullptr);
}

// When a serial number is already taken, a second device cannot claim it. Passing null as a
// device's serial number does not drop its entry, and lookups are exact: "sn-1" and null find
// nothing.
TEST(Manager, SerialNumberIndexFirstEntryWinsAndLeavesWithItsNode) {
  tree_builder t;
  device_t* a = t.device(1, t.root(), "a", "SN-1");
  device_t* b = t.device(2, t.root(), "b", "SN-2");
  t.m.update_sn(b, "SN-1");
  t.m.update_sn(a, nullptr);
  EXPECT_EQ(t.m.find_device_by_sn("SN-1"), a);
  EXPECT_EQ(t.m.find_device_by_sn("SN-2"), b);
  EXPECT_EQ(t.m.find_device_by_sn("sn-1"), nullptr);  // case-sensitive
  EXPECT_EQ(t.m.find_device_by_sn(nullptr), nullptr);

  // Removing device 1 frees "SN-1", so b can then claim it. From then on, b is indexed under both
  // its serial numbers.
  t.m.delete_node(1);
  EXPECT_EQ(t.m.find_device_by_sn("SN-1"), nullptr);
  EXPECT_EQ(t.m.find_device_by_id(1), nullptr);
  t.m.update_sn(b, "SN-1");
  EXPECT_EQ(t.m.find_device_by_sn("SN-1"), b);
  EXPECT_EQ(t.m.find_device_by_sn("SN-2"), b);

  // A record read afterwards with another id does not strand the entries.
  set_device(b, 99, "b", "SN-2");
  t.m.delete_node(2);
  EXPECT_EQ(t.m.find_device_by_sn("SN-1"), nullptr);
  EXPECT_EQ(t.m.find_device_by_sn("SN-2"), nullptr);
  EXPECT_EQ(t.m.find_device_by_id(2), nullptr);
}

// The flat list holds valid devices in depth-first order. Groups and channels are left out, so d2
// counts once. Any index past the end gives nullptr, including 0x80000000, which would be negative
// as a signed 32-bit int.
TEST(Manager, FlatDeviceListWalksValidDevicesDepthFirst) {
  tree_builder t;
  device_t* g = t.group(10, t.root(), "G");
  device_t* d1 = t.device(1, g, "D1");
  device_t* d2 = t.device(2, g, "D2", "S2", true, NODE_TYPE_DEVICE_CHANNELS);
  t.channel(d2, 0, "ch0");
  t.channel(d2, 1, "ch1");
  device_t* d3 = t.device(3, t.root(), "D3");
  EXPECT_EQ(t.m.get_all_device_count(), 3);
  EXPECT_EQ(t.m.get_all_device_at(0), d1);
  EXPECT_EQ(t.m.get_all_device_at(1), d2);  // its channels are not walked
  EXPECT_EQ(t.m.get_all_device_at(2), d3);
  EXPECT_EQ(t.m.get_all_device_at(3), nullptr);
  EXPECT_EQ(t.m.get_all_device_at(0x80000000u), nullptr);

  // An invalid device leaves the flat list, and every later index moves up by one.
  device_r(d1).set_valid(false);
  EXPECT_EQ(t.m.get_all_device_count(), 2);
  EXPECT_EQ(t.m.get_all_device_at(0), d2);
  EXPECT_EQ(t.m.get_all_device_at(1), d3);
  EXPECT_EQ(t.m.get_all_device_at(2), nullptr);
  check_counters(t.root());
}

// Devices 1 (with channels), 2 (with channels) and 3 in group 10, group 11
// nested in it holding device 4.
struct sample_tree {
  // Ids 1 to 4 are the devices; groups 10 and 11 nest, so removing 10 reaches device 4 through 11.
  sample_tree() {
    g10 = t.group(10, t.root(), "G10");
    g11 = t.group(11, g10, "G11");
    d1 = t.device(1, g10, "d1", "S1", true, NODE_TYPE_DEVICE_CHANNELS);
    t.channel(d1, 0, "a");
    d2 = t.device(2, g10, "d2", "S2", true, NODE_TYPE_DEVICE_CHANNELS);
    t.channel(d2, 0, "a");
    t.channel(d2, 1, "b");
    t.device(3, t.root(), "d3", "S3");
    t.device(4, g11, "d4", "S4");
  }
  // Uses lookup by id, so a removed device no longer appears in the result.
  std::vector<int> remaining_devices() {
    std::vector<int> ids;
    for (int id = 1; id <= 4; ++id)
      if (t.m.find_device_by_id(id)) ids.push_back(id);
    return ids;
  }
  tree_builder t;
  device_t *g10, *g11, *d1, *d2;
};

struct Clearing : ::testing::Test, sample_tree {};

// Devices whose ids are not among the first n entries of ids are removed. With n = 2 the list is
// {1, 3}, so device 4 goes too. A negative n keeps no device but keeps the groups, while n = 0 or
// null ids empties everything but the root.
TEST_F(Clearing, InvalidDevicesByCount) {
  int ids[] = {1, 3, 4};
  const struct {
    int n;
    bool with_ids;
    std::vector<int> devices;
    bool groups_kept;
  } cases[] = {
      {2, true, {1, 3}, true},     // {1, 3}: 2 and 4 go, 2 with its channels
      {-1, true, {}, true},        // none listed: every device, groups stay
      {0, true, {}, false},        // n = 0: everything but the root
      {3, false, {}, false},       // no ids at all: the same
      {3, true, {1, 3, 4}, true},  // all listed: nothing changes
  };
  // Each row needs an unchanged tree because clearing removes nodes, so a fresh sample_tree is
  // built per row.
  for (const auto& c : cases) {
    sample_tree fresh;
    fresh.t.m.clear_invalid_device(c.with_ids ? ids : nullptr, c.n);
    EXPECT_EQ(fresh.remaining_devices(), c.devices) << "n=" << c.n;
    EXPECT_EQ(fresh.t.m.find_group_by_id(10) != nullptr, c.groups_kept) << "n=" << c.n;
    EXPECT_EQ(fresh.t.m.find_group_by_id(11) != nullptr, c.groups_kept) << "n=" << c.n;
    // Device 2 is never in the id list, so its serial-number entry is always gone.
    EXPECT_EQ(fresh.t.m.find_device_by_sn("S2"), nullptr);
    EXPECT_EQ(fresh.t.m.find_group_by_id(0), fresh.t.root());
    EXPECT_EQ(fresh.t.m.get_all_device_count(), int(c.devices.size()));
    check_counters(fresh.t.root());
  }
}

// After everything is cleared, asking for group 10 creates a new node with no name and no parent,
// not the old one. Appending it places it under the root.
TEST_F(Clearing, EverythingGoneThenAFormerGroupIsCreatedFresh) {
  t.m.clear_invalid_device(nullptr, 0);
  EXPECT_TRUE(t.root()->children().empty());
  EXPECT_EQ(t.m.find_group_by_id(10), nullptr);
  device_t* again = t.m.get_node(10, NODE_TYPE_GROUP);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(record_of(again)->node_type, NODE_TYPE_GROUP);
  EXPECT_EQ(again->name(), nullptr);
  EXPECT_EQ(device_r(again).get_parent(), nullptr);
  device_r(t.root()).append_child(again);
}

// Unlike clearing devices, n = 0 or null ids removes no group. With a list, each group left out of
// it goes, along with everything below it. The root is never removed.
TEST_F(Clearing, InvalidGroupsNeverTheRoot) {
  int none[] = {99};
  t.m.clear_invalid_group(none, 0);  // n = 0: nothing
  EXPECT_NE(t.m.find_group_by_id(10), nullptr);
  t.m.clear_invalid_group(nullptr, 1);
  EXPECT_NE(t.m.find_group_by_id(10), nullptr);

  int keep11[] = {11};  // 11 is inside 10, so it goes with it
  t.m.clear_invalid_group(keep11, 1);
  EXPECT_EQ(t.m.find_group_by_id(0), t.root());
  EXPECT_EQ(t.m.find_group_by_id(10), nullptr);
  EXPECT_EQ(t.m.find_group_by_id(11), nullptr);
  EXPECT_EQ(remaining_devices(), std::vector<int>{3});
  EXPECT_EQ(t.m.find_device_by_sn("S4"), nullptr);
  check_counters(t.root());
}

// Unknown and negative ids, like the root's 0, change nothing. Removing group 11 takes device 4
// along, and removing 10 leaves only device 3.
TEST_F(Clearing, DeleteNodeByIdTable) {
  const struct {
    int id;
    std::vector<int> devices;
    bool g10, g11;
  } cases[] = {
      {0, {1, 2, 3, 4}, true, true},  // the root is never removed
      {77, {1, 2, 3, 4}, true, true}, {-2, {1, 2, 3, 4}, true, true}, {2, {1, 3, 4}, true, true},
      {11, {1, 2, 3}, true, false},   {10, {3}, false, false},  // nested group and devices go too
  };
  for (const auto& c : cases) {
    sample_tree fresh;
    fresh.t.m.delete_node(c.id);
    EXPECT_EQ(fresh.remaining_devices(), c.devices) << c.id;
    EXPECT_EQ(fresh.t.m.find_group_by_id(10) != nullptr, c.g10) << c.id;
    EXPECT_EQ(fresh.t.m.find_group_by_id(11) != nullptr, c.g11) << c.id;
    EXPECT_EQ(fresh.t.m.get_all_device_count(), int(c.devices.size())) << c.id;
    check_counters(fresh.t.root());
  }
}

// Nodes the indexes know without a path to the root (a group whose parent
// was not known yet, a device never placed) leave with the tree.
TEST(Manager, DetachedNodesAreReleasedWithTheTree) {
  // Group 20 (holding device 21) and device 22 are known to the indexes but have no path to the
  // root. A full clear still removes them from every index, including the serial-number index.
  tree_builder t;
  device_t* lone = t.m.get_node(20, NODE_TYPE_GROUP);
  device_t* inside = t.m.get_node(21, NODE_TYPE_DEVICE);
  device_r(lone).append_child(inside);
  t.m.update_sn(inside, "S21");
  t.m.get_node(22, NODE_TYPE_DEVICE);
  t.m.clear_invalid_device(nullptr, 0);
  EXPECT_EQ(t.m.find_group_by_id(20), nullptr);
  EXPECT_EQ(t.m.find_device_by_id(21), nullptr);
  EXPECT_EQ(t.m.find_device_by_id(22), nullptr);
  EXPECT_EQ(t.m.find_device_by_sn("S21"), nullptr);

  t.m.get_node(30, NODE_TYPE_GROUP);
  t.m.get_node(31, NODE_TYPE_DEVICE);
  // The manager's release takes them apart (the leak check would see them).
}

// A device that lost its channels in its record (type 2 -> 1) still holds
// the channel nodes; removing it takes them along.
TEST(Manager, ADeviceLeavesWithEverythingBelowIt) {
  // Changing the record's type to a plain device leaves the two channel nodes in its list.
  tree_builder t;
  device_t* nvr = t.device(1, t.root(), "nvr", "S1", true, NODE_TYPE_DEVICE_CHANNELS);
  t.channel(nvr, 0, "a");
  t.channel(nvr, 1, "b");
  set_device(nvr, 1, "nvr", "S1", NODE_TYPE_DEVICE);
  device_t* watched = nvr->children()[1];
  // The extra reference keeps the channel alive after removal. A count of 1 afterwards shows that
  // the tree dropped its own reference and cleared the channel's parent.
  watched->retain();
  int keep[] = {7};
  t.m.clear_invalid_device(keep, 1);
  EXPECT_EQ(t.m.find_device_by_id(1), nullptr);
  EXPECT_EQ(watched->ref_count(), 1);
  EXPECT_EQ(device_r(watched).get_parent(), nullptr);
  EXPECT_EQ(watched->release(), 0);
  check_counters(t.root());
}

// The cast walks the sort modes 0 and 1 on identical trees, and both give one order.
TEST(Manager, SortModesGiveTheSameOrder) {
  std::vector<std::string> orders[2];
  for (int mode = 0; mode < 2; ++mode) {
    tree_builder t;
    add_mixed_children(t);
    EXPECT_TRUE(t.m.sort(nullptr, static_cast<_SORT_MODE>(mode)));
    orders[mode] = child_names(t.root());
  }
  EXPECT_EQ(orders[0], (std::vector<std::string>{"A", "Z", "a", "c", "b"}));
  EXPECT_EQ(orders[0], orders[1]);
}

TEST(Manager, ManyNodesAreWalkedRemovedAndCounted) {
  // 30 groups of 400 devices each give 12000 devices; adding the 30 groups and the root gives
  // 12031 nodes.
  const int groups = 30, per_group = 400;  // 12000 devices, 12031 nodes
  tree_builder t;
  int id = 1;
  std::vector<device_t*> gs;
  for (int g = 0; g < groups; ++g) {
    gs.push_back(t.group(100000 + g, t.root(), "g"));
    for (int d = 0; d < per_group; ++d) {
      const std::string name = "cam" + std::to_string(id);
      // Each device's name and serial number are both "cam" plus its id, and every other device is
      // online.
      t.device(id, gs.back(), name.c_str(), name.c_str(), d % 2 == 0);
      ++id;
    }
  }
  EXPECT_EQ(t.m.get_all_device_count(), groups * per_group);
  // Depth-first order puts the last device created, id 12000, at the last index.
  EXPECT_EQ(t.m.get_all_device_at(groups * per_group - 1), t.m.find_device_by_id(id - 1));
  EXPECT_EQ(t.m.get_all_device_at(groups * per_group), nullptr);

  EXPECT_TRUE(t.m.filter(nullptr, "cam1"));  // every list is reached
  int want = 0;
  // "cam1" matches exactly the names whose number starts with 1: 1, 10–19, 100–199, 1000–1999 and
  // 10000–11999, which is 1 + 10 + 100 + 1000 + 2000 = 3111 devices.
  for (int i = 1; i < id; ++i) want += std::to_string(i).rfind('1', 0) == 0;
  EXPECT_EQ(t.m.get_all_device_count(), want);
  EXPECT_TRUE(t.m.filter(nullptr, nullptr));
  EXPECT_EQ(t.m.get_all_device_count(), groups * per_group);

  EXPECT_TRUE(t.m.sort(nullptr, SORT_MODE_DEFAULT));
  // After sorting, no online child follows an offline one in any group, so each list starts with
  // its online run.
  for (device_t* g : gs) {
    const auto& kids = g->children();
    for (size_t i = 1; i < kids.size(); ++i)
      ASSERT_FALSE(kids[i]->is_online() && !kids[i - 1]->is_online()) << "online run first";
  }
  check_counters(t.root());

  // Group 100000 held devices 1 to 400, so they leave the flat list and "cam1" leaves the
  // serial-number index.
  t.m.delete_node(100000);  // one whole group
  EXPECT_EQ(t.m.get_all_device_count(), (groups - 1) * per_group);
  EXPECT_EQ(t.m.find_device_by_sn("cam1"), nullptr);
  t.m.clear_invalid_device(nullptr, 0);
  EXPECT_EQ(t.m.get_all_device_count(), 0);
  EXPECT_TRUE(t.root()->children().empty());
}

}  // namespace
