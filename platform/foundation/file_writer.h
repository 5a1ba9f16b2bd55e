// The one writer of a file. Whoever changes a file (the main thread too)
// hands the write over instead of waiting for the disk; the writes of one
// file run one at a time, in the order handed over, on a thread of its own
// that runs while any are queued. The process's normal end (a SIGTERM's
// too) waits for the queued writes within its grace for tracked work, so a
// change handed over is not lost there; a crash may lose the writes still
// queued.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace platform_test {
void waitFileWriterIdle(const std::string& path);
}

class FileWriter {
 public:
  // The writer of `path`, made at first use. Lives for the process: it may
  // be at work as the process ends.
  static FileWriter& of(const std::string& path);

  // Queues `job` and starts the writer's thread when it is idle.
  void hand(std::function<void()> job);

  // For a caller that notes what it handed over under a lock of its own, in
  // the order it queues: queues `job`, and answers whether the caller must
  // start() the writer once its lock is let go (no thread is started under
  // a lock a reader takes). The thread may start a little later; the jobs
  // wait for it.
  bool queue(std::function<void()> job);
  void start();

 private:
  friend void platform_test::waitFileWriterIdle(const std::string& path);
  explicit FileWriter(std::string name) : name_(std::move(name)) {}
  static FileWriter* find(const std::string& path, bool make);
  void run();
  const std::string name_;
  std::mutex m_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

namespace platform_test {
// Waits until the writer of `path` has run every job handed over (a new
// run of the app reads what the last one wrote).
void waitFileWriterIdle(const std::string& path);
}  // namespace platform_test
