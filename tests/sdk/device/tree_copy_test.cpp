// Copies of a tree: what a copy holds, and that nothing done to the tree it
// was made from, nor a sort of the copy itself, frees or changes what was
// read from it (AddressSanitizer reports any text or node freed early);
// and a shared tree, whose nodes last as long as it does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/device/tree_test_support.h"

namespace {

using namespace treetest;

// "id:type[name]+(children)" depth-first, every child valid or not; "!"
// marks a node that is not valid.
std::string shape(device_t* n) {
  std::string out = std::to_string(n->id()) + ":" + std::to_string(n->node_type());
  if (n->name()) out += std::string("[") + n->name() + "]";
  if (device_r(n).is_online()) out += "+";
  if (!n->is_valid()) out += "!";
  if (!n->children().empty()) {
    out += "(";
    for (device_t* c : n->children()) out += shape(c) + " ";
    out.back() = ')';
  }
  return out;
}

const device_relay_record* relay_of(device_t* n) {
  void* out = nullptr;
  int size = 0;
  device_r(n).get_device_config(DEVICE_COMMAND_NODE_RELAY, &out, &size);
  return static_cast<node_info*>(out)->relay;
}

// root
// +- group 10 Shop: camera 1 Door (relay record), recorder 3 NVR with a
//    placeholder at 0 and channels 1, 2
// +- camera 2 Yard (offline, filtered out)
// and group 20 Loose, known to the manager but under no parent.
struct shop_tree : tree_builder {
  device_t *shop, *door, *yard, *nvr, *till;
  shop_tree() {
    shop = group(10, root(), "Shop");
    door = device(1, shop, "Door", "SN1");
    nvr = device(3, shop, "NVR", "SN3", true, NODE_TYPE_DEVICE_CHANNELS);
    device_r(nvr).get_channel(0);  // a placeholder, as "1:..,2:.." leaves one
    till = channel(nvr, 1, "Till");
    channel(nvr, 2, "Door cam");
    yard = device(2, root(), "Yard", "SN2", false);
    device_r(yard).set_valid(false);
    set_group(m.get_node(20, NODE_TYPE_GROUP), 20, "Loose");
    device_relay_record r{text("10.0.0.1"), 7001, text("10.0.0.2"), 7002, text("relay"), 7003};
    node_info rec{1, NODE_TYPE_DEVICE, nullptr, &r};
    device_r(door).set_device_config(DEVICE_COMMAND_NODE_RELAY, &rec, sizeof rec);
  }
};

TEST(TreeCopy, HoldsEveryNodeRecordFlagAndIndexOfTheTree) {
  shop_tree t;
  device_manager_r copy = device_tree_copy(t.m);
  ASSERT_FALSE(copy.empty());
  device_t* root = copy.get_root();
  ASSERT_NE(root, t.root());
  EXPECT_EQ(shape(root), shape(t.root()));
  EXPECT_EQ(shape(root),
            "0:3(10:3[Shop](1:1[Door]+ 3:2[NVR]+(0:0 3:4[Till] 3:4[Door cam])) 2:1[Yard]!)");
  check_counters(root);
  EXPECT_EQ(copy.get_all_device_count(), t.m.get_all_device_count());
  EXPECT_EQ(copy.get_all_device_count(), 2);

  device_t* door = copy.find_device_by_sn("SN1");
  ASSERT_NE(door, nullptr);
  EXPECT_NE(door, t.door);
  EXPECT_EQ(copy.find_device_by_id(1), door);
  EXPECT_EQ(copy.find_device_by_sn("SN2"), root->children()[1]);
  device_t* loose = copy.find_group_by_id(20);
  ASSERT_NE(loose, nullptr);
  EXPECT_NE(loose, t.m.find_group_by_id(20));
  EXPECT_STREQ(loose->name(), "Loose");
  EXPECT_EQ(loose->get_parent(), nullptr);

  const device_relay_record* r = relay_of(door);
  EXPECT_NE(r, relay_of(t.door));
  EXPECT_STREQ(r->NATServerIP1, "10.0.0.1");
  EXPECT_STREQ(r->RelayServerIP, "relay");
  EXPECT_EQ(r->RelayServerPort, 7003);
  EXPECT_EQ(copy.release(), 0);
}

TEST(TreeCopy, OfNothingIsNothing) { EXPECT_TRUE(device_tree_copy(device_manager_r()).empty()); }

// What was read from a copy stays as it was while the tree it came from is
// refreshed: renamed, channels rebuilt, devices and groups removed, and at
// last released.
TEST(TreeCopy, ChangesOfTheTreeNeverReachTheCopy) {
  auto t = std::make_unique<shop_tree>();
  device_manager_r copy = device_tree_copy(t->m);
  ASSERT_FALSE(copy.empty());
  const std::string before = shape(copy.get_root());
  device_t* door = copy.find_device_by_id(1);
  device_t* nvr = copy.find_device_by_id(3);
  device_t* till = nvr->children()[1];
  const char* door_name = door->name();
  const char* till_name = till->name();
  const char* relay_host = relay_of(door)->RelayServerIP;

  for (int round = 0; round < 5; ++round) {
    tree_lock_t lock(t->m);
    set_device(t->door, 1, ("Door " + std::to_string(round)).c_str(), "SN1");
    device_r(t->nvr).clear_children_list();
    t->channel(t->nvr, 0, "New");
    t->device(100 + round, t->root(), "Added", ("SN-A" + std::to_string(round)).c_str());
  }
  t->m.delete_node(10);
  t->m.clear_invalid_device(nullptr, 0);
  EXPECT_EQ(shape(t->root()), "0:3");
  t.reset();

  EXPECT_EQ(shape(copy.get_root()), before);
  EXPECT_STREQ(door_name, "Door");
  EXPECT_EQ(door->name(), door_name);
  EXPECT_STREQ(till_name, "Till");
  EXPECT_STREQ(relay_host, "relay");
  EXPECT_EQ(copy.find_device_by_sn("SN1"), door);
  EXPECT_EQ(copy.release(), 0);
}

// Sorting a copy takes the placeholder out of the recorder's list; the
// placeholder stays readable until the copy goes.
TEST(TreeCopy, ANodeASortTakesOutLastsAsLongAsTheCopy) {
  shop_tree t;
  device_manager_r copy = device_tree_copy(t.m);
  ASSERT_FALSE(copy.empty());
  device_t* nvr = copy.find_device_by_id(3);
  device_t* placeholder = nvr->children()[0];
  ASSERT_EQ(placeholder->node_type(), NODE_TYPE_NONE);
  ASSERT_TRUE(copy.sort(nullptr, SORT_MODE_DEFAULT));
  EXPECT_EQ(shape(nvr), "3:2[NVR]+(3:4[Door cam] 3:4[Till])");
  check_counters(copy.get_root());
  EXPECT_EQ(placeholder->node_type(), NODE_TYPE_NONE);
  EXPECT_EQ(device_r(placeholder).get_parent(), nullptr);
  EXPECT_EQ(record_of(placeholder)->detail, nullptr);
  // The tree the copy came from keeps its own order and placeholder.
  EXPECT_EQ(t.nvr->children().size(), 3u);
  EXPECT_EQ(copy.release(), 0);
}

// A shared tree: readers hold pointers to its nodes.

// What a shared copy holds is kept whatever the copy held before and
// whenever it was made: the channels a refresh rebuilt after the copy was
// made (a placeholder for the gap among them) and a device it added. The
// tree's own operations then take them all out, and every one stays
// readable until the tree goes. Kept twice, nothing is kept twice (the
// leak check sees a reference too many).
TEST(TreeShare, EveryNodeTheStateHeldAtItsShareLastsAsLongAsTheState) {
  shop_tree t;
  device_manager_r copy = device_tree_copy(t.m);
  ASSERT_FALSE(copy.empty());
  device_t* nvr = copy.find_device_by_id(3);
  {
    // A refresh of the copy: channels "1:Office,2:Store", camera 40 added.
    tree_lock_t lock(copy);
    device_r(nvr).clear_children_list();
    set_channel(device_r(nvr).get_channel(1), 3, 1, "Office");
    set_channel(device_r(nvr).get_channel(2), 3, 2, "Store");
    device_t* added = copy.get_node(40, NODE_TYPE_DEVICE);
    set_device(added, 40, "Added", "SN40");
    device_r(copy.get_root()).append_child(added);
  }
  device_tree_keep_nodes(copy);
  device_tree_keep_nodes(copy);
  const std::vector<device_t*> channels = nvr->children();
  ASSERT_EQ(channels.size(), 3u);
  device_t* added = copy.find_device_by_id(40);
  ASSERT_NE(added, nullptr);
  const char* office = channels[1]->name();
  const char* added_name = added->name();

  ASSERT_TRUE(copy.sort(nullptr, SORT_MODE_DEFAULT));
  {
    // A change that went into the shared state (no memory for a copy).
    tree_lock_t lock(copy);
    device_r(nvr).clear_children_list();
    copy.clear_invalid_device(nullptr, 0);
  }
  EXPECT_EQ(shape(copy.get_root()), "0:3");
  const int types[] = {NODE_TYPE_NONE, NODE_TYPE_CHANNEL, NODE_TYPE_CHANNEL};
  for (size_t i = 0; i < channels.size(); ++i)
    EXPECT_EQ(record_of(channels[i])->node_type, types[i]);
  EXPECT_STREQ(office, "Office");
  EXPECT_STREQ(channels[2]->name(), "Store");
  EXPECT_STREQ(added_name, "Added");
  EXPECT_EQ(added->serial_number(), std::string("SN40"));
  EXPECT_EQ(copy.release(), 0);
}

// A sort of a shared tree only reorders: every list keeps every node,
// its placeholders (hidden from readers since the share) last, and a
// reader counts as many children before and after.
TEST(TreeShare, ASortOnlyReordersAndReadersNeverMeetAPlaceholder) {
  shop_tree t;
  device_tree_keep_nodes(t.m);
  EXPECT_EQ(visible_names(t.nvr), (std::vector<std::string>{"Till", "Door cam"}));
  const std::vector<std::string> before = visible_names(t.nvr);
  const size_t listed = t.nvr->children().size();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(t.m.sort(round ? t.nvr : nullptr, SORT_MODE_DEFAULT));
    EXPECT_EQ(shape(t.nvr), "3:2[NVR]+(3:4[Door cam] 3:4[Till] 0:0!)");
    EXPECT_EQ(t.nvr->children().size(), listed);
    EXPECT_EQ(visible_names(t.nvr).size(), before.size());
    check_counters(t.root());
  }
  EXPECT_EQ(t.m.get_all_device_count(), 2);
}

