// Small helpers shared by the benchmark programs: clocks, medians and the
// one line per measure that scripts/bench.sh gathers into its table.
#pragma once
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

inline double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time of the calling thread: what single-threaded work costs, with
// less of the noise other processes on a shared machine add to wall time.
inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Repetitions of each measure: QV_BENCH_RUNS when set, else `fallback`.
inline int runs(int fallback) {
  const char* e = std::getenv("QV_BENCH_RUNS");
  const int n = e ? std::atoi(e) : 0;
  return n > 0 ? n : fallback;
}

// The p-th percentile (0..100) by nearest rank; 0 for no samples.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(v.size()));
  const size_t i = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return v[std::min(i, v.size() - 1)];
}

inline double median(const std::vector<double>& v) {
  if (v.empty()) return 0;
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  const size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

inline std::string fmt(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// How a ratio is held against its goal.
enum class goal_t { at_most, at_least };

// One table row: "BENCH|measure|project|limit|ratio|goal|met". The ratio
// is project over limit, or for "at_least" goals limit-relative speed
// (callers pass the ratio they mean).
inline void row(const std::string& measure, const std::string& project, const std::string& limit,
                double ratio, goal_t kind, double goal) {
  const bool met = kind == goal_t::at_most ? ratio <= goal : ratio >= goal;
  std::printf("BENCH|%s|%s|%s|%.3f|%s %.2f|%s\n", measure.c_str(), project.c_str(), limit.c_str(),
              ratio, kind == goal_t::at_most ? "<=" : ">=", goal, met ? "met" : "MISSED");
  std::fflush(stdout);
}

// A row measured for what it shows, held against no goal (a base that
// other rows are measured against, or a count to watch).
inline void row_report(const std::string& measure, const std::string& project,
                       const std::string& limit, double ratio) {
  std::printf("BENCH|%s|%s|%s|%.3f|-|report\n", measure.c_str(), project.c_str(), limit.c_str(),
              ratio);
  std::fflush(stdout);
}

}  // namespace bench
