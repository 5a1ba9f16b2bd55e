// Recursive mutex ("uid.impl.bas.ipc.mutex") and automatic-reset event
// with a timed wait ("uid.impl.bas.ipc.event2").
#pragma once
#include <condition_variable>
#include <mutex>

#include "sdk/runtime/bio.h"

struct mutex_vtbl_t {
  bio_vtbl_t hdr;
  void (*lock)(void* h);
  bool (*try_lock)(void* h);
  void (*unlock)(void* h);
};

struct event2_vtbl_t {
  bio_vtbl_t hdr;
  int (*wait)(void* h, int ms);
  bool (*set)(void* h);
  bool (*reset)(void* h);
};

class mutex_t : public bio_base_t<mutex_t> {
 public:
  mutex_t() = default;
  virtual ~mutex_t() = default;
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

class event_t : public bio_base_t<event_t> {
 public:
  // 0 when signalled (the signal is consumed), 1 when `ms` passed first.
  // A negative time-out waits without limit. The deadline is fixed at the
  // start on the monotonic clock: wakes without a signal do not extend it.
  int wait(int ms);
  // false on success, as the interface defines it.
  bool set();
  bool reset();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

class mutex_r : public bio_ref_tt<mutex_r, mutex_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.ipc.mutex";
  void lock() { vtbl()->lock(h); }
  bool try_lock() { return vtbl()->try_lock(h); }
  void unlock() { vtbl()->unlock(h); }
};

class event2_r : public bio_ref_tt<event2_r, event2_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.ipc.event2";
  int wait(int ms) { return vtbl()->wait(h, ms); }
  bool set() { return vtbl()->set(h); }
  bool reset() { return vtbl()->reset(h); }
};

void register_bas_ipc_interfaces();
// The ipc then the timer-and-times registrations.
void register_bas_interfaces();
