/*
 * Keeps one FileWriter per path in a process-wide map and runs each writer's queued jobs in order
 * on a tracked thread that lives only while jobs are queued. queue and run pass control through
 * running_ under m_. queue answers true only when it turns running_ from false to true, so one
 * thread is started per idle stretch. run clears running_ and signals idle_ only after finding the
 * queue empty under that same lock, so a job queued after that point starts a new thread.
 */
#include "platform/foundation/file_writer.h"

#include <map>

#include "platform/core/thread.h"

// The map and its lock are allocated on the heap and never freed, so writers can still be found
// while the process ends. Paths are matched as exact strings, so "a/b" and "a//b" get separate
// writers.
FileWriter* FileWriter::find(const std::string& path, bool make) {
  static auto* m = new std::mutex;
  static auto* all = new std::map<std::string, FileWriter*>;
  std::lock_guard<std::mutex> l(*m);
  auto it = all->find(path);
  if (it != all->end()) return it->second;
  if (!make) return nullptr;
  // The thread name is the last path part plus " writer". For a path with no '/', npos + 1 is 0,
  // so the whole path is used.
  auto* w = new FileWriter(path.substr(path.find_last_of('/') + 1) + " writer");
  all->emplace(path, w);
  return w;
}

FileWriter& FileWriter::of(const std::string& path) { return *find(path, true); }

void FileWriter::hand(std::function<void()> job) {
  if (queue(std::move(job))) start();
}

bool FileWriter::queue(std::function<void()> job) {
  std::lock_guard<std::mutex> l(m_);
  jobs_.push_back(std::move(job));
  // A thread is already running and will reach this job; answering false keeps a second thread
  // from writing the same file.
  if (running_) return false;
  running_ = true;
  return true;
}

void FileWriter::start() {
  // The process's normal end waits for it within its grace. It waits for
  // no other work: during a load it runs on a thread kept for such work.
  platform_detail::startTrackedThread(
      name_, [this] { run(); }, /*end_waits=*/true, platform_detail::ThreadNeed::reserved);
}

void FileWriter::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> l(m_);
      if (jobs_.empty()) {
        // running_ is cleared under the lock that queue checks, so a job cannot be queued after
        // this check and then be left with no thread to run it.
        running_ = false;
        idle_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so handing new jobs never waits for the disk. A job that
    // hands another job has it picked up by this same loop.
    job();
  }
}

namespace platform_test {
void waitFileWriterIdle(const std::string& path) {
  FileWriter* w = FileWriter::find(path, false);
  // For a path that has no writer, this returns at once and does not create one.
  if (!w) return;
  std::unique_lock<std::mutex> l(w->m_);
  w->idle_.wait(l, [w] { return !w->running_; });
}
}  // namespace platform_test
