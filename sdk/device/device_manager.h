// Device manager ("uid.impl.device.device_manager"): one account's device
// tree with its root group (id 0), its indexes by group id, device id and
// serial number, and the recursive lock under which the tree is changed.
//
// Every node the manager hands out is borrowed: it stays valid while it is
// in the tree. Indexes never name a node that has left the tree. A copy made
// by device_tree_copy keeps each of its nodes until the copy itself goes,
// and so does a shared tree (device_tree_keep_nodes) with every node it held
// at any of its keeps.
//
// No operation takes the lock by itself: the tree is not safe against
// concurrent change, so every caller whose calls may overlap with another
// thread's changes brackets them with lock() / unlock().
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/device/device.h"
#include "sdk/device/tree_sort.h"
#include "sdk/runtime/ipc.h"

class device_manager_t : public bio_base_t<device_manager_t> {
 public:
  device_manager_t();
  // Takes the lock and releases every node of the tree, the root last.
  ~device_manager_t();

  device_t* get_node(int id, _NODE_TYPE type);
  void update_sn(device_t* node, const char* sn);
  device_t* find_group_by_id(int id);
  device_t* find_device_by_id(int id);
  device_t* find_device_by_sn(const char* sn);
  device_t* get_root() { return root_; }
  void delete_node(int id);
  void clear_invalid_device(int* ids, int n);
  void clear_invalid_group(int* ids, int n);
  bool sort(device_t* node, _SORT_MODE mode);
  bool filter(device_t* node, const char* keyword);
  int get_all_device_count();
  device_t* get_all_device_at(unsigned index);
  void lock();
  void unlock();

  // Fills this new manager (holding only its root) with a copy of `from`,
  // whose lock the caller holds; see device_tree_copy.
  void i_copy_from(const device_manager_t& from,
                   std::map<const device_t*, device_t*>* counterparts = nullptr);
  // Keeps a reference to every node the tree holds now that it does not
  // keep yet, hides its placeholders and makes its sorts only reorder; see
  // device_tree_keep_nodes.
  void i_keep_nodes();
  // Sorts every child list; see device_tree_sort_lists.
  void i_sort_lists();
  // The hand-outs of a shared state; see device_tree_hand_out and the
  // functions after it. The caller holds the lock.
  bool i_hand_out();
  void i_let_go();
  void* i_take_successor();
  void i_retire() { reissued_ = false; }
  // A sort_place_t.
  int i_sort_place();

 private:
  // Takes the node and everything below it out of the tree, leaf-first,
  // and releases each of them except `spare`; drops their index entries.
  void i_remove_subtree(device_t* node, device_t* spare);
  // Removes the nodes the indexes know that hang under no path to the root
  // (a group whose parent was unknown, a device never appended).
  void i_remove_detached();
  void i_forget(device_t* node);
  // The root, then the topmost node of each subtree the indexes know that
  // hangs outside it.
  std::vector<device_t*> i_tops() const;
  // Takes the tree's own reference to the node, once.
  void i_keep(device_t* node);

  device_t* root_ = nullptr;
  std::map<int32_t, device_t*> devices_;
  std::map<int32_t, device_t*> groups_;
  std::map<std::string, device_t*> sn_index_;
  // Where each indexed node was entered, so that its entries go with it
  // whatever its record says by then.
  struct index_keys_t {
    std::map<int32_t, device_t*>* by_id = nullptr;
    int32_t id = 0;
    std::vector<std::string> sns;
  };
  std::map<device_t*, index_keys_t> keys_;
  // The tree's own reference to each node it kept (each marked kept): a
  // copy's nodes as it was made, a shared tree's at each keep. Dropped only
  // when the tree is destroyed, so what a holder read stays readable even
  // after the tree's own operations took the node out.
  std::vector<device_t*> kept_;
  // Shared with readers who hold node pointers: a sort only reorders.
  bool shared_ = false;
  // Handles the session handed out that still read this state.
  int handed_out_ = 0;
  // The session may hand this state out again.
  bool reissued_ = false;
  // The state as the session's lists filled it, copied for the session by
  // a sort that then reordered this one; retained; empty when none.
  void* successor_ = nullptr;
  mutex_r mutex_;
};

