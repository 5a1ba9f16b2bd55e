/*
 * Implements the automatic-reset event on a mutex, a condition variable and a flag, and fills
 * function tables whose slots forward the mutex and event calls to mutex_t and event_t by casting
 * the handle. The ipc tables are registered from a static initialiser and again each time
 * register_bas_interfaces runs.
 */
#include "sdk/runtime/ipc.h"

#include <chrono>

#include "sdk/runtime/times.h"

int event_t::wait(int ms) {
  std::unique_lock<std::mutex> g(m_);
  if (ms < 0) {
    cv_.wait(g, [this] { return signalled_; });
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The predicate overload returns false only when the deadline passed with the flag still
    // clear, which maps to 1.
    if (!cv_.wait_until(g, deadline, [this] { return signalled_; })) return 1;
  }
  // Clearing the flag under the lock consumes the signal, so one set releases at most one wait.
  signalled_ = false;
  return 0;
}

bool event_t::set() {
  std::lock_guard<std::mutex> g(m_);
  signalled_ = true;
  // Waking one waiter matches the single signal that a wait consumes.
  cv_.notify_one();
  return false;
}

bool event_t::reset() {
  std::lock_guard<std::mutex> g(m_);
  signalled_ = false;
  return true;
}

namespace {
const char k_mutex_uid[] = "uid.impl.bas.ipc.mutex";
const char k_event_uid[] = "uid.impl.bas.ipc.event2";
bio_plain_chain_t<mutex_vtbl_t> s_mutex_chain;
bio_plain_chain_t<event2_vtbl_t> s_event_chain;

template <class T>
struct _bio_binder_mutex_ {
  static void lock(void* h) { static_cast<T*>(h)->lock(); }
  static bool try_lock(void* h) { return static_cast<T*>(h)->try_lock(); }
  static void unlock(void* h) { static_cast<T*>(h)->unlock(); }
};

template <class T>
struct _bio_binder_event2_ {
  static int wait(void* h, int ms) { return static_cast<T*>(h)->wait(ms); }
  static bool set(void* h) { return static_cast<T*>(h)->set(); }
  static bool reset(void* h) { return static_cast<T*>(h)->reset(); }
};
}  // namespace

void register_bas_ipc_interfaces() {
  bio_fill_and_register<mutex_t>(s_mutex_chain, k_mutex_uid, [](mutex_vtbl_t& v) {
    v.lock = &_bio_binder_mutex_<mutex_t>::lock;
    v.try_lock = &_bio_binder_mutex_<mutex_t>::try_lock;
    v.unlock = &_bio_binder_mutex_<mutex_t>::unlock;
  });
  bio_fill_and_register<event_t>(s_event_chain, k_event_uid, [](event2_vtbl_t& v) {
    v.wait = &_bio_binder_event2_<event_t>::wait;
    v.set = &_bio_binder_event2_<event_t>::set;
    v.reset = &_bio_binder_event2_<event_t>::reset;
  });
}

void register_bas_interfaces() {
  register_bas_ipc_interfaces();
  register_bas_timer_interfaces();
}

namespace {
void (*s_register_fn)() = [] { register_bas_ipc_interfaces(); };
// Evaluating this initialiser hands the registration function to invoke_registration during static
// initialisation.
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
