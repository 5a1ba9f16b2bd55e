#include "sdk/interface/tree_holder.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "sdk/interface/holder.h"

namespace {
// The managers held by tree handles, once per holder.
struct held_trees_t {
  std::mutex m;
  std::vector<void*> managers;
};
held_trees_t& held_trees() {
  static held_trees_t* t = new held_trees_t;
  return *t;
}
}  // namespace

proxy_obj_t* tree_holder_new(device_manager_r manager) {
  proxy_obj_t* holder = holder_new();
  if (manager.empty()) return holder;
  held_trees_t& t = held_trees();
  std::lock_guard<std::mutex> g(t.m);
  t.managers.push_back(manager.h);
  holder_adopt(holder, manager);
  return holder;
}

device_manager_r tree_holder_take(void* tree) {
  device_manager_r m = holder_take<device_manager_r>(tree);
  if (m.empty()) return m;
  held_trees_t& t = held_trees();
  std::lock_guard<std::mutex> g(t.m);
  auto it = std::find(t.managers.begin(), t.managers.end(), m.h);
  if (it != t.managers.end()) t.managers.erase(it);
  return m;
}

held_trees_lock_t::held_trees_lock_t() {
  std::vector<void*> managers;
  {
    held_trees_t& t = held_trees();
    std::lock_guard<std::mutex> g(t.m);
    managers = t.managers;
    std::sort(managers.begin(), managers.end(), std::less<void*>());
    managers.erase(std::unique(managers.begin(), managers.end()), managers.end());
    // Each listed manager is kept alive by its holder until it leaves the
    // list, so it can be retained here.
    for (void* p : managers) {
      device_manager_r m;
      m.h = p;
      trees_.emplace_back(m);
    }
  }
  for (auto& m : trees_) device_manager_r(*m).lock();
}

held_trees_lock_t::~held_trees_lock_t() {
  for (auto it = trees_.rbegin(); it != trees_.rend(); ++it) device_manager_r(**it).unlock();
}
