// What a turn of the main loop does in the stall tests, each for a given
// time: sleep, wait on a socket for a peer's byte, on a condition, on a
// lock that a busy thread holds, or compute.
#pragma once
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace stall_test {

inline void sleepFor(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A blocking read on a socket whose peer sends its byte after `seconds`.
inline bool waitOnSocket(double seconds) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  std::thread peer([fd = fds[1], seconds] {
    sleepFor(seconds);
    const char c = 'x';
    (void)!::write(fd, &c, 1);
  });
  char c = 0;
  const bool got = ::recv(fds[0], &c, 1, 0) == 1;
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return got;
}

inline double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Keeps the CPU busy until the thread has had `seconds` of it.
inline unsigned compute(double seconds) {
  const double until = threadCpuSeconds() + seconds;
  volatile unsigned sum = 0;
  while (threadCpuSeconds() < until)
    for (unsigned i = 0; i < 10000; ++i) sum = sum + i * i;
  return sum;
}

// A condition wait that another thread ends after `seconds`.
inline void waitOnCondition(double seconds) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread peer([&] {
    sleepFor(seconds);
    std::lock_guard<std::mutex> l(m);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return done; });
  }
  peer.join();
}

// Holds `m` for `seconds` of wall time from another thread, computing the
// whole time when `busy`, else sleeping; returns once it holds the lock.
class LockHolder {
 public:
  LockHolder(std::mutex& m, double seconds, bool busy)
      : thread_([this, &m, seconds, busy] {
          std::lock_guard<std::mutex> l(m);
          held_ = true;
          const auto until =
              std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
          volatile unsigned sum = 0;
          while (std::chrono::steady_clock::now() < until) {
            if (!busy) sleepFor(0.01);
            for (unsigned i = 0; i < 10000; ++i) sum = sum + i;
          }
        }) {
    while (!held_) std::this_thread::yield();
  }
  ~LockHolder() { thread_.join(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  std::atomic<bool> held_{false};
  std::thread thread_;
};

// Waits for a lock that a busy thread holds for `seconds`.
inline void waitOnBusyLock(double seconds) {
  std::mutex m;
  LockHolder holder(m, seconds, true);
  std::lock_guard<std::mutex> l(m);
}

// The case's time from the environment (the load script runs the cases at
// full length), else the suite's short one.
inline double envSeconds(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stod(v) : fallback;
}

}  // namespace stall_test
