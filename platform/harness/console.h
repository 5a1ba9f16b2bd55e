// The headless run's terminal output. Lines are handed to a writer thread,
// so that a slow reader of standard output (a full pipe) never holds the
// thread that prints them: the main loop prints its screens and its report
// lines and turns on.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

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
  // Shared with the writer thread, which is detached: its start may wait
  // for the loader (it is handed over while the driver loads), and until
  // it runs, flush and the end write on the calling thread instead.
  struct state_t {
    explicit state_t(int fd, size_t max) : fd(fd), max_queued(max) {}
    const int fd;
    const size_t max_queued;
    std::mutex m;  // guards all below
    std::condition_variable changed;
    std::deque<std::string> queue;
    size_t queued_bytes = 0;
    bool writing = false;
    bool failed = false;
    bool ending = false;
    bool started = false;  // the writer thread runs
    bool ended = false;    // it will write no more
  };
  static void run(const std::shared_ptr<state_t>& s);
  // Writes one batch of the queue; lock held, let go meanwhile.
  static void writeBatch(state_t& s, std::unique_lock<std::mutex>& l);

  std::shared_ptr<state_t> s_;
};

// Standard output, for the life of the process (never destroyed; what is
// still queued is written at exit).
ConsoleWriter& console();

}  // namespace platform_test
