// A process-wide object that is built on first use and never destroyed.
//
// SDK threads (workers, traversal and UPnP threads, LAN servers, frame
// threads of the host) keep running while the process ends, by a return
// from main or by exit, and exit runs static destructors under them. What
// those threads may touch therefore lives until the process is gone:
//
//   settings_t& current() {
//     static no_destructor<settings_t> s;
//     return *s;
//   }
//
// The object sits in static storage, so a leak check still finds it and
// whatever it points to.
#pragma once
#include <new>
#include <utility>

template <class T>
class no_destructor {
 public:
  template <class... Args>
  explicit no_destructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // Never runs T's destructor.
  ~no_destructor() = default;
  no_destructor(const no_destructor&) = delete;
  no_destructor& operator=(const no_destructor&) = delete;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T& operator*() const { return *get(); }
  const T* operator->() const { return get(); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};
