// Tree handles and the tree and node calls over a tree the device manager
// holds.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "sdk/interface/qvsdk.h"
#include "sdk/interface/tree_holder.h"
#include "tests/sdk/device/tree_test_support.h"

namespace {

using treetest::text;

// The account of the examples:
//   root
//   +- group 10 "Shop"
//   |  +- camera 1 "Door"  SN1 online, rights "3", with address and GuId
//   |  +- camera 2 "Yard"  SN2 offline, no rights text
//   |  +- recorder 3 "NVR" SN3 online, channels 0..3 (0 and 2 online)
//   +- group 11 "Home"
//      +- group 12 "Upstairs"
//         +- camera 4 "Hall" SN4 online
struct account_tree : treetest::tree_builder {
  // Pointers into the builder's tree, filled by the constructor; channels holds the recorder's
  // four channel nodes in number order.
  device_t *shop, *home, *upstairs, *door, *yard, *nvr, *hall;
  device_t* channels[4];
  void* tree = nullptr;

  account_tree() {
    shop = group(10, root(), "Shop");
    home = group(11, root(), "Home");
    upstairs = group(12, home, "Upstairs");
    door = device(1, shop, "Door", "SN1", true);
    yard = device(2, shop, "Yard", "SN2", false);
    nvr = device(3, shop, "NVR", "SN3", true, NODE_TYPE_DEVICE_CHANNELS);
    hall = device(4, upstairs, "Hall", "SN4", true);
    for (int i = 0; i < 4; ++i) {
      std::string name = "ch" + std::to_string(i);
      channels[i] = channel(nvr, i, name.c_str());
      // Even channels are online, so channels 0 and 2 count as online and 1 and 3 do not.
      device_r(channels[i]).set_online(i % 2 == 0);
    }
    device_detail_record d{};
    d.GuId = text("guid-1");
    d.URI = text("tcp://10.0.0.5:9000");
    d.SN = text("SN1");
    d.Name = text("Door");
    d.PowerValue = text("3");
    // Only the door gets a detail record, which holds its GuId, URI and the rights text "3". The
    // yard has no rights text, and node_get_power_value refuses it.
    node_info rec{1, NODE_TYPE_DEVICE, &d, nullptr};
    device_r(door).set_device_config(DEVICE_COMMAND_NODE, &rec, sizeof(rec));
    // The holder owns a reference of its own, as the platform client's
    // get_tree hands one over.
    m.retain();
    // The holder takes the reference added by retain, and the destructor gives it back through
    // tree_release.
    tree = tree_holder_new(m);
  }
  ~account_tree() {
    // A test that has already released the holder sets tree to null so the destructor does not
    // release it twice.
    if (tree) tree_release(tree);
  }
};

TEST(Tree, RootAndLookupBySerialNumber) {
  account_tree t;
  void* node = nullptr;
  ASSERT_EQ(SDK_OK, tree_get_root(t.tree, &node));
  EXPECT_EQ(t.root(), node);

  ASSERT_EQ(SDK_OK, tree_find_device_by_sn(t.tree, "SN4", &node));
  EXPECT_EQ(t.hall, node);
  node = t.root();
  // An unknown serial number is not an error: the call returns SDK_OK and sets the out-node to
  // null.
  EXPECT_EQ(SDK_OK, tree_find_device_by_sn(t.tree, "SN9", &node));
  EXPECT_EQ(nullptr, node);
  node = t.root();
  EXPECT_EQ(SDK_ERR_ARGUMENT, tree_find_device_by_sn(t.tree, nullptr, &node));
}

TEST(Tree, DevicesByIndexAndCount) {
  account_tree t;
  int count = 0;
  ASSERT_EQ(SDK_OK, tree_get_all_device_count(t.tree, &count));
  // Door, Yard, NVR and Hall: four devices.
  EXPECT_EQ(4, count);  // the recorder counts once, its channels not
  std::map<void*, int> seen;
  for (int i = 0; i < count; ++i) {
    void* node = nullptr;
    ASSERT_EQ(SDK_OK, tree_get_all_device_at(t.tree, i, &node));
    ASSERT_NE(nullptr, node);
    ++seen[node];
  }
  EXPECT_EQ(4u, seen.size());
  EXPECT_EQ(1, seen[t.nvr]);
  void* node = t.root();
  // An index equal to the count still returns SDK_OK, with a null node.
  EXPECT_EQ(SDK_OK, tree_get_all_device_at(t.tree, count, &node));
  EXPECT_EQ(nullptr, node);
  node = t.root();
  EXPECT_EQ(SDK_ERR_ARGUMENT, tree_get_all_device_at(t.tree, -1, &node));
  EXPECT_EQ(t.root(), node);  // arguments are checked before anything is cleared
}

// Walks the tree as a host does, counting nodes by type.
void walk(void* node, std::map<int, int>& by_type, int& online_leaves) {
  // Counts every node below the start but not the start itself. A recorder of type
  // NODE_TYPE_DEVICE_CHANNELS is not counted as an online leaf; only its channels are.
  int n = -1;
  ASSERT_EQ(SDK_OK, node_get_children_count(node, &n));
  for (int i = 0; i < n; ++i) {
    void* child = nullptr;
    ASSERT_EQ(SDK_OK, node_get_child_at(node, i, &child));
    ASSERT_NE(nullptr, child);
    int type = -1;
    ASSERT_EQ(SDK_OK, node_get_type(child, &type));
    ++by_type[type];
    bool online = false;
    ASSERT_EQ(SDK_OK, node_is_online(child, &online));
    if (online && (type == NODE_TYPE_DEVICE || type == NODE_TYPE_CHANNEL)) ++online_leaves;
    walk(child, by_type, online_leaves);
  }
}

TEST(Tree, WalkedTreeMatchesGroupStatistics) {
  account_tree t;
  void* root = nullptr;
  ASSERT_EQ(SDK_OK, tree_get_root(t.tree, &root));
  std::map<int, int> by_type;
  int online_leaves = 0;
  walk(root, by_type, online_leaves);
  EXPECT_EQ(3, by_type[NODE_TYPE_GROUP]);
  EXPECT_EQ(3, by_type[NODE_TYPE_DEVICE]);
  EXPECT_EQ(1, by_type[NODE_TYPE_DEVICE_CHANNELS]);
  EXPECT_EQ(4, by_type[NODE_TYPE_CHANNEL]);

  int online = -1, total = -1;
  ASSERT_EQ(SDK_OK, node_group_statistics(root, &online, &total));
  EXPECT_EQ(by_type[NODE_TYPE_DEVICE] + by_type[NODE_TYPE_CHANNEL], total);
  EXPECT_EQ(online_leaves, online);
  // 3 cameras + 4 channels = 7. The online ones are Door, Hall, ch0 and ch2, so 4.
  EXPECT_EQ(7, total);
  EXPECT_EQ(4, online);
}

TEST(Tree, GroupStatisticsCountRecorderChannelsNotTheRecorder) {
  account_tree t;
  struct {
    device_t* node;
    int online, total;
  } cases[] = {
      {t.shop, 3, 6},   // two cameras (one online), four channels (two online)
      {t.home, 1, 1},   // through a nested group
      {t.nvr, 2, 4},    // a recorder's own channels
      {t.door, 0, 0},   // a camera has nothing below it
      {nullptr, 0, 0},  // no start node
  };
  for (const auto& c : cases) {
    int online = -1, total = -1;
    EXPECT_EQ(SDK_OK, node_group_statistics(c.node, &online, &total));
    EXPECT_EQ(c.online, online);
    EXPECT_EQ(c.total, total);
  }
  int n = 0;
  EXPECT_EQ(SDK_ERR_ARGUMENT, node_group_statistics(t.shop, nullptr, &n));
  EXPECT_EQ(SDK_ERR_ARGUMENT, node_group_statistics(t.shop, &n, nullptr));
}

TEST(Tree, GroupStatisticsWalkMoreGroupsThanAFixedQueueHeld) {
  treetest::tree_builder t;
  // 12000 groups side by side under one group, each with one camera; every
  // third camera online.
  device_t* top = t.group(1, t.root(), "top");
  for (int i = 0; i < 12000; ++i) {
    device_t* g = t.group(100 + i, top, "g");
    t.device(100000 + i, g, "cam", ("S" + std::to_string(i)).c_str(), i % 3 == 0);
  }
  // The holder takes the retained reference and gives it back at the tree_release below.
  t.m.retain();
  void* tree = tree_holder_new(t.m);
  int online = 0, total = 0;
  ASSERT_EQ(SDK_OK, node_group_statistics(t.root(), &online, &total));
  EXPECT_EQ(12000, total);
  // i % 3 == 0 holds for 4000 of the indices 0 to 11999.
  EXPECT_EQ(4000, online);
  EXPECT_EQ(SDK_OK, tree_release(tree));
}

TEST(Tree, NodeFactsByType) {
  account_tree t;
  char* s = nullptr;
  void* p = nullptr;
  int v = 0;
  uint64_t rights = 0;

  ASSERT_EQ(SDK_OK, node_get_name(t.shop, &s));
  EXPECT_STREQ("Shop", s);
  ASSERT_EQ(SDK_OK, node_get_name(t.channels[2], &s));
  EXPECT_STREQ("ch2", s);
  ASSERT_EQ(SDK_OK, node_get_name(t.door, &s));
  EXPECT_STREQ("Door", s);

  ASSERT_EQ(SDK_OK, node_get_sn(t.nvr, &s));
  EXPECT_STREQ("SN3", s);
  ASSERT_EQ(SDK_OK, node_get_address(t.door, &s));
  EXPECT_STREQ("tcp://10.0.0.5:9000", s);
  ASSERT_EQ(SDK_OK, node_get_power_value(t.door, &rights));
  // The rights text "3" is expected to come back as the number 3.
  EXPECT_EQ(3u, rights);

  ASSERT_EQ(SDK_OK, node_get_id(t.channels[1], &v));
  EXPECT_EQ(3, v);  // a channel carries its device's id
  ASSERT_EQ(SDK_OK, node_get_id(t.root(), &v));
  EXPECT_EQ(0, v);
  ASSERT_EQ(SDK_OK, node_get_type(t.nvr, &v));
  EXPECT_EQ(NODE_TYPE_DEVICE_CHANNELS, v);

  // The first detail field depends on the node type: the GuId for a device, and the name for a
  // group or a channel.
  ASSERT_EQ(SDK_OK, node_get_detail_first(t.door, &p));
  EXPECT_STREQ("guid-1", static_cast<char*>(p));
  ASSERT_EQ(SDK_OK, node_get_detail_first(t.shop, &p));
  EXPECT_STREQ("Shop", static_cast<char*>(p));
  ASSERT_EQ(SDK_OK, node_get_detail_first(t.channels[3], &p));
  EXPECT_STREQ("ch3", static_cast<char*>(p));

  ASSERT_EQ(SDK_OK, node_get_channel_detail(t.channels[1], &p));
  ASSERT_NE(nullptr, p);
  channel_detail_record ch;
  // The call's result is expected to hold a channel_detail_record whose Number and Name match the
  // channel.
  std::memcpy(&ch, p, sizeof(ch));
  EXPECT_EQ(1, ch.Number);
  EXPECT_STREQ("ch1", ch.Name);
}

TEST(Tree, NodeCallsThatDoNotFitTheTypeLeaveTheStartValue) {
  account_tree t;
  // A placeholder channel: a node whose record was never set.
  device_t* placeholder = device_r(t.nvr).get_channel(5);
  ASSERT_NE(nullptr, placeholder);

  struct text_case {
    const char* what;
    std::function<int(void*, char**)> call;
    device_t* node;
  } texts[] = {
      {"sn of a group", node_get_sn, t.shop},
      {"sn of a channel", node_get_sn, t.channels[0]},
      {"address of a group", node_get_address, t.home},
      {"name of a placeholder", node_get_name, placeholder},
  };
  for (const auto& c : texts) {
    char* out = text("untouched");
    // Each call that does not fit the node type is refused and must clear the text it was given.
    EXPECT_EQ(SDK_ERR_ARGUMENT, c.call(c.node, &out)) << c.what;
    EXPECT_EQ(nullptr, out) << c.what;
  }

  uint64_t rights = 0;
  EXPECT_EQ(SDK_ERR_ARGUMENT, node_get_power_value(t.yard, &rights));
  // A device with no rights text gives an argument error and sets the value to all ones.
  EXPECT_EQ(static_cast<uint64_t>(-1), rights);
  EXPECT_EQ(SDK_ERR_ARGUMENT, node_get_power_value(t.shop, &rights));

  void* p = t.root();
  EXPECT_EQ(SDK_ERR_ARGUMENT, node_get_channel_detail(t.door, &p));
  EXPECT_EQ(nullptr, p);
  int type = -1;
  // Asking a placeholder for its type is not an error; it reports NODE_TYPE_NONE.
  EXPECT_EQ(SDK_OK, node_get_type(placeholder, &type));
  EXPECT_EQ(NODE_TYPE_NONE, type);
}

TEST(Tree, NullArgumentsAreRefusedFirst) {
  account_tree t;
  void* p = nullptr;
  int n = 0;
  bool b = false;
  char* s = nullptr;
  struct {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"root null tree", [&] { return tree_get_root(nullptr, &p); }},
      {"root null out", [&] { return tree_get_root(t.tree, nullptr); }},
      {"find null out", [&] { return tree_find_device_by_sn(t.tree, "SN1", nullptr); }},
      {"release null", [&] { return tree_release(nullptr); }},
      {"sort null tree", [&] { return tree_sort(nullptr, nullptr, 0); }},
      {"count null out", [&] { return tree_get_all_device_count(t.tree, nullptr); }},
      {"count null tree", [&] { return tree_get_all_device_count(nullptr, &n); }},
      {"at null out", [&] { return tree_get_all_device_at(t.tree, 0, nullptr); }},
      {"children null node", [&] { return node_get_children_count(nullptr, &n); }},
      {"children null out", [&] { return node_get_children_count(t.shop, nullptr); }},
      {"child null node", [&] { return node_get_child_at(nullptr, 0, &p); }},
      {"child negative", [&] { return node_get_child_at(t.shop, -1, &p); }},
      {"type null", [&] { return node_get_type(nullptr, &n); }},
      {"id null out", [&] { return node_get_id(t.shop, nullptr); }},
      {"detail null", [&] { return node_get_detail_first(nullptr, &p); }},
      {"channel null", [&] { return node_get_channel_detail(nullptr, &p); }},
      {"sn null out", [&] { return node_get_sn(t.door, nullptr); }},
      {"address null", [&] { return node_get_address(nullptr, &s); }},
      {"rights null out", [&] { return node_get_power_value(t.door, nullptr); }},
      {"name null", [&] { return node_get_name(nullptr, &s); }},
      {"online null out", [&] { return node_is_online(t.door, nullptr); }},
      {"online null node", [&] { return node_is_online(nullptr, &b); }},
  };
  for (const auto& c : cases) EXPECT_EQ(SDK_ERR_ARGUMENT, c.call()) << c.what;
}

