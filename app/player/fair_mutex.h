// A lock handed out in the order it was asked for.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The live display's loop unlocks and locks again frame after frame. With a
// plain mutex, a main-thread call woken by the unlock finds the lock taken
// again whenever the loop runs on, and waits until the loop has drained its
// frames (most of a second on a busy machine, where frames pile up). Here a
// waiter is served before a later lock, so it waits for one hold at most.
class FairMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(m_);
    const uint64_t mine = next_++;
    turn_.wait(l, [&] { return serving_ == mine; });
  }
  // Whether a lock() is waiting for its turn.
  bool hasWaiters() {
    std::lock_guard<std::mutex> l(m_);
    return next_ - serving_ > 1;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> l(m_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the next ticket given out
  uint64_t serving_ = 0;  // the ticket that holds the lock or may take it
};