// Function table, in slot order.
struct device_manager_vtbl_t {
  bio_vtbl_t hdr;
  device_t* (*get_node)(void* h, int id, _NODE_TYPE type);
  void (*update_sn)(void* h, device_t* node, const char* sn);
  device_t* (*find_group_by_id)(void* h, int id);
  device_t* (*find_device_by_id)(void* h, int id);
  device_t* (*find_device_by_sn)(void* h, const char* sn);
  device_t* (*get_root)(void* h);
  void (*delete_node)(void* h, int id);
  void (*clear_invalid_device)(void* h, int* ids, int n);
  void (*clear_invalid_group)(void* h, int* ids, int n);
  bool (*sort)(void* h, device_t* node, _SORT_MODE mode);
  bool (*filter)(void* h, device_t* node, const char* keyword);
  int (*get_all_device_count)(void* h);
  device_t* (*get_all_device_at)(void* h, unsigned index);
  void (*lock)(void* h);
  void (*unlock)(void* h);
};
static_assert(bio_method_count<device_manager_vtbl_t>() == 15);

// Handle of one manager. Method semantics:
//
// get_node           the group (type 3) or device (types 1, 2, 4) with that
//                    id, created (unattached; append it to a parent, whose
//                    list takes over its reference) when the index has
//                    none; a device id found is returned whatever its type.
//                    Id 0 gives the root; null for a negative id or a type
//                    outside 1..4.
// update_sn          enters sn -> node unless the text is entered already
//                    (the first entry wins); nothing for a null sn or a node
//                    that is no device.
// find_group_by_id, find_device_by_id   0 gives the root; null when absent.
// find_device_by_sn  exact, case-sensitive; null for a null or unknown sn.
// delete_node        removes the device, else the group, with that id and
//                    everything below it; id 0 removes nothing.
// clear_invalid_device  with ids and n != 0: removes every device whose id
//                    is not among the first n ids (none when n < 0); with no
//                    ids or n == 0: everything but the root.
// clear_invalid_group   with ids and n > 0: removes every group but the root
//                    whose id is not among the first n ids; else nothing.
// sort               a node's children, or the whole tree for a null node;
//                    true. The mode does not change the order.
// filter             a node's children (true), or the whole tree below the
//                    root for a null node (whether the root has a child).
// get_all_device_count  the number of valid devices in the tree.
// get_all_device_at  the valid devices depth-first, from 0; null past the
//                    end (a device with channels counts once).
// lock, unlock       the recursive lock.
class device_manager_r : public bio_ref_tt<device_manager_r, device_manager_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.device.device_manager";

  device_t* get_node(int id, _NODE_TYPE type) { return vtbl()->get_node(h, id, type); }
  void update_sn(device_t* node, const char* sn) { vtbl()->update_sn(h, node, sn); }
  device_t* find_group_by_id(int id) { return vtbl()->find_group_by_id(h, id); }
  device_t* find_device_by_id(int id) { return vtbl()->find_device_by_id(h, id); }
  device_t* find_device_by_sn(const char* sn) { return vtbl()->find_device_by_sn(h, sn); }
  device_t* get_root() { return vtbl()->get_root(h); }
  void delete_node(int id) { vtbl()->delete_node(h, id); }
  void clear_invalid_device(int* ids, int n) { vtbl()->clear_invalid_device(h, ids, n); }
  void clear_invalid_group(int* ids, int n) { vtbl()->clear_invalid_group(h, ids, n); }
  bool sort(device_t* node, _SORT_MODE mode) { return vtbl()->sort(h, node, mode); }
  bool filter(device_t* node, const char* keyword) { return vtbl()->filter(h, node, keyword); }
  int get_all_device_count() { return vtbl()->get_all_device_count(h); }
  device_t* get_all_device_at(unsigned index) { return vtbl()->get_all_device_at(h, index); }
  void lock() { vtbl()->lock(h); }
  void unlock() { vtbl()->unlock(h); }
};

