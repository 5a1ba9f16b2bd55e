#include "sdk/interface/tree_holder.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "sdk/interface/holder.h"

namespace {
// What each full holder holds, besides its manager (the holder's own
// reference).
struct held_t {
  void* current = nullptr;
  // The state the session counted this handle in, let go at its release.
  void* handed_out = nullptr;
  // The state the handle read before it moved to its own copy (one
  // reference, owned here), and the copy of each of its nodes.
  void* earlier = nullptr;
  std::map<const device_t*, device_t*> counterparts;
};
struct held_trees_t {
  std::mutex m;
  std::map<void*, held_t> holders;
};
held_trees_t& held_trees() {
  static held_trees_t* t = new held_trees_t;
  return *t;
}

device_manager_r manager_at(void* h) {
  device_manager_r m;
  m.h = h;
  return m;
}
}  // namespace

proxy_obj_t* tree_holder_new(device_manager_r manager, bool handed_out) {
  proxy_obj_t* holder = holder_new();
  if (manager.empty()) return holder;
  held_trees_t& t = held_trees();
  std::lock_guard<std::mutex> g(t.m);
  held_t& h = t.holders[holder];
  h.current = manager.h;
  if (handed_out) h.handed_out = manager.h;
  holder_adopt(holder, manager);
  return holder;
}

bool tree_holder_holds(void* tree, device_manager_r manager) {
  std::lock_guard<std::mutex> l(holder_mutex());
  return static_cast<proxy_obj_t*>(tree)->object == manager.h;
}

bool tree_holder_move_to_copy(void* tree, device_manager_r from, device_manager_r own,
                              std::map<const device_t*, device_t*> counterparts) {
  held_trees_t& t = held_trees();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.holders.find(tree);
  // A handle moves once: its copy is read by no other handle.
  if (it == t.holders.end() || it->second.earlier) return false;
  {
    std::lock_guard<std::mutex> l(holder_mutex());
    auto* holder = static_cast<proxy_obj_t*>(tree);
    if (holder->object != from.h) return false;
    holder->object = own.h;
  }
  it->second.current = own.h;
  it->second.earlier = from.h;
  it->second.counterparts = std::move(counterparts);
  return true;
}

device_t* tree_holder_counterpart(void* tree, const device_t* node) {
  held_trees_t& t = held_trees();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.holders.find(tree);
  if (it == t.holders.end()) return nullptr;
  auto c = it->second.counterparts.find(node);
  return c == it->second.counterparts.end() ? nullptr : c->second;
}

bool tree_holder_release(void* tree) {
  held_t held;
  {
    held_trees_t& t = held_trees();
    std::lock_guard<std::mutex> g(t.m);
    device_manager_r m = holder_take<device_manager_r>(tree);
    if (m.empty()) return false;
    auto it = t.holders.find(tree);
    if (it != t.holders.end()) {
      held = std::move(it->second);
      t.holders.erase(it);
    }
    held.current = m.h;
  }
  // Outside the list's lock: each takes its tree's lock.
  if (held.handed_out) device_tree_let_go(manager_at(held.handed_out));
  manager_at(held.current).release();
  if (held.earlier) manager_at(held.earlier).release();
  return true;
}

held_trees_lock_t::held_trees_lock_t() {
  std::vector<void*> managers;
  {
    held_trees_t& t = held_trees();
    std::lock_guard<std::mutex> g(t.m);
    for (const auto& [holder, h] : t.holders) {
      managers.push_back(h.current);
      if (h.earlier) managers.push_back(h.earlier);
    }
    std::sort(managers.begin(), managers.end(), std::less<void*>());
    managers.erase(std::unique(managers.begin(), managers.end()), managers.end());
    // Each listed manager is kept alive by its holder until it leaves the
    // list, so it can be retained here.
    for (void* p : managers) trees_.emplace_back(manager_at(p));
  }
  for (auto& m : trees_) device_manager_r(*m).lock();
}

held_trees_lock_t::~held_trees_lock_t() {
  for (auto it = trees_.rbegin(); it != trees_.rend(); ++it) device_manager_r(**it).unlock();
}
