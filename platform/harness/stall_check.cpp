/*
 * Watches one thread, by default the one that builds the check, for stalls across the main job's
 * loop turns. Callers alternate turnBegins and turnEnds. Each pair of marks (CPU and run-queue
 * time from schedstat, major page faults, a monotonic time) is judged either as a turn or as the
 * gap between turns, and a gap has its planned wait subtracted. A detached sampler thread reads
 * the watched thread's state letter every sample_every seconds and queues timed looks under a
 * shared mutex; sampledSince turns them into sleeping and disk time for each window, then trims
 * them. A failing verdict also names the app's other threads that waited most for a CPU.
 */
#include "platform/harness/stall_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/thread.h"

namespace platform_test {

namespace {

double monotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The file's text, at most `max` bytes; none when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path, size_t max) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // A file longer than `max` is cut at `max` bytes rather than refused; reads interrupted by a
  // signal are retried.
  std::string text(max, '\0');
  size_t got = 0;
  bool failed = false;
  while (got < max) {
    const ssize_t n = ::read(fd, text.data() + got, max - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failed = true;
      break;
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;
  text.resize(got);
  return text;
}

// A decimal count at `p`, which moves past it; none without a digit.
std::optional<unsigned long long> count(const char*& p) {
  // A digit is required first because strtoull would accept leading spaces or a sign; errno is
  // cleared so an overflow (ERANGE) is told apart from a real value.
  if (*p < '0' || *p > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(p, &end, 10);
  if (errno != 0) return std::nullopt;
  p = end;
  return v;
}

// Reading every thread's schedstat costs about as much as a short turn
// itself; their run-queue counts are taken at most this often, at a
// turn's start.
constexpr double kOthersEverySeconds = 0.25;

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

}  // namespace

std::optional<SchedTimes> readSchedstat(const std::string& path) {
  const auto text = readSmallFile(path, 128);
  if (!text) return std::nullopt;
  // Three counts on one line.
  const char* p = text->c_str();
  unsigned long long v[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p != ' ') return std::nullopt;
      ++p;
    }
    const auto c = count(p);
    if (!c) return std::nullopt;
    v[i] = *c;
  }
  // Any trailing text other than a newline rejects the whole line.
  if (*p != '\n' && *p != '\0') return std::nullopt;
  return SchedTimes{static_cast<double>(v[0]) / 1e9, static_cast<double>(v[1]) / 1e9};
}

std::optional<char> readThreadState(const std::string& path) {
  const auto text = readSmallFile(path, 1024);
  if (!text) return std::nullopt;
  // The thread name in parentheses may itself hold ')' or spaces, so the last ')' is used; the
  // state letter must follow it after one space and be followed by a space or the end.
  const auto close = text->rfind(')');
  if (close == std::string::npos || close + 3 > text->size() || (*text)[close + 1] != ' ')
    return std::nullopt;
  const char state = (*text)[close + 2];
  const bool letter = (state >= 'A' && state <= 'Z') || (state >= 'a' && state <= 'z');
  if (!letter || (close + 3 < text->size() && (*text)[close + 3] != ' ')) return std::nullopt;
  return state;
}

// Each look stands for the time since the look before it, clipped to [from, to], and is charged to
// the later look's state. With looks at 1.0 S, 1.1 D and 1.3 R and a window of 1.05 to 1.3, this
// gives looks 2, disk 0.05 and sleeping 0; states other than S and D count only as looks.
SampledTimes chargeSamples(const std::vector<ThreadSample>& samples, double from, double to) {
  SampledTimes out;
  for (size_t i = 1; i < samples.size(); ++i) {
    const double a = std::max(samples[i - 1].at, from);
    const double b = std::min(samples[i].at, to);
    if (b <= a) continue;
    ++out.looks;
    if (samples[i].state == 'S')
      out.sleeping += b - a;
    else if (samples[i].state == 'D')
      out.disk += b - a;
  }
  return out;
}

TurnTimes chargeTurn(double wall, const std::optional<SchedTimes>& used,
                     const SampledTimes& sampled, long major_faults, double planned) {
  TurnTimes t;
  t.wall = wall;
  t.sleeping = sampled.sleeping;
  t.disk = sampled.disk;
  t.looks = sampled.looks;
  t.major_faults = major_faults;
  t.planned = planned;
  double charged = wall;
  if (used) {
    t.cpu = std::max(0.0, used->cpu);
    t.runq = std::max(0.0, used->runq);
    // A sleeping or waiting thread is off its CPU: the looks, coarse as
    // they are, charge no more than that.
    const double off_cpu = std::max(0.0, wall - t.cpu);
    // Example: wall 1.0, cpu 0.2, runq 0.3 and sampled sleeping 0.7 give off_cpu 0.8; the result
    // is max(0.5, min(0.7, 0.8)) = 0.7. Minus a planned 0.1, blocked is 0.6.
    charged = std::max(off_cpu - t.runq, std::min(sampled.sleeping + sampled.disk, off_cpu));
  } else {
    // Without schedstat figures the whole wall time is charged, so any long turn can fail.
    t.counted = false;
  }
  t.blocked = std::max(0.0, charged - planned);
  return t;
}

std::string stallReason(const TurnTimes& t, const StallLimits& limits, bool gap) {
  const bool blocked = t.blocked > limits.blocked;
  // Time spent on a CPU is only judged within a turn, never across a gap.
  const bool busy = !gap && t.counted && t.cpu > limits.cpu;
  if (!blocked && !busy) return {};
  const char* where = gap ? "between two turns" : "within one turn";
  const char* span = gap ? "the wait" : "the turn";
  char head[320];
  // An uncounted turn's message reports wall time minus the planned wait, not `blocked`.
  if (!t.counted)
    std::snprintf(head, sizeof head,
                  "it did not turn for %.2f s %s (limit %.2f s; its time on a CPU is unknown)",
                  t.wall - t.planned, where, limits.blocked);
  else if (blocked)
    std::snprintf(head, sizeof head,
                  "it waited %.2f s %s (limit %.2f s): %s took %.2f s, %.2f s of it on a CPU and "
                  "%.2f s waiting for one",
                  t.blocked, where, limits.blocked, span, t.wall, t.cpu, t.runq);
  else
    std::snprintf(head, sizeof head,
                  "it was on a CPU for %.2f s within one turn (limit %.2f s): the turn took "
                  "%.2f s, %.2f s of it waiting and %.2f s waiting for a CPU",
                  t.cpu, limits.cpu, t.wall, t.blocked, t.runq);
  std::string out = head;
  if (gap) out += "; its planned wait " + seconds(t.planned);
  char seen[200];
  std::snprintf(seen, sizeof seen, "; seen sleeping %.2f s in %zu looks", t.sleeping, t.looks);
  out += seen;
  if (t.disk > 0 || t.major_faults > 0) {
    std::snprintf(seen, sizeof seen,
                  ", in an uninterruptible wait (memory or disk) %.2f s, %ld major page faults",
                  t.disk, t.major_faults);
    out += seen;
  }
  return out;
}

StallCheck::StallCheck(StallLimits limits, std::function<void(const std::string&)> say)
    : StallCheck(limits, std::move(say), Paths{}) {}

StallCheck::StallCheck(StallLimits limits, std::function<void(const std::string&)> say, Paths paths)
    : limits_(limits), say_(std::move(say)), paths_(std::move(paths)) {
  // The default path names the calling thread, so the check must be built on the thread it
  // watches.
  if (paths_.stat.empty()) paths_.stat = "/proc/self/task/" + std::to_string(::gettid()) + "/stat";
  // Its start never holds the checked thread: handed over while the
  // driver may be loading (see startDetachedThread).
  if (limits_.blocked > 0 && limits_.sample_every > 0)
    platform_detail::startDetachedThread(
        [s = sampler_, every = limits_.sample_every, stat = paths_.stat] {
          sample(s, every, stat);
        });
}

StallCheck::~StallCheck() {
  {
    std::lock_guard<std::mutex> l(sampler_->m);
    // No join: the sampler sees `stop` when woken and returns on its own.
    sampler_->stop = true;
  }
  sampler_->wake.notify_all();
}

pid_t StallCheck::samplerThread() const {
  std::lock_guard<std::mutex> l(sampler_->m);
  return sampler_->tid;
}

void StallCheck::sample(const std::shared_ptr<Sampler>& s, double every_seconds,
                        const std::string& stat) {
  pthread_setname_np(pthread_self(), "stall sampler");
  const auto every = std::chrono::duration<double>(every_seconds);
  std::unique_lock<std::mutex> l(s->m);
  // The sampler's id is stored under the lock so that othersRunq can leave this thread out.
  s->tid = ::gettid();
  while (!s->stop) {
    // The file is read without the lock held, so sampledSince is not held up by the read; the
    // look's time is taken after the read.
    l.unlock();
    const auto state = readThreadState(stat);
    const double at = monotonicNow();
    l.lock();
    if (state)
      s->samples.push_back({at, *state});
    else
      s->state_unreadable = true;
    // Returns early as soon as `stop` is set, instead of sleeping out the full interval.
    s->wake.wait_for(l, every, [&s] { return s->stop; });
  }
}

SampledTimes StallCheck::sampledSince(double from, double to) {
  SampledTimes out;
  bool unreadable = false;
  {
    std::lock_guard<std::mutex> l(sampler_->m);
    auto& samples = sampler_->samples;
    out = chargeSamples(samples, from, to);
    // The next window starts at `to`: the last look before it begins the
    // time the next look stands for.
    size_t keep = 0;
    while (keep + 1 < samples.size() && samples[keep + 1].at <= to) ++keep;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(keep));
    unreadable = sampler_->state_unreadable;
  }
  // Unreadable state is reported once, and the turn is still judged on schedstat alone.
  if (unreadable && !told_no_state_) {
    told_no_state_ = true;
    say_("the stall check cannot read the main thread's state (" + paths_.stat +
         "): only its time on and waiting for a CPU counts");
  }
  return out;
}

