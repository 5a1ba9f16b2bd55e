/*
 * Keeps one device tree: a root group with id 0 and indexes by id (devices_ for device and channel
 * nodes, groups_ for groups), by SN (sn_index_), and the reverse keys_ that lets i_forget take a
 * node out of every index when it is removed. Removal runs bottom-up through i_remove_subtree. The
 * free device_tree_* functions lock the tree with tree_lock_t and then call the private i_
 * methods. For sharing, a tree can be copied, have its nodes kept with an extra reference, and
 * track the handles given out to decide in i_sort_place whether a sort may reorder it in place,
 * must go to a copy, or is refused.
 */
#include "sdk/device/device_manager.h"

#include <atomic>
#include <set>

#include "sdk/runtime/bio_binder.h"

namespace {

const char k_device_manager_uid[] = "uid.impl.device.device_manager";
bio_plain_chain_t<device_manager_vtbl_t> s_device_manager_chain;

// The first n ids (none when n is negative) as a set.
std::set<int32_t> id_set(const int* ids, int n) {
  std::set<int32_t> s;
  // A negative n runs no iteration and gives the empty set.
  for (int i = 0; i < n; ++i) s.insert(ids[i]);
  return s;
}

// Ids of the index not in `keep`, ascending.
std::vector<int32_t> ids_missing(const std::map<int32_t, device_t*>& index,
                                 const std::set<int32_t>& keep) {
  std::vector<int32_t> out;
  for (const auto& [id, node] : index)
    if (!keep.count(id)) out.push_back(id);
  return out;
}

}  // namespace

device_manager_t::device_manager_t() {
  // root_ is still null here, so find_group_by_id(0) finds nothing and a new group is created and
  // indexed in groups_ under id 0; clear_invalid_group skips that entry.
  root_ = get_node(0, NODE_TYPE_GROUP);
  mutex_.create();
}

device_manager_t::~device_manager_t() {
  lock();
  // Detached subtrees go first; the root subtree then takes everything else, the root itself
  // included.
  i_remove_detached();
  if (root_) i_remove_subtree(root_, nullptr);
  root_ = nullptr;
  unlock();
  mutex_.release();
  if (successor_) {
    device_manager_r next;
    next.h = successor_;
    next.release();
  }
  // Every node is out of every list by now.
  for (device_t* n : kept_) n->release();
}

void device_manager_t::i_copy_from(const device_manager_t& from,
                                   std::map<const device_t*, device_t*>* counterparts) {
  if (!root_ || !from.root_) return;
  // The root, then the tops of subtrees hanging outside it (a group whose
  // parent was unknown), each with everything below it, breadth-first.
  std::vector<const device_t*> order{from.root_};
  std::set<const device_t*> tops{from.root_};
  // A node of the indexes is followed up to its parentless top, so subtrees hanging outside the
  // root are copied as well.
  for (const auto* index : {&from.devices_, &from.groups_})
    for (const auto& [id, node] : *index) {
      const device_t* top = node;
      while (const device_t* p = top->parent()) top = p;
      if (tops.insert(top).second) order.push_back(top);
    }
  // Indexed rather than iterated, since push_back may reallocate the vector while it is read.
  for (size_t i = 0; i < order.size(); ++i)
    for (const device_t* c : order[i]->children())
      if (!tops.count(c)) order.push_back(c);

  std::map<const device_t*, device_t*> copies{{from.root_, root_}};
  root_->i_copy_from(*from.root_);
  i_keep(root_);
  for (const device_t* n : order) {
    if (n == from.root_) continue;
    device_r c;
    // A node whose copy could not be created is absent from copies, so its children's copies stay
    // kept but unlinked.
    if (!c.create()) continue;
    c.get()->i_copy_from(*n);
    i_keep(c.get());
    copies[n] = c.get();
  }
  // Children before their parents, so each subtree arrives with its
  // counters complete; the list takes over each creation reference.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto parent = copies.find(*it);
    if (parent == copies.end()) continue;
    for (const device_t* c : (*it)->children()) {
      auto child = copies.find(c);
      // Only pairs found in copies are linked, so every link of the copy mirrors a link of the
      // source.
      if (child != copies.end()) parent->second->append_child(child->second);
    }
  }

  if (counterparts) *counterparts = copies;
  auto copy_of = [&copies](const device_t* n) -> device_t* {
    auto it = copies.find(n);
    return it == copies.end() ? nullptr : it->second;
  };
  for (const auto& [id, n] : from.devices_)
    if (device_t* c = copy_of(n)) devices_[id] = c;
  for (const auto& [id, n] : from.groups_)
    if (device_t* c = copy_of(n)) groups_[id] = c;
  for (const auto& [sn, n] : from.sn_index_)
    if (device_t* c = copy_of(n)) sn_index_[sn] = c;
  for (const auto& [n, keys] : from.keys_) {
    device_t* c = copy_of(n);
    if (!c) continue;
    index_keys_t k = keys;
    // Points the copied keys at this manager's own index; any other index maps to null, and
    // i_forget then erases only its SNs.
    k.by_id = keys.by_id == &from.devices_  ? &devices_
              : keys.by_id == &from.groups_ ? &groups_
                                            : nullptr;
    keys_[c] = std::move(k);
  }
}

