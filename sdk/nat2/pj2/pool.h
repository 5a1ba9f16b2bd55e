// Memory pools: a pool hands out zero-filled blocks from larger chunks and
// frees them all at once when it is released. Pools come from a factory
// that counts them, so tests can see that every pool was given back.
// A pool is used by one thread at a time; the factory is thread-safe.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

namespace pj2 {

class pool_t;

class pool_factory_t {
 public:
  // max_capacity: how much released memory a caching factory may keep for
  // reuse. This one gives memory back at once, so the sanitizers see any
  // use after release; the value is kept for diagnostics only.
  explicit pool_factory_t(size_t max_capacity) : max_capacity_(max_capacity) {}
  pool_factory_t(const pool_factory_t&) = delete;
  pool_factory_t& operator=(const pool_factory_t&) = delete;

  // "%p" in name is replaced by the pool's address. Null only when the
  // system has no memory left.
  pool_t* create_pool(const char* name, size_t initial_size, size_t increment);
  size_t live_pools() const { return live_.load(); }
  size_t max_capacity() const { return max_capacity_; }

 private:
  friend class pool_t;
  size_t max_capacity_;
  std::atomic<size_t> live_{0};
};

class pool_t {
 public:
  // A zero-filled block aligned for any type; null only when the system
  // has no memory left.
  void* zalloc(size_t size);
  template <class T>
  T* zalloc_of() {
    return static_cast<T*>(zalloc(sizeof(T)));
  }
  char* strdup(const char* text);
  const std::string& name() const { return name_; }
  // Bytes of the chunks the pool holds.
  size_t capacity() const { return capacity_; }

  // Frees every block of the pool and the pool itself.
  void release();

 private:
  friend class pool_factory_t;
  struct chunk_t {
    chunk_t* next;
    size_t size;
    size_t used;
  };
  pool_t() = default;
  ~pool_t() = default;
  bool add_chunk(size_t min_size);

  pool_factory_t* factory_ = nullptr;
  std::string name_;
  size_t increment_ = 0;
  size_t capacity_ = 0;
  chunk_t* chunks_ = nullptr;
};

inline void pool_release(pool_t* pool) {
  if (pool) pool->release();
}

}  // namespace pj2
