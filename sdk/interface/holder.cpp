#include "sdk/interface/holder.h"

#include <cstddef>
#include <mutex>
#include <new>

#include "sdk/runtime/mem.h"

namespace {

static_assert(sizeof(proxy_obj_t) == sizeof(void*), "a holder is one pointer");

// Holders are carved from blocks that are never freed, so a holder costs
// its own 8 bytes and nothing per holder besides; the newest block links
// the older ones, which keeps every holder reachable for leak checkers.
constexpr size_t k_holders_per_block = 512;

struct block_t {
  block_t* older;
  alignas(proxy_obj_t) unsigned char slots[k_holders_per_block * sizeof(proxy_obj_t)];
};

struct keep_t {
  std::mutex m;
  block_t* newest = nullptr;
  size_t used = k_holders_per_block;  // slots taken in the newest block
};

// Never destroyed: holders must outlive every static destructor that might
// still pass a handle back.
keep_t& keep() {
  static keep_t* k = new keep_t;
  return *k;
}

}  // namespace

proxy_obj_t* holder_new() {
  keep_t& k = keep();
  std::lock_guard<std::mutex> g(k.m);
  if (k.used == k_holders_per_block) {
    auto* b = static_cast<block_t*>(mem_zalloc(static_cast<uint32_t>(sizeof(block_t))));
    b->older = k.newest;
    k.newest = b;
    k.used = 0;
  }
  void* slot = k.newest->slots + k.used++ * sizeof(proxy_obj_t);
  return new (slot) proxy_obj_t();
}

std::mutex& holder_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