// Every list of a tree sorted as a sort of its node would, whatever the
// node's type (a device that lost its channel text keeps its channels);
// afterwards no sort, of the whole tree or of any node, moves a child of
// any list, and the placeholders of a kept tree stay, last.
TEST(TreeShare, AfterEveryListIsSortedNoSortMovesAChild) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "never kept");
    shop_tree t;
    t.device(4, t.root(), "Annex", "SN4");
    // A recorder whose channel text lost its comma: a device with its
    // channels kept, listed against their order.
    device_t* dvr = t.device(5, t.shop, "DVR", "SN5", true, NODE_TYPE_DEVICE_CHANNELS);
    t.channel(dvr, 0, "Side");
    t.channel(dvr, 1, "Rear");
    t.channel(dvr, 2, "Front");
    set_device(dvr, 5, "DVR", "SN5");
    ASSERT_EQ(dvr->node_type(), NODE_TYPE_DEVICE);
    if (kept) device_tree_keep_nodes(t.m);
    device_tree_sort_lists(t.m);
    EXPECT_EQ(child_names(t.root()), (std::vector<std::string>{"Shop", "Annex", "Yard"}));
    EXPECT_EQ(child_names(t.shop), (std::vector<std::string>{"DVR", "Door", "NVR"}));
    EXPECT_EQ(child_names(dvr), (std::vector<std::string>{"Front", "Rear", "Side"}));
    EXPECT_EQ(child_names(t.nvr), kept ? (std::vector<std::string>{"Door cam", "Till", "-"})
                                       : (std::vector<std::string>{"Door cam", "Till"}));
    std::vector<device_t*> nodes{t.root()};
    for (size_t i = 0; i < nodes.size(); ++i)
      for (device_t* c : nodes[i]->children()) nodes.push_back(c);
    std::vector<std::vector<device_t*>> lists;
    for (device_t* n : nodes) lists.push_back(n->children());
    ASSERT_TRUE(t.m.sort(nullptr, SORT_MODE_DEFAULT));
    for (device_t* n : nodes) ASSERT_TRUE(t.m.sort(n, SORT_MODE_DEFAULT));
    for (size_t i = 0; i < nodes.size(); ++i)
      EXPECT_TRUE(nodes[i]->children() == lists[i]) << "list of node " << nodes[i]->id();
    check_counters(t.root());
  }
}

