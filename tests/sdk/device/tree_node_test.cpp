// Tree nodes through the device component's function table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "tests/sdk/device/tree_test_support.h"

namespace {

using namespace treetest;

// Nodes made by a test and released at its end (children first).
class Nodes : public ::testing::Test {
 protected:
  // Each node made here starts with one reference, held by the fixture in owned_ until it is
  // disowned or the test ends.
  device_t* make() {
    device_t* n = new_node();
    owned_.push_back(n);
    return n;
  }
  // The test gives up its reference (a list took it over or it was released).
  void disown(device_t* n) { owned_.erase(std::find(owned_.begin(), owned_.end(), n)); }
  // A group or device node, appended to `parent` when one is given.
  device_t* group(int id, const char* name, device_t* parent = nullptr) {
    // make registers the node in owned_ first; attach relies on this when it disowns the node
    // after appending it.
    device_t* n = make();
    set_group(n, id, name);
    attach(n, parent);
    return n;
  }
  device_t* device(int id, const char* name, device_t* parent = nullptr,
                   int type = NODE_TYPE_DEVICE) {
    // The serial is always "SN"; the type defaults to NODE_TYPE_DEVICE.
    device_t* n = make();
    set_device(n, id, name, "SN", type);
    attach(n, parent);
    return n;
  }
  // With no parent the test keeps its reference. With a parent, the list takes that reference, so
  // the node leaves owned_ and only its parent's release_tree reaches it.
  void attach(device_t* n, device_t* parent) {
    if (!parent) return;
    device_r(parent).append_child(n);
    disown(n);
  }
  // Only roots stay in owned_: every appended node was disowned. Each tree is therefore released
  // once, from its top.
  void TearDown() override {
    for (device_t* n : owned_) release_tree(n);
  }
  // A copy of the child list is iterated because delete_child_from_list changes the list. That
  // call hands the list's reference to the caller instead of releasing it, so the recursion then
  // drops it.
  static void release_tree(device_t* n) {
    for (device_t* c : std::vector<device_t*>(n->children())) {
      n->delete_child_from_list(c);
      release_tree(c);
    }
    // The count must reach zero. A node still referenced elsewhere at teardown fails the test.
    EXPECT_EQ(n->release(), 0);
  }

  // Nodes whose reference the test still holds. disown erases one entry, so a node must appear at
  // most once.
  std::vector<device_t*> owned_;
};

TEST_F(Nodes, NewNodeIsValidOfflineEmptyAndUnset) {
  device_r n(make());
  EXPECT_TRUE(n.is_valid());
  EXPECT_FALSE(n.is_online());
  EXPECT_EQ(n.get_children_count(), 0);
  EXPECT_EQ(n.get_parent(), nullptr);
  // Even an unset node yields a record through DEVICE_COMMAND_NODE, with id 0, type 0 and no
  // detail.
  const node_info* rec = record_of(n.get());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->id, 0);
  EXPECT_EQ(rec->node_type, 0);
  EXPECT_EQ(rec->detail, nullptr);
}