// Every tree call on an empty holder answers -1, after clearing its out
// parameter; a null handle is still an argument fault.
void expect_every_tree_call_empty(void* tree) {
  // node starts pointing at itself and n starts at 7, so the checks show each call clears them
  // before returning.
  void* node = &node;
  int n = 7;
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_get_root(tree, &node));
  EXPECT_EQ(nullptr, node);
  node = &node;
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_find_device_by_sn(tree, "SN1", &node));
  EXPECT_EQ(nullptr, node);
  node = &node;
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_get_all_device_at(tree, 0, &node));
  EXPECT_EQ(nullptr, node);
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_get_all_device_count(tree, &n));
  EXPECT_EQ(0, n);
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_sort(tree, nullptr, 0));
  // Releasing a holder that is already empty also reports an empty handle.
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_release(tree));
}

TEST(Tree, ClosedHolderAnswersMinusOne) {
  account_tree t;
  ASSERT_EQ(SDK_OK, tree_release(t.tree));
  expect_every_tree_call_empty(t.tree);
  // The nodes belong to the manager, which the test still holds.
  int online = 0, total = 0;
  // After the holder is released, the nodes still answer, because the builder's reference keeps
  // the manager alive.
  EXPECT_EQ(SDK_OK, node_group_statistics(t.shop, &online, &total));
  EXPECT_EQ(6, total);
  // Cleared so that ~account_tree does not release the holder a second time.
  t.tree = nullptr;
}

