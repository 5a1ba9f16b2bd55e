// Process-wide count of the live objects of one class: derive from
// type_counter_t<T>. Tests and diagnostics read it to see that nothing of a
// kind is left.
#pragma once
#include <atomic>
#include <cstdint>

template <class T>
class type_counter_t {
 public:
  static inline std::atomic<int64_t> count_{0};

  static int64_t live_count() { return count_.load(std::memory_order_acquire); }

 protected:
  type_counter_t() { count_.fetch_add(1, std::memory_order_acq_rel); }
  type_counter_t(const type_counter_t&) { count_.fetch_add(1, std::memory_order_acq_rel); }
  ~type_counter_t() { count_.fetch_sub(1, std::memory_order_acq_rel); }
};