TEST_F(Nodes, ConfigReadsRecordAndRelayByCommand) {
  device_r n(make());
  device_relay_record relay{text("10.0.0.1"), 7000, text("10.0.0.2"), 7001, text("relay"), 9000};
  node_info in{5, NODE_TYPE_DEVICE, nullptr, &relay};
  // Both commands are sent: the relay pointer in the same record is checked only after the RELAY
  // set.
  n.set_device_config(DEVICE_COMMAND_NODE, &in, 0);
  n.set_device_config(DEVICE_COMMAND_NODE_RELAY, &in, 0);

  void* out = nullptr;
  int size = -1;
  n.get_device_config(DEVICE_COMMAND_NODE_RELAY, &out, &size);
  auto* rec = static_cast<node_info*>(out);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(size, int(sizeof(node_info)));
  ASSERT_NE(rec->relay, nullptr);
  EXPECT_NE(rec->relay, &relay);  // the node keeps copies
  EXPECT_STREQ(rec->relay->NATServerIP1, "10.0.0.1");
  EXPECT_STREQ(rec->relay->RelayServerIP, "relay");
  int32_t port = 0;
  // The relay record is packed, so the port is copied out byte-wise instead of read through a
  // possibly unaligned reference.
  std::memcpy(&port, &rec->relay->NATServerPort2, sizeof port);
  EXPECT_EQ(port, 7001);

  // Reading with NODE gives a record whose relay is null, even though the node holds one.
  n.get_device_config(DEVICE_COMMAND_NODE, &out, &size);
  EXPECT_EQ(static_cast<node_info*>(out)->relay, nullptr);

  // A command value the node does not answer sets out to null and size to 0.
  n.get_device_config(static_cast<_DEVICE_COMMAND>(3), &out, &size);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0);
  // With a null out pointer the call writes nothing, so the sentinel 77 survives.
  int untouched = 77;
  n.get_device_config(DEVICE_COMMAND_NODE, nullptr, &untouched);
  EXPECT_EQ(untouched, 77);
}

TEST_F(Nodes, IdZeroKeepsADevicesIdButSetsAGroups) {
  device_t* dev = device(42, "d");
  // A device given id 0 keeps 42, while the group below takes the 0.
  set_device(dev, 0, "d");
  EXPECT_EQ(record_of(dev)->id, 42);

  device_t* grp = group(42, "g");
  set_group(grp, 0, "g");
  EXPECT_EQ(record_of(grp)->id, 0);
}

TEST_F(Nodes, DeviceRecordIsCopiedAndANullNameReplacesTheOld) {
  device_t* dev = make();
  std::string name = "front door";
  device_detail_record d{};
  d.Name = name.data();
  d.SN = text("AB12");
  d.MediaType = 3;
  d.Upgrade = 9;
  node_info rec{8, NODE_TYPE_DEVICE_CHANNELS, &d, nullptr};
  device_r(dev).set_device_config(DEVICE_COMMAND_NODE, &rec, sizeof rec);
  // The caller's buffer is overwritten after the set. The expectations below show the node copied
  // the name instead of keeping the pointer.
  name.assign("changed by the caller");

  auto* detail = static_cast<device_detail_record*>(record_of(dev)->detail);
  EXPECT_STREQ(detail->Name, "front door");
  EXPECT_STREQ(detail->SN, "AB12");
  int32_t media = 0, upgrade = 0;
  std::memcpy(&media, &detail->MediaType, sizeof media);
  std::memcpy(&upgrade, &detail->Upgrade, sizeof upgrade);
  EXPECT_EQ(media, 3);
  EXPECT_EQ(upgrade, 9);
  EXPECT_EQ(record_of(dev)->node_type, NODE_TYPE_DEVICE_CHANNELS);

  device_detail_record empty{};
  node_info again{8, NODE_TYPE_DEVICE, &empty, nullptr};
  // A second record with null texts clears the stored Name and SN. `detail` still points at the
  // same object, so the record is reused in place.
  device_r(dev).set_device_config(DEVICE_COMMAND_NODE, &again, sizeof again);
  EXPECT_EQ(static_cast<char*>(detail->Name), nullptr);  // packed: read by value
  EXPECT_EQ(static_cast<char*>(detail->SN), nullptr);
  EXPECT_EQ(record_of(dev)->node_type, NODE_TYPE_DEVICE);  // 2 -> 1 is allowed
}

