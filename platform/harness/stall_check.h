// The main loop's stall check. What freezes the app is its main thread
// waiting (on a socket, a lock, a condition) within one turn of the loop;
// a busy machine only delays it. So a turn is charged with the time its
// thread was blocked: neither on a CPU nor waiting on a run queue for one,
// as the scheduler counts them per thread (schedstat). A turn's CPU time
// has a bound of its own, so that a busy loop on the main thread fails too.
// Without a readable schedstat the check says so and charges the turn's
// whole (monotonic) time instead.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform_test {

// A thread's time on a CPU and waiting on a run queue, in seconds.
struct SchedTimes {
  double cpu = 0;
  double runq = 0;
};
// The first two numbers of a schedstat file ("ns on the CPU, ns waiting on
// a run queue, time slices"); none when it cannot be read or parsed.
std::optional<SchedTimes> readSchedstat(const std::string& path);

struct StallLimits {
  double blocked = 1;  // seconds; 0 or less turns the check off
  double cpu = 5;      // seconds
};

struct TurnTimes {
  double wall = 0;  // the turn's monotonic time
  double blocked = 0;
  double cpu = 0;
  double runq = 0;
  // False when the thread's schedstat could not be read: `blocked` is then
  // the whole turn.
  bool counted = true;
};

struct TurnVerdict {
  TurnTimes times;
  // Empty when the turn passed; else why it failed, with its times and
  // the run-queue growth of the process's other threads (since the turn's
  // start or shortly before).
  std::string failure;
};

class StallCheck {
 public:
  struct Paths {
    // Read on the checked thread itself.
    std::string thread = "/proc/thread-self/schedstat";
    // The process's threads, <tasks>/<tid>/schedstat and comm.
    std::string tasks = "/proc/self/task";
  };
  // `say` gets what the check has to tell outside a failure (that it
  // cannot read the schedstat).
  StallCheck(StallLimits limits, std::function<void(const std::string&)> say);
  StallCheck(StallLimits limits, std::function<void(const std::string&)> say, Paths paths);

  // Right after the loop's wait ends.
  void turnBegins();
  // Before the loop waits again, and before anything of the turn's end is
  // printed.
  TurnVerdict turnEnds();

 private:
  std::optional<SchedTimes> readThread();
  std::map<pid_t, double> othersRunq() const;
  std::string othersReport(const std::map<pid_t, double>& now, double end) const;

  StallLimits limits_;
  std::function<void(const std::string&)> say_;
  Paths paths_;
  bool told_unreadable_ = false;
  double start_ = 0;
  std::optional<SchedTimes> start_times_;
  // The other threads' run-queue counts and when they were taken.
  std::map<pid_t, double> others_start_;
  double others_at_ = -1;
};

}  // namespace platform_test