void device_manager_t::i_keep(device_t* node) {
  // The flag makes this idempotent: one extra reference per node however often the tree is kept.
  if (node->i_kept()) return;
  node->retain();
  node->i_set_kept();
  kept_.push_back(node);
}

std::vector<device_t*> device_manager_t::i_tops() const {
  // The root comes first; each later entry is the parentless top of a node found in an index.
  std::vector<device_t*> tops{root_};
  std::set<device_t*> seen{root_};
  for (const auto* index : {&devices_, &groups_})
    for (const auto& [id, node] : *index) {
      device_t* top = node;
      while (device_t* p = top->get_parent()) top = p;
      if (seen.insert(top).second) tops.push_back(top);
    }
  return tops;
}

void device_manager_t::i_keep_nodes() {
  if (!root_) return;
  // Once set, sort() and i_sort_lists keep placeholders instead of dropping them.
  shared_ = true;
  // The root's subtree and those hanging outside it, every node, kept
  // already or not: a change since the last keep may have put a new node
  // under a kept one.
  std::vector<device_t*> all = i_tops();
  for (size_t i = 0; i < all.size(); ++i) {
    device_t* n = all[i];
    // Children are queued before the node is handled, and the indexed loop sees each node appended
    // during the walk.
    for (device_t* c : n->children()) all.push_back(c);
    i_keep(n);
    // A hole in a channel list is no channel: hidden before any reader
    // meets it, and marked so that no filter shows it later.
    if (n->node_type() == NODE_TYPE_NONE) {
      n->set_valid(false);
      n->i_set_held_back();
    }
  }
}

void device_tree_keep_nodes(device_manager_r tree) {
  if (tree.empty()) return;
  tree_lock_t lock(tree);
  static_cast<device_manager_t*>(tree.h)->i_keep_nodes();
}

void device_manager_t::i_sort_lists() {
  if (!root_) return;
  std::vector<device_t*> all = i_tops();
  for (size_t i = 0; i < all.size(); ++i) {
    device_t* n = all[i];
    if (n->children().empty()) continue;
    // Every list, whatever its node's type: a device whose channel text
    // lost its comma keeps its channels, and a sort of that node alone
    // would otherwise reorder them later. Sorted before its children are
    // queued: an unkept tree's sort lets its placeholders go.
    sort_children(n, SORT_MODE_DEFAULT, shared_ ? placeholders_t::keep : placeholders_t::drop);
    for (device_t* c : n->children()) all.push_back(c);
  }
}

void device_tree_sort_lists(device_manager_r tree) {
  if (tree.empty()) return;
  tree_lock_t lock(tree);
  static_cast<device_manager_t*>(tree.h)->i_sort_lists();
}

namespace {
std::atomic<int> s_copies_to_fail{0};
}  // namespace

void device_tree_fail_copies_for_tests(int n) { s_copies_to_fail = n; }