// A node given back its own records (as read with get_device_config)
// keeps every text: each is copied before the old one is freed.
TEST_F(Nodes, OwnRecordsGivenBackKeepTheirTexts) {
  device_t* dev = make();
  device_detail_record d{};
  d.GuId = text("g-1");
  d.Name = text("Door");
  d.SN = text("SN1");
  d.Description = text("at the door");
  device_relay_record relay{text("10.0.0.1"), 7000, nullptr, 0, text("relay"), 9000};
  node_info in{5, NODE_TYPE_DEVICE, &d, &relay};
  device_r(dev).set_device_config(DEVICE_COMMAND_NODE, &in, sizeof in);
  device_r(dev).set_device_config(DEVICE_COMMAND_NODE_RELAY, &in, sizeof in);
  device_t* grp = group(9, "Shop");
  device_t* parent = device(3, "NVR", nullptr, NODE_TYPE_DEVICE_CHANNELS);
  // get_channel(0) creates a placeholder slot under the channel-capable device, which set_channel
  // then fills.
  device_t* ch = device_r(parent).get_channel(0);
  set_channel(ch, 3, 0, "Till");

  for (device_t* n : {dev, grp, ch}) {
    void* own = nullptr;
    int size = 0;
    // The record read with RELAY carries the node's own detail and relay pointers. Passing them
    // straight back makes source and destination texts the same allocations.
    device_r(n).get_device_config(DEVICE_COMMAND_NODE_RELAY, &own, &size);
    ASSERT_NE(own, nullptr);
    device_r(n).set_device_config(DEVICE_COMMAND_NODE, own, size);
    device_r(n).set_device_config(DEVICE_COMMAND_NODE_RELAY, own, size);
  }
  const auto* dd = static_cast<const device_detail_record*>(record_of(dev)->detail);
  EXPECT_STREQ(dd->GuId, "g-1");
  EXPECT_STREQ(dd->Name, "Door");
  EXPECT_STREQ(dd->SN, "SN1");
  EXPECT_STREQ(dd->Description, "at the door");
  void* out = nullptr;
  int size = 0;
  device_r(dev).get_device_config(DEVICE_COMMAND_NODE_RELAY, &out, &size);
  const device_relay_record* r = static_cast<node_info*>(out)->relay;
  EXPECT_STREQ(r->NATServerIP1, "10.0.0.1");
  EXPECT_STREQ(r->RelayServerIP, "relay");
  // NATServerIP2 was null in the input and stays null after the round trip.
  EXPECT_EQ(static_cast<char*>(r->NATServerIP2), nullptr);
  EXPECT_STREQ(static_cast<const group_detail_record*>(record_of(grp)->detail)->Name, "Shop");
  EXPECT_STREQ(static_cast<const channel_detail_record*>(record_of(ch)->detail)->Name, "Till");
}

// A node keeps its kind, and ids below 0 never reach it.
TEST_F(Nodes, RefusedRecordsChangeNothing) {
  struct change {
    int id;
    int type;
  };
  const struct {
    const char* what;
    int first_type;
    change then;
  } cases[] = {
      {"device to group", NODE_TYPE_DEVICE, {7, NODE_TYPE_GROUP}},
      {"device to channel", NODE_TYPE_DEVICE_CHANNELS, {7, NODE_TYPE_CHANNEL}},
      {"group to device", NODE_TYPE_GROUP, {7, NODE_TYPE_DEVICE}},
      {"channel to group", NODE_TYPE_CHANNEL, {7, NODE_TYPE_GROUP}},
      {"negative id", NODE_TYPE_DEVICE, {-3, NODE_TYPE_DEVICE}},
      {"negative group id", NODE_TYPE_GROUP, {-3, NODE_TYPE_GROUP}},
      {"unknown type", NODE_TYPE_DEVICE, {7, 5}},
  };
  // Each case first gives a fresh node id 5 and a type with no detail. The non-null detail
  // afterwards shows the node built its own empty record for that type.
  for (const auto& c : cases) {
    device_t* n = make();
    node_info first{5, c.first_type, nullptr, nullptr};
    device_r(n).set_device_config(DEVICE_COMMAND_NODE, &first, 0);
    void* detail = record_of(n)->detail;
    ASSERT_NE(detail, nullptr) << c.what;
    group_detail_record g{text("name"), nullptr};  // read only as a group record
    node_info then{c.then.id, c.then.type, &g, nullptr};
    // Moving between NODE_TYPE_DEVICE and NODE_TYPE_DEVICE_CHANNELS is allowed elsewhere, so the
    // refused changes here cross between device, group and channel, or use a bad id or type. This
    // set must leave id, type and the detail pointer untouched.
    device_r(n).set_device_config(DEVICE_COMMAND_NODE, &then, 0);
    EXPECT_EQ(record_of(n)->id, 5) << c.what;
    EXPECT_EQ(record_of(n)->node_type, c.first_type) << c.what;
    EXPECT_EQ(record_of(n)->detail, detail) << c.what;
  }
}

