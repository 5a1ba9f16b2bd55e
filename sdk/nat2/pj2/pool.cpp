/*
 * Implements pools as a singly linked list of calloc'd chunks, each with a header at its front.
 * Allocation bumps the used offset of the newest chunk and never reuses space. Release frees the
 * list and decrements the factory's live count, which create_pool incremented.
 */
#include "sdk/nat2/pj2/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pj2 {

namespace {
constexpr size_t k_align = alignof(std::max_align_t);
// Rounds up to the next multiple of k_align, a power of two. For example, with an alignment of 16,
// 20 becomes 32.
size_t align_up(size_t n) { return (n + k_align - 1) & ~(k_align - 1); }
}  // namespace

pool_t* pool_factory_t::create_pool(const char* name, size_t initial_size, size_t increment) {
  auto* p = new (std::nothrow) pool_t;
  if (!p) return nullptr;
  p->factory_ = this;
  std::string n = name ? name : "";
  size_t at = n.find("%p");
  if (at != std::string::npos) {
    char addr[32];
    std::snprintf(addr, sizeof addr, "%p", static_cast<void*>(p));
    n.replace(at, 2, addr);
  }
  p->name_ = n;
  p->increment_ = increment ? increment : 1024;
  // The first chunk is made here, so every pool returned has at least one.
  if (!p->add_chunk(initial_size ? initial_size : p->increment_)) {
    delete p;
    return nullptr;
  }
  live_.fetch_add(1);
  return p;
}

bool pool_t::add_chunk(size_t min_size) {
  size_t head = align_up(sizeof(chunk_t));
  size_t size = head + align_up(min_size);
  auto* c = static_cast<chunk_t*>(std::calloc(1, size));
  if (!c) return false;
  c->next = chunks_;
  c->size = size;
  c->used = head;
  chunks_ = c;
  capacity_ += size;
  return true;
}

void* pool_t::zalloc(size_t size) {
  size_t need = align_up(size ? size : 1);
  // Only the newest chunk is tried; space left over in older chunks stays unused.
  if (!chunks_ || chunks_->size - chunks_->used < need) {
    // A request larger than the increment gets a chunk of its own size. For example, with
    // increment 1024, a 4000-byte request adds a chunk of 4000 bytes plus the header.
    if (!add_chunk(need > increment_ ? need : increment_)) return nullptr;
  }
  char* at = reinterpret_cast<char*>(chunks_) + chunks_->used;
  chunks_->used += need;
  return at;
}

char* pool_t::strdup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  auto* s = static_cast<char*>(zalloc(n + 1));
  // The terminating zero comes from the zero-filled block.
  if (s) std::memcpy(s, text, n);
  return s;
}

void pool_t::release() {
  while (chunks_) {
    chunk_t* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
  factory_->live_.fetch_sub(1);
  delete this;
}

}  // namespace pj2