TEST(Tree, HolderWithoutATreeAnswersMinusOne) {
  // What the session gives before any group list arrived.
  void* tree = tree_holder_new(device_manager_r());
  ASSERT_NE(nullptr, tree);
  expect_every_tree_call_empty(tree);
}

TEST(Tree, ReleaseLetsTheManagerGoWithItsLastReference) {
  device_manager_r m;
  ASSERT_TRUE(m.create());
  device_t* root = m.get_root();
  // Unlike account_tree, no retain comes before the holder is made.
  void* tree = tree_holder_new(m);  // the only reference
  void* node = nullptr;
  ASSERT_EQ(SDK_OK, tree_get_root(tree, &node));
  EXPECT_EQ(root, node);
  EXPECT_EQ(SDK_OK, tree_release(tree));
  // AddressSanitizer reports the manager and its root if they stay.
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_release(tree));
}

TEST(Tree, SortPutsGroupsThenOnlineThenOffline) {
  account_tree t;
  EXPECT_EQ(SDK_OK, tree_sort(t.tree, t.shop, SORT_MODE_DEFAULT));
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    void* child = nullptr;
    ASSERT_EQ(SDK_OK, node_get_child_at(t.shop, i, &child));
    char* name = nullptr;
    ASSERT_EQ(SDK_OK, node_get_name(child, &name));
    names.push_back(name);
  }
  // Within the shop, the online devices Door and NVR are expected before the offline Yard.
  EXPECT_EQ((std::vector<std::string>{"Door", "NVR", "Yard"}), names);
  // With a null start node, the root's children are reordered too: Home, which was added after
  // Shop, is expected first.
  EXPECT_EQ(SDK_OK, tree_sort(t.tree, nullptr, SORT_MODE_DEFAULT));
  void* first = nullptr;
  ASSERT_EQ(SDK_OK, node_get_child_at(t.root(), 0, &first));
  EXPECT_EQ(t.home, first);
}

