#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "sdk/runtime/callback.h"
#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/log.h"

namespace {
// How long process exit waits for the workers to finish the handler they
// are running before it leaves them be.
constexpr int k_exit_drain_ms = 2000;

std::atomic<io_service_pool*> g_pool{nullptr};

// See io_service_pool_pending_releases.
std::atomic<int64_t> g_pending{0};

// True on the pool's worker threads.
thread_local bool t_on_worker = false;

int deferred_release_delay_ms() {
  static const int ms = [] {
    const char* v = std::getenv("QV_TEST_DEFERRED_RELEASE_MS");
    return v ? std::max(0, std::atoi(v)) : 0;
  }();
  return ms;
}

// A record queued on a strand, counted pending until the references it
// holds are dropped (after it ran, or unrun when the pool goes).
struct queued_record_t {
  bas::callback<void()> cb;

  explicit queued_record_t(callback_m* m) : cb(m) { g_pending.fetch_add(1); }
  queued_record_t(queued_record_t&& o) noexcept : cb(std::move(o.cb)), counted(std::exchange(o.counted, false)) {}
  queued_record_t(const queued_record_t&) = delete;
  ~queued_record_t() {
    cb.reset();
    if (counted) g_pending.fetch_sub(1);
  }
  void operator()() { cb(); }

 private:
  bool counted = true;
};

// Guards creating, growing and stopping the pool; the common path (pool
// exists, a worker runs) takes no lock.
std::mutex& pool_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Workers still inside their run loop, for the exit drain.
struct worker_exits_t {
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
};
worker_exits_t& worker_exits() {
  static worker_exits_t* w = new worker_exits_t;
  return *w;
}

int thread_count_of(io_service_pool* p) { return __atomic_load_n(&p->thread_count, __ATOMIC_ACQUIRE); }

void worker_main(io_service_pool* p) {
  t_on_worker = true;
  for (;;) {
    try {
      p->ios.run();
      break;
    } catch (const std::exception& e) {
      // A throwing handler must not take a worker away from the pool.
      bio_log("io_service worker: handler threw: %s\n", e.what());
    } catch (...) {
      bio_log("io_service worker: handler threw\n");
    }
  }
  worker_exits_t& w = worker_exits();
  std::lock_guard<std::mutex> g(w.m);
  --w.running;
  w.cv.notify_all();
}

// At process exit the workers stop taking handlers, so none runs while the
// process tears its static objects down. The pool itself stays (its memory
// is still reachable), and a worker blocked in a handler is left alone
// after a bounded wait rather than hanging the exit.
void drain_at_exit() {
  std::lock_guard<std::mutex> g(pool_lock());
  io_service_pool* p = g_pool.load(std::memory_order_acquire);
  if (!p) return;
  p->ios.stop();
  worker_exits_t& w = worker_exits();
  bool all_out;
  {
    std::unique_lock<std::mutex> lk(w.m);
    all_out = w.cv.wait_for(lk, std::chrono::milliseconds(k_exit_drain_ms),
                            [&] { return w.running == 0; });
  }
  for (int i = 0; i < thread_count_of(p); ++i) {
    std::thread* t = p->threads[i];
    if (!t || !t->joinable()) continue;
    if (all_out && t->get_id() != std::this_thread::get_id())
      t->join();
    else
      t->detach();
  }
}

io_service_pool* create_pool() {
  static bool exit_hook = (std::atexit(drain_at_exit), true);
  (void)exit_hook;
  void* block = mem_zalloc(sizeof(io_service_pool));
  auto* p = static_cast<io_service_pool*>(block);
  p->live_strands = 0;
  new (&p->ios) boost::asio::io_context();
  p->work = new io_service_pool::work_guard_t(boost::asio::make_work_guard(p->ios));
  p->thread_count = 0;
  p->threads[0] = p->threads[1] = nullptr;
  return p;
}

// Caller holds pool_lock().
void raise_threads_locked(io_service_pool* p, int n) {
  if (n > IO_SERVICE_POOL_MAX_THREADS) n = IO_SERVICE_POOL_MAX_THREADS;
  while (thread_count_of(p) < n) {
    {
      worker_exits_t& w = worker_exits();
      std::lock_guard<std::mutex> g(w.m);
      ++w.running;
    }
    int i = thread_count_of(p);
    p->threads[i] = new std::thread(worker_main, p);
    // Named before it is counted, for debuggers and tests.
    pthread_setname_np(p->threads[i]->native_handle(), IO_SERVICE_POOL_THREAD_NAME);
    __atomic_store_n(&p->thread_count, i + 1, __ATOMIC_RELEASE);
  }
}
}  // namespace

io_service_pool* io_service_pool_get() {
  io_service_pool* p = g_pool.load(std::memory_order_acquire);
  if (p && thread_count_of(p) >= 1) return p;
  std::lock_guard<std::mutex> g(pool_lock());
  p = g_pool.load(std::memory_order_acquire);
  if (!p) {
    p = create_pool();
    g_pool.store(p, std::memory_order_release);
  }
  raise_threads_locked(p, 1);
  return p;
}

