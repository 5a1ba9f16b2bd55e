// What a turn of the main loop does in the stall tests, each for a given
// time: sleep, wait on a socket for a peer's byte, or compute.
#pragma once
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// The case's time from the environment (the load script runs the cases at
// full length), else the suite's short one.
inline double envSeconds(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stod(v) : fallback;
}

}  // namespace stall_test
