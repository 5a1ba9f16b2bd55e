// Loads a library whose load is slow (tests/support/slow_load) on a thread
// of its own, as the GL driver loads on a starved CPU: meanwhile the loader
// holds the lock that every thread start waits for. Each load is of a fresh
// copy, as a library loads only once in a process.
#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace qvtest {

class SlowLoad {
 public:
  // Loads a copy of `library`, `ms` long (negative: for ever).
  SlowLoad(const std::string& library, const char* ms);
  ~SlowLoad();
  SlowLoad(const SlowLoad&) = delete;
  SlowLoad& operator=(const SlowLoad&) = delete;
  // Returns once the library is mapped: the loader holds its lock from
  // before that until the load has ended. False when the load ended first.
  bool waitHolds();
  bool ended() const { return ended_; }
  bool loaded() const { return handle_ != nullptr; }
  // Only for a load that ends.
  void join() { thread_.join(); }
  void detach() { thread_.detach(); }

 private:
  std::string path_;
  std::atomic<bool> ended_{false};
  void* handle_ = nullptr;
  std::thread thread_;
};

}  // namespace qvtest