// A filter with no keyword (null or empty), of the whole tree or of the
// recorder's list, after a filtered state: a placeholder stays hidden and
// uncounted once the tree was shared, sorted since or not, and in a copy
// of a shared tree, so readers meet channels only. In a tree never shared
// the placeholder is shown again, as any node.
TEST(TreeShare, AFilterWithoutAKeywordNeverShowsAPlaceholderOfASharedTree) {
  enum class made { alone, shared, copy_of_shared };
  const struct {
    const char* name;
    made how;
    bool sorted;
    bool whole_tree;
    const char* keyword;
    std::vector<std::string> visible;
  } rows[] = {
      {"sorted, tree, null", made::shared, true, true, nullptr, {"Door cam", "Till"}},
      {"sorted, list, null", made::shared, true, false, nullptr, {"Door cam", "Till"}},
      {"sorted, tree, empty", made::shared, true, true, "", {"Door cam", "Till"}},
      {"sorted, list, empty", made::shared, true, false, "", {"Door cam", "Till"}},
      {"unsorted, tree, null", made::shared, false, true, nullptr, {"Till", "Door cam"}},
      {"unsorted, list, null", made::shared, false, false, nullptr, {"Till", "Door cam"}},
      {"unsorted, list, empty", made::shared, false, false, "", {"Till", "Door cam"}},
      {"copy, tree, null", made::copy_of_shared, false, true, nullptr, {"Till", "Door cam"}},
      {"never shared, list, null", made::alone, false, false, nullptr, {"-", "Till", "Door cam"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    shop_tree t;
    if (r.how != made::alone) device_tree_keep_nodes(t.m);
    device_manager_r m = r.how == made::copy_of_shared ? device_tree_copy(t.m) : t.m;
    if (r.how != made::copy_of_shared) m.retain();
    device_t* nvr = m.find_device_by_id(3);
    ASSERT_NE(nvr, nullptr);
    if (r.sorted) {
      ASSERT_TRUE(m.sort(nullptr, SORT_MODE_DEFAULT));
    }
    ASSERT_TRUE(m.filter(nullptr, "Till"));
    ASSERT_TRUE(m.filter(r.whole_tree ? nullptr : nvr, r.keyword));
    EXPECT_EQ(visible_names(nvr), r.visible);
    const int seen = device_r(nvr).get_children_count();
    EXPECT_EQ(seen, static_cast<int>(r.visible.size()));
    for (int i = 0; r.how != made::alone && i < seen; ++i)
      EXPECT_NE(nvr->get_child_at(static_cast<unsigned>(i))->node_type(), NODE_TYPE_NONE) << i;
    check_counters(m.get_root());
    m.release();
  }
}

// A copy taken while another thread keeps changing the tree under its
// lock is always one whole state.
TEST(TreeCopy, ACopyIsOneWholeStateOfATreeChangingMeanwhile) {
  tree_builder t;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; !stop.load(); ++round) {
      tree_lock_t lock(t.m);
      if (round % 2 == 0) {
        for (int id = 1; id <= 20; ++id)
          t.device(id, t.root(), "cam", ("S" + std::to_string(id)).c_str());
      } else {
        t.m.clear_invalid_device(nullptr, 0);
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    device_manager_r copy = device_tree_copy(t.m);
    ASSERT_FALSE(copy.empty());
    const int n = copy.get_all_device_count();
    EXPECT_TRUE(n == 0 || n == 20) << n;
    check_counters(copy.get_root());
    copy.release();
  }
  stop = true;
  writer.join();
}

}  // namespace
