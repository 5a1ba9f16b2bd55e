#include "sdk/interface/holder.h"

#include <mutex>
#include <vector>

namespace {
struct keep_t {
  std::mutex m;
  std::vector<proxy_obj_t*> holders;
};
// Never destroyed: holders must outlive every static destructor that might
// still pass a handle back.
keep_t& keep() {
  static keep_t* k = new keep_t;
  return *k;
}
}  // namespace

proxy_obj_t* holder_new() {
  proxy_obj_t* h = proxy_obj_t::create();
  keep_t& k = keep();
  std::lock_guard<std::mutex> g(k.m);
  k.holders.push_back(h);
  return h;
}

std::mutex& holder_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