TEST_F(Nodes, ChannelPlaceholdersUpToTheIndex) {
  device_t* dev = device(3, "nvr", nullptr, NODE_TYPE_DEVICE_CHANNELS);
  device_r d(dev);
  // Index 3 on an empty device fills indexes 0 to 3. Four placeholders appear, counted as valid,
  // and the requested one is last.
  device_t* fourth = d.get_channel(3);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(d.get_children_count(), 4);
  EXPECT_EQ(dev->children().back(), fourth);
  EXPECT_EQ(record_of(fourth)->node_type, 0);
  EXPECT_EQ(device_r(fourth).get_parent(), dev);
  EXPECT_EQ(d.get_channel(1), dev->children()[1]);  // existing entries are reused
  EXPECT_EQ(d.get_children_count(), 4);
  // max_channel_index itself is refused with null and adds no slot.
  EXPECT_EQ(d.get_channel(device_r::max_channel_index), nullptr);
  EXPECT_EQ(d.get_children_count(), 4);

  device_t* grp = group(1, "g");
  // A group answers get_channel with null and gains no placeholders.
  EXPECT_EQ(device_r(grp).get_channel(0), nullptr);
  EXPECT_EQ(device_r(grp).get_children_count(), 0);
  check_counters(dev);
}

TEST_F(Nodes, AppendingCountsValidDevicesUpTheAncestry) {
  device_t* root = group(0, "root");
  device_t* g = group(1, "g", root);
  device(2, "cam", g);
  EXPECT_EQ(g->device_count(), 1);
  EXPECT_EQ(root->device_count(), 1);
  EXPECT_EQ(device_r(g).get_children_count(), 1);

  // A node made invalid before it is appended adds to neither the visible child count nor any
  // device count up the chain.
  device_t* hidden = device(3, "off");
  device_r(hidden).set_valid(false);
  attach(hidden, g);
  EXPECT_EQ(g->device_count(), 1);
  EXPECT_EQ(root->device_count(), 1);
  EXPECT_EQ(device_r(g).get_children_count(), 1);
  check_counters(root);
}

TEST_F(Nodes, ANodeIsListedOnceAndNeverUnderItself) {
  device_t* a = group(1, "a");
  device_t* b = group(2, "b", a);
  device_t* c = device(3, "c", b);

  device_r(a).append_child(c);  // already has a parent
  device_r(b).append_child(c);
  device_r(b).append_child(a);  // would be a cycle
  device_r(a).append_child(a);
  device_r(a).append_child(nullptr);
  // None of the five refused appends above changed a list or a parent link.
  EXPECT_EQ(a->children(), std::vector<device_t*>{b});
  EXPECT_EQ(b->children(), std::vector<device_t*>{c});
  EXPECT_EQ(device_r(a).get_parent(), nullptr);
  check_counters(a);

  // Taken off its list, a node may be appended elsewhere.
  EXPECT_TRUE(device_r(b).delete_child_from_list(c));
  EXPECT_EQ(device_r(c).get_parent(), nullptr);
  EXPECT_EQ(b->device_count(), 0);
  // Once off b's list, c has no parent, so this append is accepted and a counts one device.
  device_r(a).append_child(c);
  EXPECT_EQ(device_r(c).get_parent(), a);
  EXPECT_EQ(a->device_count(), 1);
  check_counters(a);
}

