// Runs a host program to its end, many times, and looks at how each run
// ended: its exit status and whether a sanitizer reported anything.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace exittest {

// How often each host runs: a fault at exit shows in a few runs of thirty.
// CTest splits them over several processes side by side (QV_EXIT_RUNS each).
constexpr int k_all_runs = 25;
inline int runs() {
  const char* given = std::getenv("QV_EXIT_RUNS");
  const int n = given ? std::atoi(given) : 0;
  return n > 0 ? n : k_all_runs;
}
// A run that has not ended by then hangs (a report racing the exit can
// deadlock the sanitizer's own exit-time check): it is killed and fails.
constexpr const char* k_hang_guard = "timeout -k 10 300 ";

struct run_t {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string output;  // standard output and error, interleaved
};

// Runs a shell command line, its error output joined to its output.
inline run_t run(const std::string& command) {
  run_t r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int w = pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

// A sanitizer's report in the output.
inline bool sanitizer_report(const std::string& output) {
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer",
                           "UndefinedBehaviorSanitizer", "runtime error:"})
    if (output.find(mark) != std::string::npos) return true;
  return false;
}

// Runs `command` runs() times; every run must end with status 0, print
// `done_mark` and leave no sanitizer report. Returns the runs that failed.
// `before` runs ahead of each run.
inline int run_many(const std::string& command, const std::string& done_mark,
                    const std::function<void()>& before = {}) {
  int failed = 0;
  const int n = runs();
  for (int i = 0; i < n; ++i) {
    if (before) before();
    const run_t r = run(k_hang_guard + command);
    const bool ok = r.status == 0 && !sanitizer_report(r.output) &&
                    r.output.find(done_mark) != std::string::npos;
    if (ok) continue;
    // The first failure is shown whole; the count says how often.
    if (failed++ == 0)
      ADD_FAILURE() << "run " << i + 1 << " ended with status " << r.status << ":\n" << r.output;
  }
  return failed;
}

}  // namespace exittest
