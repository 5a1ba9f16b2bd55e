#include "platform/harness/stall_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace platform_test {

namespace {

double monotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The file's text, at most `max` bytes; none when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path, size_t max) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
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
  if (*p != '\n' && *p != '\0') return std::nullopt;
  return SchedTimes{static_cast<double>(v[0]) / 1e9, static_cast<double>(v[1]) / 1e9};
}

StallCheck::StallCheck(StallLimits limits, std::function<void(const std::string&)> say)
    : StallCheck(limits, std::move(say), Paths{}) {}

StallCheck::StallCheck(StallLimits limits, std::function<void(const std::string&)> say, Paths paths)
    : limits_(limits), say_(std::move(say)), paths_(std::move(paths)) {}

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

std::map<pid_t, double> StallCheck::othersRunq() const {
  std::map<pid_t, double> out;
  DIR* dir = ::opendir(paths_.tasks.c_str());
  if (!dir) return out;
  const pid_t self = ::gettid();
  while (const dirent* e = ::readdir(dir)) {
    const char* p = e->d_name;
    const auto tid = count(p);
    if (!tid || *p != '\0' || static_cast<pid_t>(*tid) == self) continue;
    // A thread that ended meanwhile is left out.
    if (auto t = readSchedstat(paths_.tasks + "/" + e->d_name + "/schedstat"))
      out[static_cast<pid_t>(*tid)] = t->runq;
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
  std::sort(grown.rbegin(), grown.rend());
  std::string out = "the app's other threads waited " + seconds(total) + " for a CPU in the last " +
                    seconds(end - others_at_);
  constexpr size_t kNamed = 4;
  for (size_t i = 0; i < grown.size() && i < kNamed; ++i) {
    auto name = readSmallFile(paths_.tasks + "/" + std::to_string(grown[i].second) + "/comm", 64);
    std::string n = name ? *name : "?";
    if (!n.empty() && n.back() == '\n') n.pop_back();
    out += (i == 0 ? " (" : ", ") + n + " " + seconds(grown[i].first);
  }
  if (!grown.empty()) out += grown.size() > kNamed ? ", ...)" : ")";
  return out;
}

void StallCheck::turnBegins() {
  if (limits_.blocked <= 0) return;
  if (others_at_ < 0 || monotonicNow() - others_at_ >= kOthersEverySeconds) {
    others_start_ = othersRunq();
    others_at_ = monotonicNow();
  }
  start_times_ = readThread();
  start_ = monotonicNow();
}

TurnVerdict StallCheck::turnEnds() {
  TurnVerdict v;
  if (limits_.blocked <= 0) return v;
  const double end = monotonicNow();
  const auto end_times = start_times_ ? readThread() : std::nullopt;
  TurnTimes& t = v.times;
  t.wall = end - start_;
  if (start_times_ && end_times) {
    t.cpu = std::max(0.0, end_times->cpu - start_times_->cpu);
    t.runq = std::max(0.0, end_times->runq - start_times_->runq);
    t.blocked = std::max(0.0, t.wall - t.cpu - t.runq);
  } else {
    t.counted = false;
    t.blocked = t.wall;
  }
  const bool blocked = t.blocked > limits_.blocked;
  const bool busy = t.counted && t.cpu > limits_.cpu;
  if (!blocked && !busy) return v;
  char head[256];
  if (!t.counted)
    std::snprintf(head, sizeof head,
                  "it did not turn for %.2f s (limit %.2f s; its time on a CPU is unknown)", t.wall,
                  limits_.blocked);
  else if (blocked)
    std::snprintf(head, sizeof head,
                  "it waited %.2f s within one turn (limit %.2f s): the turn took %.2f s, %.2f s "
                  "of it on a CPU and %.2f s waiting for one",
                  t.blocked, limits_.blocked, t.wall, t.cpu, t.runq);
  else
    std::snprintf(head, sizeof head,
                  "it was on a CPU for %.2f s within one turn (limit %.2f s): the turn took "
                  "%.2f s, %.2f s of it waiting and %.2f s waiting for a CPU",
                  t.cpu, limits_.cpu, t.wall, t.blocked, t.runq);
  v.failure = std::string(head) + "; " + othersReport(othersRunq(), monotonicNow());
  return v;
}

}  // namespace platform_test
