// Device tree functions of the interface.
#include <climits>
#include <cstdlib>
#include <map>
#include <deque>

#include "sdk/interface/holder.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/interface/tree_holder.h"

namespace {

// The manager a tree handle's holder holds, retained for the call (a
// tree_release on another thread meanwhile cannot free it); empty for an
// empty holder.
retained<device_manager_r> manager_of(void* tree) {
  return holder_retain<device_manager_r>(tree);
}

device_t* as_node(void* node) { return static_cast<device_t*>(node); }

// The node's topmost ancestor (the node itself without a parent).
device_t* top_of(device_t* node) {
  while (device_t* up = device_r(node).get_parent()) node = up;
  return node;
}

// The node's record, null when it has none.
const node_info* info_of(device_t* node) {
  void* out = nullptr;
  int size = 0;
  device_r(node).get_device_config(DEVICE_COMMAND_NODE, &out, &size);
  return static_cast<const node_info*>(out);
}

// A device's detail record; null for any other node or a device without one.
const device_detail_record* device_detail_of(device_t* node) {
  const node_info* info = info_of(node);
  if (!info || !is_device_type(info->node_type)) return nullptr;
  return static_cast<const device_detail_record*>(info->detail);
}

// Reads a text of a device's detail record into *out: 0, or
// SDK_ERR_ARGUMENT for a node that is no device with a detail record.
template <class Field>
int device_text(void* node, char** out, Field field) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  *out = nullptr;
  held_trees_lock_t lock;
  const device_detail_record* d = device_detail_of(as_node(node));
  if (!d) return SDK_ERR_ARGUMENT;
  *out = field(*d);
  return SDK_OK;
}

}  // namespace

int tree_get_root(void* tree, void** out_node) {
  if (!tree || !out_node) return SDK_ERR_ARGUMENT;
  *out_node = nullptr;
  retained<device_manager_r> m = manager_of(tree);
  if (m.empty()) return SDK_ERR_EMPTY_HANDLE;
  tree_lock_t lock(*m);
  *out_node = (*m).get_root();
  return SDK_OK;
}

int tree_find_device_by_sn(void* tree, const char* sn, void** out_node) {
  if (!tree || !sn || !out_node) return SDK_ERR_ARGUMENT;
  *out_node = nullptr;
  retained<device_manager_r> m = manager_of(tree);
  if (m.empty()) return SDK_ERR_EMPTY_HANDLE;
  tree_lock_t lock(*m);
  *out_node = (*m).find_device_by_sn(sn);
  return SDK_OK;
}

int tree_release(void* tree) {
  if (!tree) return SDK_ERR_ARGUMENT;
  return tree_holder_release(tree) ? SDK_OK : SDK_ERR_EMPTY_HANDLE;
}

namespace {

// A sort's result when the handle moved on meanwhile (try again).
constexpr int k_moved_meanwhile = INT_MIN;

// Sorts a copy of `from` (whose lock is held) that the handle then holds
// alone: the other handles of `from` read its lists. A copy the handle did
// not take goes to *unused, for the caller to release once it holds no
// lock (its end takes its own lock).
int sort_own_copy(void* tree, device_manager_r from, device_t* node, _SORT_MODE mode,
                  device_manager_r* unused) {
  std::map<const device_t*, device_t*> counterparts;
  bool sorted = false;
  device_manager_r own = device_tree_sorted_copy(from, node, mode, &counterparts, &sorted);
  if (own.empty()) return SDK_ERR_SORT;
  if (!tree_holder_move_to_copy(tree, from, own, std::move(counterparts))) {
    *unused = own;
    return k_moved_meanwhile;
  }
  return sorted ? SDK_OK : SDK_ERR_SORT;
}

// One try of tree_sort on the state the handle holds now.
int sort_once(void* tree, void* node, _SORT_MODE mode, device_manager_r* unused) {
  retained<device_manager_r> m = manager_of(tree);
  if (m.empty()) return SDK_ERR_EMPTY_HANDLE;
  // A node of another state is reordered under no lock its readers take:
  // it is refused. Its parents are walked under the locks of every held
  // state, this one among them.
  held_trees_lock_t held;
  tree_lock_t lock(*m);
  if (!tree_holder_holds(tree, *m)) return k_moved_meanwhile;
  device_t* target = as_node(node);
  if (node && top_of(target) != (*m).get_root()) {
    // A node of the state the handle read before it moved to its own
    // copy: the copy of it is sorted.
    target = tree_holder_counterpart(tree, target);
    if (!target) return SDK_ERR_ARGUMENT;
  }
  switch (device_tree_sort_place(*m)) {
    case sort_place_t::in_place:
      return (*m).sort(target, mode) ? SDK_OK : SDK_ERR_SORT;
    case sort_place_t::own_copy:
      return sort_own_copy(tree, *m, target, mode, unused);
    case sort_place_t::refused:
      break;
  }
  return SDK_ERR_SORT;
}

}  // namespace

int tree_sort(void* tree, void* node, int sort_mode) {
  if (!tree) return SDK_ERR_ARGUMENT;
  // A handle moves to its own copy at most once, so a second try finds it
  // settled.
  for (int attempt = 0; attempt < 3; ++attempt) {
    device_manager_r unused;
    const int rc = sort_once(tree, node, static_cast<_SORT_MODE>(sort_mode), &unused);
    if (!unused.empty()) unused.release();
    if (rc != k_moved_meanwhile) return rc;
  }
  return SDK_ERR_SORT;
}

int tree_get_all_device_count(void* tree, int* out) {
  if (!tree || !out) return SDK_ERR_ARGUMENT;
  *out = 0;
  retained<device_manager_r> m = manager_of(tree);
  if (m.empty()) return SDK_ERR_EMPTY_HANDLE;
  tree_lock_t lock(*m);
  *out = (*m).get_all_device_count();
  return SDK_OK;
}

