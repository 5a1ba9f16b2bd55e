// Clocks, a recursive lock, threads and thread registration of the
// event-loop layer.
//
// Code that calls into the traversal layer from a thread it did not start
// registers the thread once (thread_register) with a descriptor that lives
// as long as the thread; threads started here are registered already.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/nat2/pj2/pj2_status.h"
#include "sdk/runtime/spare_threads.h"

namespace pj2 {

// Seconds and milliseconds; normalised values keep msec in 0..999.
struct time_val {
  long sec = 0;
  long msec = 0;
};

void time_normalize(time_val* t);
int64_t time_to_ms(const time_val& t);
time_val time_from_ms(int64_t ms);
// Wall clock (since 1970).
time_val gettimeofday();
// Monotonic milliseconds, for deadlines.
int64_t ticks_ms();
void thread_sleep(unsigned ms);

// Recursive lock with a name for diagnostics; usable with std::lock_guard.
class lock_t {
 public:
  explicit lock_t(const char* name) : name_(name ? name : "") {}
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }
  const std::string& name() const { return name_; }

 private:
  std::recursive_mutex m_;
  std::string name_;
};

// What a registered thread is known by; the registrant keeps it alive for
// the life of the thread.
struct thread_desc_t {
  char name[32] = {};
};

// Registers the calling thread under `name`. A thread registered already
// keeps its first registration.
status_t thread_register(const char* name, thread_desc_t* desc);
bool thread_is_registered();
// The registered name, or "" for an unregistered thread.
const char* thread_name();

class thread_t {
 public:
  // Starts `fn` on a thread named `name` (registered before fn runs): a
  // spare the SDK made beforehand when one is idle (the system's default
  // stack), else a new thread; there stack_size 0 takes the system default
  // and a size below the system minimum is raised to it.
  static status_t create(const char* name, std::function<void()> fn, size_t stack_size,
                         std::unique_ptr<thread_t>* out);
  // Joins a thread that has not been detached or joined.
  ~thread_t();
  thread_t(const thread_t&) = delete;
  thread_t& operator=(const thread_t&) = delete;

  // Waits until the thread's function has returned.
  status_t join();
  // Called on the thread itself or by its creator; the thread then cleans
  // up after itself and join() does nothing.
  void detach();

 private:
  thread_t() = default;

  std::unique_ptr<bas::thread_run_t> run_;
  std::mutex m_;
  bool joinable_ = false;
};

}  // namespace pj2