device_manager_r device_tree_copy(device_manager_r from,
                                  std::map<const device_t*, device_t*>* counterparts) {
  device_manager_r to;
  if (from.empty()) return to;
  // A test hook: while the counter is positive, each copy decrements it once and returns an empty
  // handle. A failed compare_exchange_weak reloads n, and the loop retries or stops at 0.
  for (int n = s_copies_to_fail.load(); n > 0;)
    if (s_copies_to_fail.compare_exchange_weak(n, n - 1)) return to;
  if (!to.create()) return to;
  // Only the source is locked; the new tree is not yet reachable by anyone else.
  tree_lock_t lock(from);
  static_cast<device_manager_t*>(to.h)->i_copy_from(*static_cast<device_manager_t*>(from.h),
                                                     counterparts);
  return to;
}

device_manager_r device_tree_sorted_copy(device_manager_r from, device_t* node, _SORT_MODE mode,
                                         std::map<const device_t*, device_t*>* counterparts,
                                         bool* sorted) {
  *sorted = false;
  device_manager_r own = device_tree_copy(from, counterparts);
  if (own.empty()) return own;
  auto* m = static_cast<device_manager_t*>(own.h);
  // The copy is marked shared before sorting, so its sort keeps placeholders.
  m->i_keep_nodes();
  device_t* target = nullptr;
  if (node) {
    // counterparts must be non-null whenever node is given. A node of the source is sorted through
    // its copy; one without a copy leaves the tree unsorted and *sorted false.
    auto it = counterparts->find(node);
    if (it == counterparts->end()) return own;
    target = it->second;
  }
  *sorted = m->sort(target, mode);
  return own;
}

bool device_manager_t::i_hand_out() {
  // Once a successor exists, this tree hands out no more handles.
  if (successor_) return false;
  ++handed_out_;
  reissued_ = true;
  return true;
}

void device_manager_t::i_let_go() {
  // Never drops below 0, even for unmatched calls.
  if (handed_out_ > 0) --handed_out_;
}

void* device_manager_t::i_take_successor() {
  void* next = successor_;
  successor_ = nullptr;
  return next;
}

int device_manager_t::i_sort_place() {
  // Another handle reads the lists: they stay as they are.
  if (handed_out_ > 1) return static_cast<int>(sort_place_t::own_copy);
  if (reissued_) {
    // A later handle must walk the lists as the platform's lists filled
    // them: the session gets them so before this sort reorders them.
    device_manager_r self;
    self.h = this;
    // Copied before this sort reorders the lists, so the successor holds the order they were
    // filled in; without a copy the sort is refused.
    device_manager_r next = device_tree_copy(self);
    if (next.empty()) return static_cast<int>(sort_place_t::refused);
    successor_ = next.h;
    reissued_ = false;
  }
  return static_cast<int>(sort_place_t::in_place);
}

namespace {
// Runs f on the manager under its lock; nothing for an empty handle.
template <class F>
auto with_tree(device_manager_r tree, F f) -> decltype(f(std::declval<device_manager_t&>())) {
  using result_t = decltype(f(std::declval<device_manager_t&>()));
  // result_t() gives false, null or nothing, depending on what f returns.
  if (tree.empty()) return result_t();
  tree_lock_t lock(tree);
  return f(*static_cast<device_manager_t*>(tree.h));
}
}  // namespace

bool device_tree_hand_out(device_manager_r tree) {
  return with_tree(tree, [](device_manager_t& m) { return m.i_hand_out(); });
}

void device_tree_let_go(device_manager_r tree) {
  with_tree(tree, [](device_manager_t& m) { m.i_let_go(); });
}

device_manager_r device_tree_take_successor(device_manager_r tree) {
  device_manager_r next;
  next.h = with_tree(tree, [](device_manager_t& m) { return m.i_take_successor(); });
  return next;
}

void device_tree_retire(device_manager_r tree) {
  with_tree(tree, [](device_manager_t& m) { m.i_retire(); });
}

sort_place_t device_tree_sort_place(device_manager_r tree) {
  // Checked here because the 0 that with_tree would return for an empty handle need not be
  // refused.
  if (tree.empty()) return sort_place_t::refused;
  return static_cast<sort_place_t>(
      with_tree(tree, [](device_manager_t& m) { return m.i_sort_place(); }));
}