int tree_get_all_device_at(void* tree, int index, void** out_node) {
  if (!tree || index < 0 || !out_node) return SDK_ERR_ARGUMENT;
  *out_node = nullptr;
  retained<device_manager_r> m = manager_of(tree);
  if (m.empty()) return SDK_ERR_EMPTY_HANDLE;
  tree_lock_t lock(*m);
  *out_node = (*m).get_all_device_at(static_cast<unsigned>(index));
  return SDK_OK;
}

int node_get_children_count(void* node, int* out) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  held_trees_lock_t lock;
  *out = device_r(as_node(node)).get_children_count();
  return SDK_OK;
}

int node_get_child_at(void* node, int index, void** out_child) {
  if (!node || index < 0 || !out_child) return SDK_ERR_ARGUMENT;
  *out_child = nullptr;
  held_trees_lock_t lock;
  *out_child = device_r(as_node(node)).get_child_at(static_cast<unsigned>(index));
  return SDK_OK;
}

int node_get_type(void* node, int* out) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  *out = 0;
  held_trees_lock_t lock;
  const node_info* info = info_of(as_node(node));
  if (!info) return SDK_ERR_ARGUMENT;
  *out = info->node_type;
  return SDK_OK;
}

int node_get_id(void* node, int* out) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  *out = -1;
  held_trees_lock_t lock;
  const node_info* info = info_of(as_node(node));
  if (!info) return SDK_ERR_ARGUMENT;
  *out = info->id;
  return SDK_OK;
}

int node_get_detail_first(void* node, void** out) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  *out = nullptr;
  held_trees_lock_t lock;
  const node_info* info = info_of(as_node(node));
  if (!info) return SDK_ERR_ARGUMENT;
  if (!info->detail) return SDK_OK;
  // The record's first text: a channel's record begins with its number,
  // so its text is the name behind it.
  switch (info->node_type) {
    case NODE_TYPE_DEVICE:
    case NODE_TYPE_DEVICE_CHANNELS:
      *out = static_cast<const device_detail_record*>(info->detail)->GuId;
      break;
    case NODE_TYPE_GROUP:
      *out = static_cast<const group_detail_record*>(info->detail)->Name;
      break;
    case NODE_TYPE_CHANNEL:
      *out = static_cast<const channel_detail_record*>(info->detail)->Name;
      break;
    default:
      break;
  }
  return SDK_OK;
}

int node_get_channel_detail(void* node, void** out) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  *out = nullptr;
  held_trees_lock_t lock;
  const node_info* info = info_of(as_node(node));
  if (!info || info->node_type != NODE_TYPE_CHANNEL) return SDK_ERR_ARGUMENT;
  *out = info->detail;
  return SDK_OK;
}

int node_get_sn(void* node, char** out) {
  return device_text(node, out, [](const device_detail_record& d) { return d.SN; });
}

int node_get_address(void* node, char** out) {
  return device_text(node, out, [](const device_detail_record& d) { return d.URI; });
}

int node_get_power_value(void* node, uint64_t* out) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  *out = static_cast<uint64_t>(-1);
  held_trees_lock_t lock;
  const device_detail_record* d = device_detail_of(as_node(node));
  if (!d || !d->PowerValue) return SDK_ERR_ARGUMENT;
  // strtoll rather than atoll: an out-of-range text clamps instead of
  // being undefined.
  *out = static_cast<uint64_t>(std::strtoll(d->PowerValue, nullptr, 10));
  return SDK_OK;
}

int node_get_name(void* node, char** out) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  *out = nullptr;
  held_trees_lock_t lock;
  const node_info* info = info_of(as_node(node));
  if (!info || !info->detail) return SDK_ERR_ARGUMENT;
  switch (info->node_type) {
    case NODE_TYPE_DEVICE:
    case NODE_TYPE_DEVICE_CHANNELS:
      *out = static_cast<const device_detail_record*>(info->detail)->Name;
      return SDK_OK;
    case NODE_TYPE_GROUP:
      *out = static_cast<const group_detail_record*>(info->detail)->Name;
      return SDK_OK;
    case NODE_TYPE_CHANNEL:
      *out = static_cast<const channel_detail_record*>(info->detail)->Name;
      return SDK_OK;
    default:
      return SDK_ERR_ARGUMENT;
  }
}

int node_is_online(void* node, bool* out) {
  if (!node || !out) return SDK_ERR_ARGUMENT;
  held_trees_lock_t lock;
  *out = device_r(as_node(node)).is_online();
  return SDK_OK;
}

int node_group_statistics(void* node, int* online, int* total) {
  if (!online || !total) return SDK_ERR_ARGUMENT;
  *online = 0;
  *total = 0;
  if (!node) return SDK_OK;
  held_trees_lock_t lock;
  // Breadth first over groups and recorders; the queue grows as far as the
  // tree needs.
  std::deque<device_t*> queue{as_node(node)};
  while (!queue.empty()) {
    device_r parent(queue.front());
    queue.pop_front();
    const int n = parent.get_children_count();
    for (int i = 0; i < n; ++i) {
      device_t* child = parent.get_child_at(static_cast<unsigned>(i));
      if (!child) continue;
      const node_info* info = info_of(child);
      if (!info) continue;
      switch (info->node_type) {
        case NODE_TYPE_DEVICE:
        case NODE_TYPE_CHANNEL:
          ++*total;
          if (device_r(child).is_online()) ++*online;
          break;
        case NODE_TYPE_GROUP:
        case NODE_TYPE_DEVICE_CHANNELS:
          queue.push_back(child);
          break;
        default:
          break;
      }
    }
  }
  return SDK_OK;
}