std::optional<SchedTimes> StallCheck::readThread() {
  auto times = readSchedstat(paths_.thread);
  if (!times && !told_unreadable_) {
    // Said once; every turn it cannot read is still checked.
    told_unreadable_ = true;
    say_("the stall check cannot read the main thread's time on and waiting for a CPU (" +
         paths_.thread + "): a turn counts its whole time as waiting");
  }
  return times;
}

StallCheck::Mark StallCheck::mark() {
  Mark m;
  m.sched = readThread();
  rusage use{};
  // If getrusage fails, the mark keeps its default fault count.
  if (::getrusage(RUSAGE_THREAD, &use) == 0) m.major_faults = use.ru_majflt;
  m.at = monotonicNow();
  return m;
}

std::map<pid_t, double> StallCheck::othersRunq() const {
  std::map<pid_t, double> out;
  DIR* dir = ::opendir(paths_.tasks.c_str());
  if (!dir) return out;
  // Compared with the calling thread's id, which is the watched thread when turns are marked from
  // it.
  const pid_t self = ::gettid();
  const pid_t sampler = samplerThread();
  while (const dirent* e = ::readdir(dir)) {
    const char* p = e->d_name;
    const auto tid = count(p);
    // Only all-digit entries are thread ids; "." and ".." fail here.
    if (!tid || *p != '\0') continue;
    // The check's own threads wait for a CPU as much as any other; the
    // report is about the app's.
    const auto t = static_cast<pid_t>(*tid);
    if (t == self || t == sampler) continue;
    // A thread that ended meanwhile is left out.
    if (auto times = readSchedstat(paths_.tasks + "/" + e->d_name + "/schedstat"))
      out[t] = times->runq;
  }
  ::closedir(dir);
  return out;
}

