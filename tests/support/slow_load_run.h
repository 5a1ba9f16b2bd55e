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
  // Loads a copy of `library`: its relocation `ms` long, then its
  // constructor `ctor_ms` (negative: until release(), for ever without it).
  SlowLoad(const std::string& library, const char* ms, const char* ctor_ms = "0");
  ~SlowLoad();
  SlowLoad(const SlowLoad&) = delete;
  SlowLoad& operator=(const SlowLoad&) = delete;
  // Returns once the library's relocation has begun: the loader holds thread
  // starts from then until the relocation's wait is over. False when the
  // load ended before it was seen.
  bool waitHolds();
  // Returns once the constructor runs: only the loader's own lock is held
  // from then on. False when the load ended first.
  bool waitConstructs();
  // Ends the waits given as negative.
  void release();
  // Whether the relocation's wait is over. Thread starts still wait at
  // that moment, so a thread that began before it began during the hold;
  // ended() comes later than the hold's end, after dlopen has returned.
  bool relocated() const;
  // Whether the constructor has ended (the load may not have yet).
  bool constructorEnded() const;
  bool ended() const { return ended_; }
  bool loaded() const { return handle_ != nullptr; }
  // Only for a load that ends.
  void join() { thread_.join(); }
  void detach() { thread_.detach(); }

 private:
  std::string path_;
  std::string mark_;     // made by the constructor
  std::string release_;  // made by release()
  std::atomic<bool> ended_{false};
  void* handle_ = nullptr;
  std::thread thread_;
};

}  // namespace qvtest
