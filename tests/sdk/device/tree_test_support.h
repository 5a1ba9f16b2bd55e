// Building small device trees and checking their counters.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/device/device.h"
#include "sdk/device/device_manager.h"

namespace treetest {

inline char* text(const char* s) { return const_cast<char*>(s); }

// Sets a node's record through the component's function table.
inline void set_device(device_t* n, int id, const char* name, const char* sn = "SN",
                       int type = NODE_TYPE_DEVICE) {
  device_detail_record d{};
  d.Name = text(name);
  d.SN = text(sn);
  node_info rec{id, type, &d, nullptr};
  device_r(n).set_device_config(DEVICE_COMMAND_NODE, &rec, sizeof(rec));
}
inline void set_group(device_t* n, int id, const char* name) {
  group_detail_record g{text(name), nullptr};
  node_info rec{id, NODE_TYPE_GROUP, &g, nullptr};
  device_r(n).set_device_config(DEVICE_COMMAND_NODE, &rec, sizeof(rec));
}
inline void set_channel(device_t* n, int device_id, int number, const char* name) {
  channel_detail_record c{number, text(name)};
  node_info rec{device_id, NODE_TYPE_CHANNEL, &c, nullptr};
  device_r(n).set_device_config(DEVICE_COMMAND_NODE, &rec, sizeof(rec));
}

inline const node_info* record_of(device_t* n) {
  void* out = nullptr;
  int size = 0;
  device_r(n).get_device_config(DEVICE_COMMAND_NODE, &out, &size);
  return static_cast<const node_info*>(out);
}

// A fresh node owned by the caller (one reference).
inline device_t* new_node() {
  device_r n;
  EXPECT_TRUE(n.create());
  return n.get();
}

// A manager and helpers that place nodes the way the list replies do.
struct tree_builder {
  device_manager_r m;
  tree_builder() { EXPECT_TRUE(m.create()); }
  ~tree_builder() { m.release(); }
  tree_builder(const tree_builder&) = delete;
  tree_builder& operator=(const tree_builder&) = delete;

  device_t* root() { return m.get_root(); }
  device_t* group(int id, device_t* parent, const char* name) {
    device_t* g = m.get_node(id, NODE_TYPE_GROUP);
    set_group(g, id, name);
    device_r(parent).append_child(g);
    return g;
  }
  device_t* device(int id, device_t* parent, const char* name, const char* sn = "SN",
                   bool online = true, int type = NODE_TYPE_DEVICE) {
    device_t* d = m.get_node(id, NODE_TYPE_DEVICE);
    set_device(d, id, name, sn, type);
    device_r(d).set_online(online);
    device_r(parent).append_child(d);
    m.update_sn(d, sn);
    return d;
  }
  device_t* channel(device_t* dev, int number, const char* name) {
    device_t* c = device_r(dev).get_channel(static_cast<unsigned>(number));
    set_channel(c, record_of(dev)->id, number, name);
    return c;
  }
};

// The root's children: offline device b, group Z, online devices c and a,
// group A; sorted they read A, Z, a, c, b.
inline void add_mixed_children(tree_builder& t) {
  t.device(1, t.root(), "b", "S1", false);
  t.group(5, t.root(), "Z");
  t.device(2, t.root(), "c", "S2", true);
  t.device(3, t.root(), "a", "S3", true);
  t.group(6, t.root(), "A");
}

// Recounts both counters of every node below (and of) n from the child
// lists and flags, and checks every child names n as its parent. Returns
// the valid devices among n's descendants.
inline int check_counters(device_t* n) {
  int valid_children = 0;
  int devices = 0;
  for (device_t* c : n->children()) {
    EXPECT_EQ(c->get_parent(), n);
    if (c->is_valid()) ++valid_children;
    if (c->is_valid() && c->is_device()) ++devices;
    devices += check_counters(c);
  }
  EXPECT_EQ(n->get_children_count(), valid_children) << "node " << n->id();
  EXPECT_EQ(n->device_count(), devices) << "node " << n->id();
  return devices;
}

// The names of the children in list order ("-" for a node without one).
inline std::vector<std::string> child_names(device_t* n) {
  std::vector<std::string> out;
  for (device_t* c : n->children()) out.push_back(c->name() ? c->name() : "-");
  return out;
}
// The names of the valid children, as the application sees them.
inline std::vector<std::string> visible_names(device_t* n) {
  std::vector<std::string> out;
  device_r r(n);
  for (int i = 0; i < r.get_children_count(); ++i) {
    device_t* c = r.get_child_at(static_cast<unsigned>(i));
    out.push_back(c->name() ? c->name() : "-");
  }
  return out;
}

}  // namespace treetest
