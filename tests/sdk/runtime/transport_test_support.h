// Collectors for transport completions, shared by the transport suites.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/runtime/callback.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/net/socket.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace transporttest {

using asynctest::k_wait_ms;

// One completion as the transport reports it.
struct completion_t {
  int err = -1;
  unsigned bytes = 0;
  std::string from;  // sender text of a datagram
  socket_r sock;     // socket of a connect
  bool on_worker = false;
};

// Collects completions; callbacks made from it may outlive the test body.
class collector_t : public std::enable_shared_from_this<collector_t> {
 public:
  static std::shared_ptr<collector_t> make() { return std::make_shared<collector_t>(); }

  // Waits until n completions have arrived.
  bool wait(size_t n = 1, int ms = k_wait_ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m_);
    return got_.size();
  }
  completion_t at(size_t i) {
    std::lock_guard<std::mutex> g(m_);
    return got_.at(i);
  }
  completion_t first() { return at(0); }

  void add(completion_t c) {
    c.on_worker = on_worker_thread();
    std::lock_guard<std::mutex> g(m_);
    got_.push_back(std::move(c));
    cv_.notify_all();
  }

  // Transfer completions (error value, bytes).
  bas::callback<void(unsigned, unsigned)> transfer() {
    return [self = shared_from_this()](unsigned e, unsigned n) {
      self->add({static_cast<int>(e), n, {}, {}, false});
    };
  }
  bas::callback<void(int, int)> hook() {
    return [self = shared_from_this()](int e, int n) {
      self->add({e, static_cast<unsigned>(n), {}, {}, false});
    };
  }
  bas::callback<void(int)> error_hook() {
    return [self = shared_from_this()](int e) { self->add({e, 0, {}, {}, false}); };
  }
  bas::callback<void(int, socket_r)> connected() {
    return [self = shared_from_this()](int e, socket_r s) { self->add({e, 0, {}, s, false}); };
  }
  // Datagram completions; the sender text is taken over and freed.
  bas::callback<void(char*, int, unsigned)> datagram() {
    return [self = shared_from_this()](char* from, int e, unsigned n) {
      self->add({e, n, from ? from : "(null)", {}, false});
      mem_free(from);
    };
  }
  bas::callback<void(char*, int, int)> datagram_hook() {
    return [self = shared_from_this()](char* from, int e, int n) {
      self->add({e, static_cast<unsigned>(n), from ? from : "(null)", {}, false});
      mem_free(from);
    };
  }

 private:
  static bool on_worker_thread() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name) == IO_SERVICE_POOL_THREAD_NAME;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<completion_t> got_;
};

}  // namespace transporttest
