// A value behind its own lock, read and replaced whole: the shape of the
// SDK's process-wide settings, which any thread may read at any time.
//
//   locked_value_t<settings_t>& current() {
//     static no_destructor<locked_value_t<settings_t>> s;   // never destroyed
//     return *s;
//   }
//   settings_t s = current().get();
#pragma once
#include <mutex>
#include <utility>

template <class T>
class locked_value_t {
 public:
  T get() const {
    std::lock_guard<std::mutex> g(m_);
    return value_;
  }
  // Puts `v` in place and returns the value it replaced.
  T exchange(T v) {
    std::lock_guard<std::mutex> g(m_);
    std::swap(value_, v);
    return v;
  }

 private:
  mutable std::mutex m_;
  T value_{};
};