void device_manager_t::lock() {
  // Lock and unlock do nothing if the mutex could not be created.
  if (mutex_) mutex_.lock();
}

void device_manager_t::unlock() {
  if (mutex_) mutex_.unlock();
}

device_t* device_manager_t::find_group_by_id(int id) {
  // Id 0 names the root whatever index is asked.
  if (id == 0) return root_;
  auto it = groups_.find(id);
  return it == groups_.end() ? nullptr : it->second;
}

device_t* device_manager_t::find_device_by_id(int id) {
  if (id == 0) return root_;
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second;
}

device_t* device_manager_t::get_node(int id, _NODE_TYPE type) {
  if (id < 0 || type < NODE_TYPE_DEVICE || type > NODE_TYPE_CHANNEL) return nullptr;
  const bool group = type == NODE_TYPE_GROUP;
  // Channels share devices_ with devices: asking get_node(5, NODE_TYPE_CHANNEL) while device 5
  // exists returns that device. Id 0 returns the root for any type.
  if (device_t* found = group ? find_group_by_id(id) : find_device_by_id(id)) return found;
  device_r node;
  if (!node.create()) return nullptr;
  node_info record{id, type, nullptr, nullptr};
  node.set_device_config(DEVICE_COMMAND_NODE, &record, sizeof(record));
  auto& index = group ? groups_ : devices_;
  index[id] = node.get();
  // Records where the node is indexed, so i_forget can erase exactly that entry later.
  keys_[node.get()] = index_keys_t{&index, id, {}};
  return node.get();
}

void device_manager_t::update_sn(device_t* node, const char* sn) {
  if (!node || !sn || !node->is_device()) return;
  // The first node given an SN keeps it; a duplicate SN is neither indexed nor recorded for the
  // later node.
  if (sn_index_.emplace(sn, node).second) keys_[node].sns.emplace_back(sn);
}

device_t* device_manager_t::find_device_by_sn(const char* sn) {
  if (!sn) return nullptr;
  auto it = sn_index_.find(sn);
  return it == sn_index_.end() ? nullptr : it->second;
}

void device_manager_t::i_forget(device_t* node) {
  auto keys = keys_.find(node);
  if (keys == keys_.end()) return;
  if (keys->second.by_id) keys->second.by_id->erase(keys->second.id);
  for (const std::string& sn : keys->second.sns) sn_index_.erase(sn);
  keys_.erase(keys);
}

void device_manager_t::i_remove_subtree(device_t* node, device_t* spare) {
  // Breadth-first, then from the back: every node goes after all its
  // descendants, and each is the last entry of its parent's list by then.
  std::vector<device_t*> all{node};
  for (size_t i = 0; i < all.size(); ++i)
    for (device_t* c : all[i]->children()) all.push_back(c);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    device_t* n = *it;
    // The spare node stays listed, indexed and referenced; its list is emptied because each child
    // is deleted from it.
    if (n == spare) continue;
    i_forget(n);
    // By now each node is the last entry of its parent's list, which the backward search finds
    // first.
    if (device_t* parent = n->get_parent()) parent->delete_child_from_list(n);
    // Drops the creation reference that the list held; a kept node lives on through its keep
    // reference.
    n->release();
  }
}

void device_manager_t::i_remove_detached() {
  std::set<device_t*> seen;
  std::vector<device_t*> tops;
  for (auto* index : {&devices_, &groups_})
    for (const auto& [id, node] : *index) {
      device_t* top = node;
      while (device_t* p = top->get_parent()) top = p;
      // The root's own subtree is left out; only subtrees hanging outside it are removed.
      if (top != root_ && seen.insert(top).second) tops.push_back(top);
    }
  for (device_t* top : tops) i_remove_subtree(top, nullptr);
}

void device_manager_t::delete_node(int id) {
  if (id == 0) return;
  // An id present in both indexes removes the device node.
  device_t* node = find_device_by_id(id);
  if (!node) node = find_group_by_id(id);
  if (node) i_remove_subtree(node, nullptr);
}