// Holds one manager's lock for a scope.
class tree_lock_t {
 public:
  explicit tree_lock_t(device_manager_r m) : m_(m) { m_.lock(); }
  ~tree_lock_t() { m_.unlock(); }
  tree_lock_t(const tree_lock_t&) = delete;
  tree_lock_t& operator=(const tree_lock_t&) = delete;

 private:
  device_manager_r m_;
};

// A copy of the whole tree of `from`, made under its lock: every node with
// its records, texts, online and valid flags, the child order, the groups
// and devices hanging outside the root, and the indexes. Nothing done to
// `from` afterwards reaches the copy, and every node of the copy stays
// allocated, records and texts unchanged, until the copy's last reference
// is released. Retained once for the caller; empty for an empty `from` or
// when the copy cannot be made.
// With `counterparts`, each node of `from` the copy holds is entered
// there with its copy.
device_manager_r device_tree_copy(device_manager_r from,
                                  std::map<const device_t*, device_t*>* counterparts = nullptr);

// For a tree shared by readers who keep node pointers. Makes every node
// `tree` holds now stay allocated, records and texts unchanged by the
// manager, until the tree's last reference is released, even after the
// tree's own operations take it out, as a copy's nodes do; nodes kept by
// an earlier call or by the copy stay kept. Placeholders (nodes whose
// record was never set: the holes of a channel list) are made not valid,
// so readers never meet them, nor after a filter without a keyword; and
// from now on a sort of the tree puts
// every node back: it only reorders. Takes the tree's lock. Call it again
// after each change of a shared tree, before its lock is let go: a node
// the change made is kept from then on.
void device_tree_keep_nodes(device_manager_r tree);

// Sorts every child list of the tree as a sort of its node would (mode 0;
// a kept tree's placeholders stay, last), whatever the node's type.
// Afterwards no sort of the tree or of any of its nodes moves a child: a
// sort of a sorted list leaves it as it is. Takes the tree's lock.
void device_tree_sort_lists(device_manager_r tree);

// For tests: the next n copies (device_tree_copy) fail as when no memory
// is left for one.
void device_tree_fail_copies_for_tests(int n);

// A state shared by the session and the handles it hands out. A handle
// that no sort has gone through walks the lists in the order the
// platform's lists filled them, and a sort through one handle never moves
// a list another handle reads: such a sort reorders the state itself only
// when no other handle reads it, and only after the session, which may
// hand the state out again, got a copy of it as it was (its successor).
// Each function takes the tree's lock.
//
// The session hands the tree out to one more handle: counted, and the
// session may hand it out again. False (nothing counted) when a sort made
// the tree a successor: the session takes that (device_tree_take_successor)
// and hands it out instead.
bool device_tree_hand_out(device_manager_r tree);
// A handle the session handed out no longer reads the tree.
void device_tree_let_go(device_manager_r tree);
// The successor a sort made, retained for the caller, and no longer the
// tree's; empty when there is none.
device_manager_r device_tree_take_successor(device_manager_r tree);
// The session will hand the tree out no more (it moved on to another).
void device_tree_retire(device_manager_r tree);
// For a sort through a handle whose state other handles read: a copy of
// `from` for that handle alone, kept as a shared tree is (its sorts only
// reorder), with the copy of `node` sorted (the whole tree for a null
// node); `counterparts` as for device_tree_copy. *sorted: the sort's
// result (false too for a node the copy does not hold). The copy's own
// lock is not taken: no one reaches it before the caller hands it on.
// Empty when it cannot be made.
device_manager_r device_tree_sorted_copy(device_manager_r from, device_t* node, _SORT_MODE mode,
                                         std::map<const device_t*, device_t*>* counterparts,
                                         bool* sorted);
// Where a sort through one handle of the tree goes: the tree itself (after
// the successor was made, when the session may hand the tree out again),
// or a copy the sorting handle then holds alone, when other handles read
// the tree. Refused when the session's copy cannot be made.
enum class sort_place_t { in_place, own_copy, refused };
sort_place_t device_tree_sort_place(device_manager_r tree);

// Fills and registers the component's records; running it again changes
// nothing.
void register_device_manager_interfaces();
