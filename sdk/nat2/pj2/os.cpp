/*
 * Provides the event-loop layer's status text, time arithmetic, clocks and thread start-up. Each
 * thread remembers its registration in a thread-local pointer that thread_register sets; a thread
 * started here clears it when its function returns.
 */
#include "sdk/nat2/pj2/os.h"

#include <limits.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace pj2 {

namespace {
// Points at a descriptor that the registrant keeps alive. Only the first registration of a thread
// sets it.
thread_local thread_desc_t* t_registered = nullptr;
}  // namespace

// Even when errno is 0 this gives a failure status, so a caller that saw a call fail never gets
// PJ2_SUCCESS.
status_t last_error() { return errno != 0 ? errno : PJ2_EINVAL; }

std::string strerror(status_t status) {
  switch (status) {
    case PJ2_SUCCESS:
      return "Success";
    case PJ2_EPENDING:
      return "Operation pending";
    case PJ2_EEOF:
      return "End of stream";
    case PJ2_EINVAL:
      return "Invalid argument";
    case PJ2_ETOOMANY:
      return "Too many objects";
    case PJ2_EEXISTS:
      return "Already scheduled";
    case PJ2_ECLOSED:
      return "Object is closed";
    default:
      break;
  }
  // Values between 0 and PJ2_ERRNO_END are errno values and get the system's text.
  if (status > 0 && status < PJ2_ERRNO_END) {
    char buf[128];
    return strerror_r(status, buf, sizeof buf);
  }
  return "Unknown status " + std::to_string(status);
}

void time_normalize(time_val* t) {
  // Carries whole seconds out of msec, then lifts a negative msec into 0..999. For example, sec 5
  // and msec -1500 become sec 4 and msec -500, then sec 3 and msec 500.
  t->sec += t->msec / 1000;
  t->msec %= 1000;
  if (t->msec < 0) {
    t->msec += 1000;
    t->sec -= 1;
  }
}

int64_t time_to_ms(const time_val& t) {
  return static_cast<int64_t>(t.sec) * 1000 + static_cast<int64_t>(t.msec);
}

time_val time_from_ms(int64_t ms) {
  time_val t;
  t.sec = static_cast<long>(ms / 1000);
  // For negative ms the remainder is negative, and normalising fixes it. For example, -1500
  // becomes sec -1 and msec -500, then sec -2 and msec 500.
  t.msec = static_cast<long>(ms % 1000);
  time_normalize(&t);
  return t;
}

time_val gettimeofday() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  time_val t;
  t.sec = tv.tv_sec;
  t.msec = tv.tv_usec / 1000;
  return t;
}

int64_t ticks_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic, so deadlines built on it do not move when the wall clock changes.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void thread_sleep(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // After a signal, nanosleep resumes with the time left, so the full delay passes.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

status_t thread_register(const char* name, thread_desc_t* desc) {
  if (!desc) return PJ2_EINVAL;
  // An already registered thread keeps its first descriptor, and the new one is left untouched.
  if (t_registered) return PJ2_SUCCESS;
  std::memset(desc->name, 0, sizeof desc->name);
  // Copies at most 31 characters; the memset supplies the terminating zero.
  if (name) std::strncpy(desc->name, name, sizeof desc->name - 1);
  t_registered = desc;
  return PJ2_SUCCESS;
}

bool thread_is_registered() { return t_registered != nullptr; }

const char* thread_name() { return t_registered ? t_registered->name : ""; }

status_t thread_t::create(const char* name, std::function<void()> fn, size_t stack_size,
                          std::unique_ptr<thread_t>* out) {
  if (!out || !fn) return PJ2_EINVAL;
  std::unique_ptr<thread_t> t(new thread_t);
  std::string shown = name ? name : "";
  auto desc = std::make_shared<thread_desc_t>();
  t->run_ = bas::thread_run_t::start(
      shown.c_str(),
      [shown, desc, fn = std::move(fn)] {
        thread_register(shown.c_str(), desc.get());
        fn();
        // A spare goes on to other work.
        t_registered = nullptr;
      },
      stack_size);
  if (!t->run_) return last_error();
  t->joinable_ = true;
  *out = std::move(t);
  return PJ2_SUCCESS;
}

thread_t::~thread_t() {
  // A thread that drops its own handle cannot join itself: let it go.
  if (join() == EDEADLK) detach();
}

status_t thread_t::join() {
  std::lock_guard<std::mutex> g(m_);
  if (!joinable_) return PJ2_SUCCESS;
  // Joining from the thread itself would deadlock, so EDEADLK is returned and the handle stays
  // joinable.
  if (run_->on_this_thread()) return EDEADLK;
  joinable_ = false;
  run_->join();
  return PJ2_SUCCESS;
}

void thread_t::detach() {
  std::lock_guard<std::mutex> g(m_);
  joinable_ = false;
}

}  // namespace pj2