TEST_F(Nodes, DeletingANodeNotListedChangesNothing) {
  device_t* g = group(1, "g");
  device_t* listed = device(2, "in", g);
  device_t* stranger = device(3, "out");

  EXPECT_FALSE(device_r(g).delete_child_from_list(stranger));
  EXPECT_FALSE(device_r(g).delete_child_from_list(nullptr));
  device_r(g).remove_child(stranger);  // releases nothing
  // stranger still holds only the test's reference.
  EXPECT_EQ(stranger->ref_count(), 1);
  EXPECT_EQ(g->children().size(), 1u);
  EXPECT_EQ(g->device_count(), 1);

  // The extra reference keeps listed alive after remove_child drops the list's one. listed was
  // disowned by attach, so this final release is the last.
  listed->retain();
  device_r(g).remove_child(listed);  // one release, the list's
  EXPECT_EQ(listed->ref_count(), 1);
  EXPECT_EQ(g->children().size(), 0u);
  EXPECT_EQ(g->device_count(), 0);
  EXPECT_EQ(listed->release(), 0);
}

TEST_F(Nodes, ChildAtSeesValidChildrenOnly) {
  device_t* g = group(1, "g");
  device_t* kids[3];
  for (int i = 0; i < 3; ++i) kids[i] = device(10 + i, "d", g);
  device_r(kids[1]).set_valid(false);
  device_r r(g);
  // Only the two valid children are counted and indexed: index 1 skips the invalid kids[1] and
  // returns kids[2], and index 2 is past the end.
  EXPECT_EQ(r.get_children_count(), 2);
  EXPECT_EQ(r.get_child_at(0), kids[0]);
  EXPECT_EQ(r.get_child_at(1), kids[2]);
  EXPECT_EQ(r.get_child_at(2), nullptr);
}

TEST_F(Nodes, ValidWalksUpThroughInvalidAncestors) {
  device_t* root = group(0, "root");
  device_t* p = group(1, "P", root);
  device_t* g = group(2, "G", p);
  device_t* d = device(3, "D", g);
  // Invalidating d, g and p hides the whole branch from root.
  for (device_t* n : {d, g, p}) device_r(n).set_valid(false);
  const int root_children = root->get_children_count();
  EXPECT_EQ(root->device_count(), 0);

  // Making d valid again revalidates g and p as well. Root's visible children rise by one, and
  // each ancestor counts one device.
  device_r(d).set_valid(true);
  EXPECT_TRUE(device_r(g).is_valid());
  EXPECT_TRUE(device_r(p).is_valid());
  EXPECT_EQ(root->get_children_count(), root_children + 1);
  EXPECT_EQ(p->get_children_count(), 1);
  EXPECT_EQ(g->get_children_count(), 1);
  for (device_t* n : {g, p, root}) EXPECT_EQ(n->device_count(), 1);
  check_counters(root);
}

TEST_F(Nodes, ClearingAListReleasesEveryChild) {
  device_t* dev = device(1, "nvr", nullptr, NODE_TYPE_DEVICE_CHANNELS);
  // Index 2 creates three placeholders. The middle one is retained so its release can be watched.
  device_r(dev).get_channel(2);
  device_t* kept = dev->children()[1];
  kept->retain();
  device_r(dev).clear_children_list();
  EXPECT_EQ(device_r(dev).get_children_count(), 0);
  EXPECT_TRUE(dev->children().empty());
  // Clearing dropped the list's reference and the parent link, leaving only the test's reference.
  EXPECT_EQ(kept->ref_count(), 1);
  EXPECT_EQ(device_r(kept).get_parent(), nullptr);
  EXPECT_EQ(kept->release(), 0);
}