TEST(Tree, NodeCallsWaitForAChangeUnderTheManagersLock) {
  account_tree t;
  // A writer adds and removes cameras under the manager's lock, as the
  // platform session does when it refreshes the tree; readers must only
  // ever see whole states: the shop's camera count is 6 or 7.
  std::atomic<bool> stop{false};
  // The writer adds an online camera with id 500 to the shop and removes it again, 300 times, each
  // step under the manager's lock.
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      t.m.lock();
      device_t* extra = t.device(500, t.shop, "Extra", "SN500", true);
      (void)extra;
      t.m.unlock();
      t.m.lock();
      t.m.delete_node(500);
      t.m.unlock();
    }
    stop = true;
  });
  int reads = 0;
  while (!stop) {
    int online = 0, total = 0;
    ASSERT_EQ(SDK_OK, node_group_statistics(t.shop, &online, &total));
    EXPECT_TRUE(total == 6 || total == 7) << total;
    // The shop has 3 online leaves of 6. The extra camera is online, so a whole state always has
    // online equal to total - 3.
    EXPECT_EQ(total - 3, online);
    int count = 0;
    ASSERT_EQ(SDK_OK, tree_get_all_device_count(t.tree, &count));
    // The holder's device count is 4 without the extra camera and 5 with it; any other value would
    // mean a half-done change was seen.
    EXPECT_TRUE(count == 4 || count == 5) << count;
    ++reads;
  }
  writer.join();
  // At least one read must have run while the writer was still working.
  EXPECT_GT(reads, 0);
}

}  // namespace
