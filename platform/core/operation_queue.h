// NSOperationQueue: operations run one after another on a tracked thread
// named after the queue, which ends when the queue runs dry.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NSOperationQueue {
 public:
  NSOperationQueue();
  ~NSOperationQueue();
  NSOperationQueue(const NSOperationQueue&) = delete;
  NSOperationQueue& operator=(const NSOperationQueue&) = delete;

  // Names the worker threads started after this call.
  void setName(const std::string& name);
  std::string name() const;

  void addOperationWithBlock(std::function<void()> fn);
  // Blocks until every operation added so far has finished; the harness
  // counts the caller as parked meanwhile. Refused (false at once) when
  // called from one of this queue's own operations, which would wait for
  // itself for ever.
  bool waitUntilAllOperationsAreFinished();
  // Operations added and not finished yet.
  int64_t operationCount() const;

 private:
  struct state_t;
  std::shared_ptr<state_t> s_;
};