void device_manager_t::clear_invalid_device(int* ids, int n) {
  if (ids && n != 0) {
    // Example: devices {1, 2, 3} with ids [2] removes 1 and 3. Each id is looked up again, since
    // an earlier removal may already have taken it. A negative n with non-null ids gives an empty
    // set and removes every device.
    for (int32_t id : ids_missing(devices_, id_set(ids, n)))
      if (device_t* node = find_device_by_id(id)) i_remove_subtree(node, nullptr);
    return;
  }
  // Without a list everything goes except the root itself.
  i_remove_detached();
  if (root_) i_remove_subtree(root_, root_);
}

void device_manager_t::clear_invalid_group(int* ids, int n) {
  if (!ids || n <= 0) return;
  for (int32_t id : ids_missing(groups_, id_set(ids, n))) {
    // Skips the root's entry in groups_ (see the constructor).
    if (id == 0) continue;
    // A group already gone with an enclosing one is not found again.
    auto it = groups_.find(id);
    if (it != groups_.end()) i_remove_subtree(it->second, nullptr);
  }
}

bool device_manager_t::sort(device_t* node, _SORT_MODE mode) {
  const placeholders_t placeholders = shared_ ? placeholders_t::keep : placeholders_t::drop;
  // A null node sorts the whole tree from the root.
  if (node) return sort_children(node, mode, placeholders);
  return sort_tree(root_, mode, placeholders);
}

bool device_manager_t::filter(device_t* node, const char* keyword) {
  if (node) return filter_children(node, keyword);
  return filter_tree(root_, keyword);
}

int device_manager_t::get_all_device_count() { return root_ ? root_->device_count() : 0; }

device_t* device_manager_t::get_all_device_at(unsigned index) {
  // The bound keeps index + 1 positive; remaining counts down to the wanted device, 1-based.
  if (index >= 0x80000000u || !root_) return nullptr;
  int64_t remaining = int64_t(index) + 1;
  device_t* current = root_;
  int position = 0;
  while (position < current->get_children_count()) {
    device_t* c = current->get_child_at(static_cast<unsigned>(position));
    if (c->is_device()) {
      if (--remaining == 0) return c;
    } else if (c->node_type() == NODE_TYPE_GROUP) {
      // Example: root children [G holding 3 devices, D] with index 3 gives remaining 4; G's 3 is
      // less, so remaining becomes 1 and D brings it to 0 and is returned.
      if (c->device_count() < remaining) {
        remaining -= c->device_count();
      } else {
        current = c;
        position = 0;
        continue;
      }
    } else {
      // A channel or placeholder met while searching yields no device.
      return nullptr;
    }
    ++position;
  }
  return nullptr;
}

void register_device_manager_interfaces() {
  bio_fill_and_register<device_manager_t>(
      s_device_manager_chain, k_device_manager_uid, [](device_manager_vtbl_t& v) {
        v.get_node = bio_method<&device_manager_t::get_node>;
        v.update_sn = bio_method<&device_manager_t::update_sn>;
        v.find_group_by_id = bio_method<&device_manager_t::find_group_by_id>;
        v.find_device_by_id = bio_method<&device_manager_t::find_device_by_id>;
        v.find_device_by_sn = bio_method<&device_manager_t::find_device_by_sn>;
        v.get_root = bio_method<&device_manager_t::get_root>;
        v.delete_node = bio_method<&device_manager_t::delete_node>;
        v.clear_invalid_device = bio_method<&device_manager_t::clear_invalid_device>;
        v.clear_invalid_group = bio_method<&device_manager_t::clear_invalid_group>;
        v.sort = bio_method<&device_manager_t::sort>;
        v.filter = bio_method<&device_manager_t::filter>;
        v.get_all_device_count = bio_method<&device_manager_t::get_all_device_count>;
        v.get_all_device_at = bio_method<&device_manager_t::get_all_device_at>;
        v.lock = bio_method<&device_manager_t::lock>;
        v.unlock = bio_method<&device_manager_t::unlock>;
      });
}

namespace {
void (*s_register_fn)() = [] { register_device_manager_interfaces(); };
// Runs the registration during static initialisation of this file.
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
