// The main loop's stall check. What freezes the app is its main thread
// waiting (on a socket, a lock, a condition, the disk) within one turn of
// the loop, or between two turns past the wait the loop planned; a busy
// machine only delays it. So a turn, and the gap before the next one, is
// charged with the time its thread was blocked: neither on a CPU nor
// waiting on a run queue for one. Two figures measure that, and the larger
// is charged:
// - the scheduler's per-thread counts (schedstat): the turn's time less its
//   time on a CPU and on a run queue. Under load the kernel has been seen
//   booking nearly all of a sleep as run-queue time, so this figure alone
//   can pass a real freeze;
// - a sampler thread's looks at the thread's state every few milliseconds:
//   each look that finds it sleeping (S) or in an uninterruptible wait (D,
//   memory or disk) charges the time since the look before.
// A turn's CPU time has a bound of its own, so that a busy loop on the
// main thread fails too. Without a readable schedstat the check says so
// and charges the turn's whole (monotonic) time instead.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform_test {

// A thread's time on a CPU and waiting on a run queue, in seconds.
struct SchedTimes {
  double cpu = 0;
  double runq = 0;
};
// The first two numbers of a schedstat file ("ns on the CPU, ns waiting on
// a run queue, time slices"); none when it cannot be read or parsed.
std::optional<SchedTimes> readSchedstat(const std::string& path);

// The state letter of a /proc stat file: the field after the last ")"
// (the thread's name, in parentheses, may hold anything). None when it
// cannot be read or parsed.
std::optional<char> readThreadState(const std::string& path);

// One look at the checked thread: when (monotonic seconds) and its state
// (R runnable, S sleeping, D uninterruptible, ...).
struct ThreadSample {
  double at = 0;
  char state = 'R';
};

// What the looks charge to a window of time.
struct SampledTimes {
  double sleeping = 0;  // S
  double disk = 0;      // D
  size_t looks = 0;     // looks within the window
};
// Each look stands for the time since the look before it (the sampler is
// starved too on a loaded machine, so the looks come unevenly), as far as
// that time lies within [from, to]. `samples` are in time order; the first
// stands for nothing.
SampledTimes chargeSamples(const std::vector<ThreadSample>& samples, double from, double to);

struct StallLimits {
  double blocked = 1;  // seconds; 0 or less turns the check off
  double cpu = 5;      // seconds
  // Between the sampler's looks at the thread; 0 or less: no sampler.
  double sample_every = 0.005;
};

struct TurnTimes {
  double wall = 0;  // the turn's (or gap's) monotonic time
  // Charged: the larger figure, less the planned wait.
  double blocked = 0;
  double cpu = 0;
  double runq = 0;
  // The sampler's figures.
  double sleeping = 0;
  double disk = 0;
  size_t looks = 0;
  // The thread's major page faults in the turn (read from disk).
  long major_faults = 0;
  // A gap's planned wait (at most the loop's poll interval).
  double planned = 0;
  // False when the thread's schedstat could not be read: `blocked` is then
  // the whole turn.
  bool counted = true;
};

// Charges a turn or gap of `wall` seconds. `used` is the schedstat's growth
// over it (none when unreadable). The sampled figure counts no more than
// the time the thread was off a CPU.
TurnTimes chargeTurn(double wall, const std::optional<SchedTimes>& used,
                     const SampledTimes& sampled, long major_faults, double planned);

// Why a turn (`gap` false) or the gap before the next turn failed against
// the limits, without the other threads' report; empty when it passed.
std::string stallReason(const TurnTimes& t, const StallLimits& limits, bool gap);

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
    // The checked thread's stat, read by the sampler; empty: the stat of
    // the thread that makes the check.
    std::string stat = "";
  };
  // Made on the checked thread. `say` gets what the check has to tell
  // outside a failure (that it cannot read the schedstat or the state).
  StallCheck(StallLimits limits, std::function<void(const std::string&)> say);
  StallCheck(StallLimits limits, std::function<void(const std::string&)> say, Paths paths);
  // Stops the sampler, which ends by itself.
  ~StallCheck();
  StallCheck(const StallCheck&) = delete;
  StallCheck& operator=(const StallCheck&) = delete;

  // Right after the loop's wait ends, with the wait the loop planned (0
  // when it did not wait): the verdict on the gap since the last turn's
  // end (empty before the first turn).
  TurnVerdict turnBegins(double planned_wait = 0);
  // Before the loop waits again, and before anything of the turn's end is
  // printed.
  TurnVerdict turnEnds();

  // The sampler's thread id, once it runs (0 without one).
  pid_t samplerThread() const;

 private:
  struct Mark {
    double at = 0;
    std::optional<SchedTimes> sched;
    long major_faults = 0;
  };
  Mark mark();
  std::optional<SchedTimes> readThread();
  // The looks' charge since `from`, dropping the looks no later window
  // needs.
  SampledTimes sampledSince(double from, double to);
  TurnVerdict judge(const Mark& from, const Mark& to, double planned, bool gap);
  std::map<pid_t, double> othersRunq() const;
  std::string othersReport(const std::map<pid_t, double>& now, double end) const;

  StallLimits limits_;
  std::function<void(const std::string&)> say_;
  Paths paths_;
  bool told_unreadable_ = false;
  bool told_no_state_ = false;
  std::optional<Mark> turn_start_;
  std::optional<Mark> gap_start_;
  // The other threads' run-queue counts and when they were taken.
  std::map<pid_t, double> others_start_;
  double others_at_ = -1;

  // The sampler's looks. Shared with its thread, which is detached: it
  // may be made late (a thread start may wait for the loader), and the
  // check does not wait for it to end.
  struct Sampler {
    std::mutex m;  // guards all below
    std::condition_variable wake;
    bool stop = false;
    bool state_unreadable = false;
    pid_t tid = 0;
    std::vector<ThreadSample> samples;
  };
  static void sample(const std::shared_ptr<Sampler>& s, double every, const std::string& stat);
  std::shared_ptr<Sampler> sampler_ = std::make_shared<Sampler>();
};

}  // namespace platform_test
