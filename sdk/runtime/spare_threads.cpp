#include "sdk/runtime/spare_threads.h"

#include <limits.h>
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace bas {

struct thread_run_t::state_t {
  std::string name;
  std::function<void()> fn;
  std::mutex m;
  std::condition_variable ended_cv;
  bool ended = false;
  std::thread::id runner;  // guarded by m, once the run began

  void run() {
    {
      std::lock_guard<std::mutex> g(m);
      runner = std::this_thread::get_id();
    }
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    fn();
    // What the function held goes on this thread, before its end is told.
    fn = nullptr;
    std::lock_guard<std::mutex> g(m);
    ended = true;
    // The thread goes on to other work: a join asked from there is a join
    // of a run that has ended, not of its own.
    runner = std::thread::id();
    ended_cv.notify_all();
  }
};

namespace {

// Lives for the process: spares may be at work while it ends.
struct pool_t {
  std::mutex m;
  std::condition_variable work_cv;
  std::condition_variable make_cv;
  std::deque<std::shared_ptr<thread_run_t::state_t>> work;
  int threads = 0;
  int idle = 0;
  int wanted = 0;   // spares kept waiting for work
  int to_make = 0;  // replacements asked of the maker
  bool maker = false;

  // Idle spares that no queued run has claimed.
  int unclaimed() const { return idle - static_cast<int>(work.size()); }
};
pool_t& pool() {
  static auto* p = new pool_t;
  return *p;
}

void spare_main() {
  pool_t& p = pool();
  std::unique_lock<std::mutex> l(p.m);
  for (;;) {
    // Enough wait already (a replacement came for a run that has since
    // ended): this one goes.
    if (p.unclaimed() >= p.wanted) {
      --p.threads;
      return;
    }
    ++p.idle;
    p.work_cv.wait(l, [&p] { return !p.work.empty(); });
    --p.idle;
    std::shared_ptr<thread_run_t::state_t> next = std::move(p.work.front());
    p.work.pop_front();
    l.unlock();
    next->run();
    next.reset();
    pthread_setname_np(pthread_self(), "sdk spare");
    l.lock();
  }
}

bool start_spare() {
  try {
    std::thread(spare_main).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Replaces each spare that takes a run, since a run may last as long as the
// process (an event loop, a paused playback). While a load holds thread
// starts, this thread waits for it instead of the run's starter.
void maker_main() {
  pool_t& p = pool();
  std::unique_lock<std::mutex> l(p.m);
  for (;;) {
    p.make_cv.wait(l, [&p] { return p.to_make > 0; });
    --p.to_make;
    if (p.unclaimed() >= p.wanted) continue;
    // Counted before the start, which may wait for a load: the pool's lock
    // is not held meanwhile.
    ++p.threads;
    l.unlock();
    const bool made = start_spare();
    l.lock();
    if (!made) --p.threads;
  }
}

}  // namespace

void reserve_spare_threads(int count) {
  pool_t& p = pool();
  std::lock_guard<std::mutex> g(p.m);
  if (count > p.wanted) p.wanted = count;
  if (!p.maker) {
    try {
      std::thread(maker_main).detach();
      p.maker = true;
    } catch (const std::system_error&) {
      // spares that take runs are then not replaced
    }
  }
  while (p.threads < p.wanted) {
    if (!start_spare()) return;  // runs then make threads of their own
    ++p.threads;
  }
}

int spare_threads() {
  std::lock_guard<std::mutex> g(pool().m);
  return pool().threads;
}

int idle_spare_threads() {
  std::lock_guard<std::mutex> g(pool().m);
  return pool().idle;
}

namespace {
void* own_thread_main(void* arg) {
  std::unique_ptr<std::shared_ptr<thread_run_t::state_t>> s(
      static_cast<std::shared_ptr<thread_run_t::state_t>*>(arg));
  (*s)->run();
  return nullptr;
}
}  // namespace

std::unique_ptr<thread_run_t> thread_run_t::start(const char* name, std::function<void()> fn,
                                                  size_t stack_size) {
  if (!fn) return nullptr;
  auto s = std::make_shared<state_t>();
  s->name = name ? name : "";
  s->fn = std::move(fn);
  {
    pool_t& p = pool();
    std::lock_guard<std::mutex> g(p.m);
    // Only to a spare waiting now: one at work may be at it for long.
    if (p.idle > static_cast<int>(p.work.size())) {
      p.work.push_back(s);
      p.work_cv.notify_one();
      ++p.to_make;
      p.make_cv.notify_one();
      return std::unique_ptr<thread_run_t>(new thread_run_t(s));
    }
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size) {
    if (stack_size < static_cast<size_t>(PTHREAD_STACK_MIN)) stack_size = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, stack_size);
  }
  auto* arg = new std::shared_ptr<state_t>(s);
  pthread_t id;
  const int rc = pthread_create(&id, &attr, &own_thread_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    errno = rc;
    return nullptr;
  }
  return std::unique_ptr<thread_run_t>(new thread_run_t(s));
}

thread_run_t::~thread_run_t() = default;

bool thread_run_t::join() {
  std::unique_lock<std::mutex> l(s_->m);
  if (s_->runner == std::this_thread::get_id()) return false;
  s_->ended_cv.wait(l, [this] { return s_->ended; });
  return true;
}

bool thread_run_t::on_this_thread() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->runner == std::this_thread::get_id();
}

}  // namespace bas