std::string StallCheck::othersReport(const std::map<pid_t, double>& now, double end) const {
  // A thread started during the turn waited all of its run-queue time
  // within it.
  std::vector<std::pair<double, pid_t>> grown;
  double total = 0;
  for (const auto& [tid, runq] : now) {
    const auto before = others_start_.find(tid);
    const double g = runq - (before == others_start_.end() ? 0 : before->second);
    if (g <= 0) continue;
    total += g;
    grown.emplace_back(g, tid);
  }
  // Reverse iterators sort by growth, largest first; equal growths put the higher thread id first.
  std::sort(grown.rbegin(), grown.rend());
  std::string out = "the app's other threads waited " + seconds(total) + " for a CPU in the last " +
                    seconds(end - others_at_);
  constexpr size_t kNamed = 4;
  for (size_t i = 0; i < grown.size() && i < kNamed; ++i) {
    auto name = readSmallFile(paths_.tasks + "/" + std::to_string(grown[i].second) + "/comm", 64);
    // A thread that ended before its name was read shows as "?".
    std::string n = name ? *name : "?";
    if (!n.empty() && n.back() == '\n') n.pop_back();
    out += (i == 0 ? " (" : ", ") + n + " " + seconds(grown[i].first);
  }
  if (!grown.empty()) out += grown.size() > kNamed ? ", ...)" : ")";
  return out;
}

TurnVerdict StallCheck::judge(const Mark& from, const Mark& to, double planned, bool gap) {
  std::optional<SchedTimes> used;
  // If either read failed, the CPU split is unknown and chargeTurn charges the whole wall time.
  if (from.sched && to.sched)
    used = SchedTimes{to.sched->cpu - from.sched->cpu, to.sched->runq - from.sched->runq};
  TurnVerdict v;
  v.times = chargeTurn(to.at - from.at, used, sampledSince(from.at, to.at),
                       to.major_faults - from.major_faults, planned);
  v.failure = stallReason(v.times, limits_, gap);
  // The other threads' report is built only for a failing verdict, so the directory scan is spent
  // only then; its end time is read after the scan.
  if (!v.failure.empty()) v.failure += "; " + othersReport(othersRunq(), monotonicNow());
  return v;
}

TurnVerdict StallCheck::turnBegins(double planned_wait) {
  TurnVerdict v;
  // A blocked limit of zero or less turns the check off: no marks are taken and verdicts stay
  // empty.
  if (limits_.blocked <= 0) return v;
  // A negative others_at_ means no baseline was ever taken. The scan runs before this turn's mark,
  // so its own time falls in the gap rather than the turn.
  if (others_at_ < 0 || monotonicNow() - others_at_ >= kOthersEverySeconds) {
    others_start_ = othersRunq();
    others_at_ = monotonicNow();
  }
  const Mark now = mark();
  // The first turn has no gap before it; a negative planned wait counts as zero.
  if (gap_start_) v = judge(*gap_start_, now, std::max(0.0, planned_wait), true);
  gap_start_.reset();
  turn_start_ = now;
  return v;
}

TurnVerdict StallCheck::turnEnds() {
  TurnVerdict v;
  // A turnEnds without a matching turnBegins does nothing.
  if (limits_.blocked <= 0 || !turn_start_) return v;
  const Mark now = mark();
  v = judge(*turn_start_, now, 0, false);
  turn_start_.reset();
  // This end mark starts the gap that the next turnBegins judges.
  gap_start_ = now;
  return v;
}

}  // namespace platform_test
