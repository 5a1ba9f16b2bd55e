// Reference-counted objects and the owning holder `retained`.
#pragma once
#include <concepts>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "sdk/runtime/mem.h"

// Destroys an SDK object: its destructor (virtual where the class has one),
// then the block goes back to the SDK allocator.
template <class T>
void destroy_object(T* p) {
  p->~T();
  mem_free(static_cast<void*>(p));
}

// Every SDK object is placed in a zero-filled block from the SDK allocator.
template <class T, class... A>
T* bio_new(A&&... args) {
  void* block = mem_zalloc(static_cast<uint32_t>(sizeof(T)));
  return new (block) T(std::forward<A>(args)...);
}

// Reference-count base of SDK object classes. The count starts at 1 (the
// creator's reference); the release that reaches 0 destroys the object.
template <class T>
class bio_base_t {
 public:
  bio_base_t() = default;
  bio_base_t(const bio_base_t&) = delete;
  bio_base_t& operator=(const bio_base_t&) = delete;

  int retain() { return static_cast<int>(atomic_increment(&count_)); }

  int release() {
    int64_t n = atomic_decrement(&count_);
    if (static_cast<int>(n) == 0) destroy_object(static_cast<T*>(this));
    return static_cast<int>(n);
  }

  int64_t ref_count() const { return __atomic_load_n(&count_, __ATOMIC_ACQUIRE); }

 protected:
  ~bio_base_t() = default;
  int64_t* count_word() { return &count_; }

 private:
  int64_t count_ = 1;
};

// Count-only objects: an 8-byte block that holds nothing but the count.
void* bio_create_plain_object();
int bio_retain_plain_object(void* h);
int bio_release_plain_object(void* h);

// Marks reference classes (one-pointer handles of registered components).
struct bio_ref_base {};

namespace bio_detail {
template <class T>
concept ref_class = std::is_base_of_v<bio_ref_base, T>;
template <class T>
concept counted_ptr = std::is_pointer_v<T> && requires(T p) {
  p->retain();
  p->release();
};

template <class T>
bool is_null(const T& v) {
  if constexpr (ref_class<T>)
    return v.h == nullptr;
  else
    return v == nullptr;
}

template <class T>
void add_ref(T& v) {
  if constexpr (ref_class<T>)
    v.retain();
  else if constexpr (counted_ptr<T>)
    v->retain();
  else
    bio_add_ref(v);  // found by argument-dependent lookup (buffer*, callback_m*)
}

template <class T>
void drop_ref(T v) {
  if constexpr (ref_class<T>)
    v.release();
  else if constexpr (counted_ptr<T>)
    v->release();
  else
    bio_drop_ref(v);
}
}  // namespace bio_detail

// Owning holder of one reference: an object pointer, a reference-class
// handle, a buffer* or a callback_m*. Copying takes a reference,
// destruction drops it.
template <class T>
class retained {
 public:
  retained() : v_{} {}
  retained(T v) : v_(v) {  // NOLINT(google-explicit-constructor): holders convert freely
    if (!bio_detail::is_null(v_)) bio_detail::add_ref(v_);
  }
  retained(const retained& o) : v_(o.v_) {
    if (!bio_detail::is_null(v_)) bio_detail::add_ref(v_);
  }
  retained(retained&& o) noexcept : v_(o.v_) { o.v_ = T{}; }
  ~retained() { reset(); }

  // The new value is retained before the old one is released, so assigning
  // a holder to itself (or to the same object) never destroys the object.
  retained& operator=(const retained& o) {
    T nv = o.v_;
    if (!bio_detail::is_null(nv)) bio_detail::add_ref(nv);
    T old = v_;
    v_ = nv;
    if (!bio_detail::is_null(old)) bio_detail::drop_ref(old);
    return *this;
  }
  retained& operator=(retained&& o) noexcept {
    if (this != &o) {
      T old = v_;
      v_ = o.v_;
      o.v_ = T{};
      if (!bio_detail::is_null(old)) bio_detail::drop_ref(old);
    }
    return *this;
  }
  retained& operator=(T v) { return *this = retained(v); }

  // Takes over a reference the caller already owns.
  static retained adopt(T v) {
    retained r;
    r.v_ = v;
    return r;
  }
  // Gives the held reference to the caller and empties the holder.
  T detach() {
    T v = v_;
    v_ = T{};
    return v;
  }
  void reset() {
    T old = v_;
    v_ = T{};
    if (!bio_detail::is_null(old)) bio_detail::drop_ref(old);
  }

  T get() const { return v_; }
  const T& operator*() const { return v_; }
  T& operator*() { return v_; }
  auto operator->() const {
    if constexpr (std::is_pointer_v<T>)
      return v_;
    else
      return &v_;
  }
  bool empty() const { return bio_detail::is_null(v_); }
  bool valid() const { return !empty(); }
  explicit operator bool() const { return !empty(); }

 private:
  T v_;
};
