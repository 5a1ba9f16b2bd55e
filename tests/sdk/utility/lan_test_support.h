// Helpers of the LAN search tests: settings set for one test, a fixed
// clock, and moving the SDK's worker threads into a network namespace (the
// search opens its sockets on its strand, so on a worker thread).
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/runtime/callback.h"
#include "sdk/runtime/strand.h"
#include "sdk/utility/device_search_settings.h"

namespace lantest {

// Sets the search settings for one scope and restores the old ones.
class settings_guard {
 public:
  explicit settings_guard(const device_search_settings_t& s)
      : old_(set_device_search_settings(s)) {}
  ~settings_guard() { set_device_search_settings(old_); }

 private:
  device_search_settings_t old_;
};

// Seconds since 1970 of a local date and time.
inline int64_t local_seconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

// Moves both SDK worker threads into the network namespace of `ns_fd`:
// one blocking task per worker, each on its own strand, waits until both
// have moved, so each worker takes exactly one. True when both moved.
inline bool move_workers(int ns_fd) {
  static constexpr int k_workers = 2;
  static constexpr int k_wait_ms = 5000;
  strand_r::set_threads_count(k_workers);
  struct state_t {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    int moved = 0;
  };
  auto st = std::make_shared<state_t>();
  for (int i = 0; i < k_workers; ++i) {
    strand_r s;
    s.create();
    bas::callback<void()> task([st, ns_fd] {
      bool ok = setns(ns_fd, CLONE_NEWNET) == 0;
      std::unique_lock<std::mutex> g(st->m);
      ++st->arrived;
      st->moved += ok;
      st->cv.notify_all();
      st->cv.wait_for(g, std::chrono::milliseconds(k_wait_ms),
                      [&] { return st->arrived >= k_workers; });
    });
    s.post(task.get());
    s.release();
  }
  std::unique_lock<std::mutex> g(st->m);
  bool all = st->cv.wait_for(g, std::chrono::milliseconds(k_wait_ms),
                             [&] { return st->arrived >= k_workers; });
  return all && st->moved == k_workers;
}

}  // namespace lantest
