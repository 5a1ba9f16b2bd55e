// The headless run's terminal output. Lines are handed to a writer thread,
// so that a slow reader of standard output (a full pipe) never holds the
// thread that prints them: the main loop prints its screens and its report
// lines and turns on.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace platform_test {

class ConsoleWriter {
 public:
  // Writes to `fd`, which it does not close. Past `max_queued` bytes not
  // yet written, a print waits for room.
  explicit ConsoleWriter(int fd, size_t max_queued = kMaxQueuedBytes);
  // Writes what is queued, then ends its thread.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // The text as given, after everything printed before it.
  void print(std::string text);
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Returns once everything printed so far has been written; false when
  // the descriptor refused some of it.
  bool flush();

  static constexpr size_t kMaxQueuedBytes = size_t{64} << 20;

 private:
  void run();

  const int fd_;
  const size_t max_queued_;
  std::mutex m_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool failed_ = false;
  bool ending_ = false;
  std::thread thread_;
};

// Standard output, for the life of the process (never destroyed; what is
// still queued is written at exit).
ConsoleWriter& console();

}  // namespace platform_test