boost::asio::io_context& io_service_pool_io_service() { return io_service_pool_get()->ios; }

boost::asio::io_context& io_service_of(const void*) { return io_service_pool_io_service(); }

void io_service_pool_set_threads_count(io_service_pool* pool, int n) {
  if (n <= thread_count_of(pool)) return;
  std::lock_guard<std::mutex> g(pool_lock());
  raise_threads_locked(pool, n);
}

int io_service_pool_thread_count() {
  io_service_pool* p = g_pool.load(std::memory_order_acquire);
  return p ? thread_count_of(p) : 0;
}

int64_t io_service_pool_live_strands() {
  io_service_pool* p = g_pool.load(std::memory_order_acquire);
  return p ? __atomic_load_n(&p->live_strands, __ATOMIC_ACQUIRE) : 0;
}

void io_service_pool_stop(io_service_pool* p) {
  std::lock_guard<std::mutex> g(pool_lock());
  if (!p->ios.stopped()) {
    while (__atomic_load_n(&p->live_strands, __ATOMIC_ACQUIRE) != 0) sleep_ms(1);
    delete p->work;
    p->work = nullptr;
    p->ios.stop();
    for (int i = 0; i < thread_count_of(p); ++i) {
      if (p->threads[i] && p->threads[i]->joinable()) p->threads[i]->join();
    }
    for (int i = 0; i < thread_count_of(p); ++i) {
      delete p->threads[i];
      p->threads[i] = nullptr;
    }
  }
  delete p->work;
  p->work = nullptr;
  if (g_pool.load(std::memory_order_acquire) == p) g_pool.store(nullptr, std::memory_order_release);
  p->ios.~io_context();
  mem_free(p);
}

asio_strand_t::asio_strand_t() : strand_(boost::asio::make_strand(io_service_pool_io_service())) {
  atomic_increment(&io_service_pool_get()->live_strands);
}

asio_strand_t::~asio_strand_t() { atomic_decrement(&io_service_pool_get()->live_strands); }

int asio_strand_t::release() {
  int64_t n = atomic_decrement(count_word());
  if (static_cast<int>(n) != 0) return static_cast<int>(n);
  if (t_on_worker)
    io_service_pool_defer_release([this] { destroy_object(this); });
  else
    destroy_object(this);
  return 0;
}

void asio_strand_t::post(callback_m* cb) {
  // Always queued, even from this strand: post never runs the handler
  // inside the call.
  boost::asio::post(strand_, queued_record_t(cb));
}

int64_t io_service_pool_pending_releases() { return g_pending.load(std::memory_order_acquire); }

void io_service_pool_defer_release(std::function<void()> release) {
  const int ms = deferred_release_delay_ms();
  if (ms == 0) {
    release();
    return;
  }
  g_pending.fetch_add(1);
  auto* timer = new boost::asio::steady_timer(io_service_pool_io_service(), std::chrono::milliseconds(ms));
  timer->async_wait([timer, release = std::move(release)](const boost::system::error_code&) {
    delete timer;
    release();
    g_pending.fetch_sub(1);
  });
}

asio_strand_type& asio_strand_of(strand_r s) { return static_cast<asio_strand_t*>(s.h)->get(); }

namespace {
const char k_strand_uid[] = "uid.impl.bas.strand";
bio_plain_chain_t<strand_vtbl_t> s_strand_chain;

template <class T>
struct _bio_binder_strand_ {
  static void post(void* h, callback_m* cb) { static_cast<T*>(h)->post(cb); }
  static void set_threads_count(int n) {
    io_service_pool_set_threads_count(io_service_pool_get(), n);
  }
  static void stop_service() {
    io_service_pool* p = g_pool.load(std::memory_order_acquire);
    if (p) io_service_pool_stop(p);
  }
};
}  // namespace

void register_bas_strand_interfaces(bio_vtbl_t** primary) {
  bio_plain_chain_t<strand_vtbl_t>& c = s_strand_chain;
  static_assert(offsetof(bio_plain_chain_t<strand_vtbl_t>, object) ==
                (3 + bio_method_count<strand_vtbl_t>()) * sizeof(void*));
  *primary = &c.primary.hdr;
  if (c.primary.hdr.uid != nullptr) return;  // filled already; the values never change
  bio_detail::fill_header(c.primary.hdr, k_strand_uid);
  c.primary.post = &_bio_binder_strand_<asio_strand_t>::post;
  c.primary.set_threads_count = &_bio_binder_strand_<asio_strand_t>::set_threads_count;
  c.primary.stop_service = &_bio_binder_strand_<asio_strand_t>::stop_service;
  bio_chain_interface(&c.primary.hdr, &c.primary.hdr);
  bio_detail::fill_object(c.object, &_bio_binder_object_<asio_strand_t>::create,
                          &_bio_binder_object_<asio_strand_t>::retain,
                          &_bio_binder_object_<asio_strand_t>::release);
  bio_chain_interface(&c.primary.hdr, &c.object.hdr);
}

namespace {
void (*s_register_fn)() = [] {
  bio_vtbl_t* primary = nullptr;
  register_bas_strand_interfaces(&primary);
  bio_register_interface(primary);
};
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