// Random appends, deletions, flag changes and clears against a model of the
// lists; after every step the counters must equal a fresh recount.
TEST_F(Nodes, CountersMatchARecountAfterRandomChanges) {
  // A fixed seed replays the same steps on every run, so a failure reported with its step can be
  // reproduced.
  std::mt19937 rng(20240611);
  // Type 0 leaves a node unset, like a placeholder.
  const int types[] = {0, NODE_TYPE_DEVICE, NODE_TYPE_DEVICE_CHANNELS, NODE_TYPE_GROUP,
                       NODE_TYPE_CHANNEL};
  std::vector<device_t*> alive;
  std::map<device_t*, device_t*> parent_of;  // model
  auto pick = [&]() { return alive[rng() % alive.size()]; };
  auto add_node = [&]() {
    device_t* n = make();
    const int t = types[rng() % 5];
    // Groups and devices take their position in alive as id. Channels all use device id 1 and
    // number 0, and type 0 gets no record.
    if (t == NODE_TYPE_GROUP)
      set_group(n, int(alive.size()), "g");
    else if (t == NODE_TYPE_CHANNEL)
      set_channel(n, 1, 0, "c");
    else if (t != 0)
      set_device(n, int(alive.size()), "d", "SN", t);
    alive.push_back(n);
    parent_of[n] = nullptr;
  };
  // Walks the model's parent links up from n. Appending c under p would form a cycle exactly when
  // c is p or one of p's ancestors.
  auto is_ancestor = [&](device_t* a, device_t* n) {
    for (; n; n = parent_of[n])
      if (n == a) return true;
    return false;
  };
  // Used only for leaves released by their parent's list, so no child of a forgotten node stays in
  // the model.
  auto forget = [&](device_t* n) {
    alive.erase(std::find(alive.begin(), alive.end(), n));
    parent_of.erase(n);
  };

  for (int i = 0; i < 12; ++i) add_node();
  for (int step = 0; step < 3000; ++step) {
    switch (rng() % 8) {
      case 0:
        add_node();
        break;
      case 1:
      case 2: {  // append
        device_t* p = pick();
        device_t* c = pick();
        // The model predicts acceptance: c must have no parent and must not be p or above it. A
        // refused append changes neither the model nor ownership.
        const bool accepted = parent_of[c] == nullptr && !is_ancestor(c, p);
        device_r(p).append_child(c);
        if (accepted) {
          parent_of[c] = p;
          disown(c);
        }
        ASSERT_EQ(c->get_parent(), parent_of[c]);
        break;
      }
      case 3: {  // take off a list
        device_t* c = pick();
        device_t* p = parent_of[c];
        // A root has no list to leave.
        if (!p) break;
        ASSERT_TRUE(device_r(p).delete_child_from_list(c));
        parent_of[c] = nullptr;
        // delete_child_from_list gives the list's reference back, so the fixture owns c again.
        owned_.push_back(c);
        break;
      }
      case 4:
      case 5:
        device_r(pick()).set_valid(rng() % 2 == 0);
        break;
      case 6: {  // a device between its two types, a placeholder getting its record
        device_t* n = pick();
        // Only unset nodes and devices get a device record. Groups and channels refuse the change,
        // and the model does not track kinds.
        if (n->node_type() == 0 || n->is_device())
          set_device(n, 1, "d", "SN", rng() % 2 ? NODE_TYPE_DEVICE : NODE_TYPE_DEVICE_CHANNELS);
        break;
      }
      case 7: {  // clear a list of leaves, or remove one leaf
        device_t* p = pick();
        const auto kids = p->children();
        // Only lists of leaves are cleared or trimmed, so each released child can leave the model
        // through forget without stranding deeper nodes in alive.
        if (kids.empty() || std::any_of(kids.begin(), kids.end(),
                                        [](device_t* k) { return !k->children().empty(); }))
          break;
        if (rng() % 2) {
          device_r(p).clear_children_list();
          for (device_t* k : kids) forget(k);
        } else {
          // remove_child releases the list's reference. The leaf is not in owned_, so nothing
          // releases it again.
          device_r(p).remove_child(kids[0]);
          forget(kids[0]);
        }
        break;
      }
    }
    // After each step, the counters are rechecked from every root in the model.
    for (device_t* n : alive)
      if (!parent_of[n]) check_counters(n);
    // Stops at the first failing step and reports which one it was.
    if (HasFailure()) FAIL() << "at step " << step;
  }
}

}  // namespace
