// Helpers shared by the callback, strand, active-object and timer tests.
#pragma once
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/runtime/callback.h"
#include "sdk/runtime/io_service_pool.h"

namespace asynctest {

// Longest a test waits for something that should happen within
// milliseconds; reaching it means the test failed. It only guards against
// a hang, so it stands far above any expected time: at load 75 the
// AddressSanitizer build took over ten seconds to carry a 16 MiB talk frame
// over loopback. Under ThreadSanitizer everything runs several times
// slower still. A test that checks that nothing happens passes its own
// short wait, never this one.
#ifdef __SANITIZE_THREAD__
constexpr int k_wait_ms = 180000;
#else
constexpr int k_wait_ms = 60000;
#endif

// A one-way gate: open() lets every wait() through.
class gate_t {
 public:
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(int ms = k_wait_ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return open_; });
  }
  bool is_open() {
    std::lock_guard<std::mutex> g(m_);
    return open_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls pred until it holds or the wait limit passes.
template <class P>
bool eventually(P pred, int ms = k_wait_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until every deferred release of earlier tests (a strand freed by
// a record a worker ran, an object destroyed on its strand) has ended, so
// that a process-wide count read next is a baseline of this test alone.
inline bool settled(int ms = k_wait_ms) {
  return eventually([] { return io_service_pool_pending_releases() == 0; }, ms);
}

// Waits until everything posted to s before this call has run.
inline bool drain(strand_r s) {
  auto done = std::make_shared<gate_t>();
  bas::callback<void()> marker([done] { done->open(); });
  marker.set_strand(s);
  marker();
  return done->wait();
}

// Keeps a strand busy until the returned gate is opened.
inline std::shared_ptr<gate_t> block(strand_r s) {
  auto release = std::make_shared<gate_t>();
  auto entered = std::make_shared<gate_t>();
  bas::callback<void()> blocker([release, entered] {
    entered->open();
    release->wait();
  });
  blocker.set_strand(s);
  blocker();
  entered->wait();
  return release;
}

// What happened, in order, from any thread.
struct journal_t {
  std::mutex m;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  bool has(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    for (auto& x : events)
      if (x == e) return true;
    return false;
  }
};

// Bound state that counts its live instances, padded to a chosen size.
struct live_count_t {
  std::atomic<int> live{0};
  std::atomic<int> calls{0};
  std::atomic<int> last{0};
};

template <size_t Pad>
struct tracked_fn {
  live_count_t* counts;
  char pad[Pad] = {};

  explicit tracked_fn(live_count_t* c) : counts(c) { counts->live.fetch_add(1); }
  tracked_fn(const tracked_fn& o) : counts(o.counts) { counts->live.fetch_add(1); }
  ~tracked_fn() { counts->live.fetch_sub(1); }
  template <class... A>
  void operator()(A... v) const {
    int sum = (0 + ... + static_cast<int>(v));
    counts->last.store(sum);
    counts->calls.fetch_add(1);
  }
};

// A strand handle owned by the test.
struct owned_strand_t {
  strand_r s;
  owned_strand_t() { s.create(); }
  ~owned_strand_t() { s.release(); }
  bool running_here() { return asio_strand_of(s).running_in_this_thread(); }
};

// Rounds of a race test: each round is one chance for the two sides to
// meet; ThreadSanitizer flags unguarded shared state in any round.
constexpr int k_race_rounds = 200;

// Starts a and b on two threads at the same moment and waits for both.
template <class A, class B>
void race(A a, B b) {
  std::atomic<int> ready{0};
  auto start = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread ta([&] {
    start();
    a();
  });
  std::thread tb([&] {
    start();
    b();
  });
  ta.join();
  tb.join();
}

// Worker threads of the pool that exist in this process (found by name).
inline int worker_threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == IO_SERVICE_POOL_THREAD_NAME) ++n;
  }
  closedir(d);
  return n;
}

}  // namespace asynctest
