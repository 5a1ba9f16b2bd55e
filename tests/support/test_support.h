// Small helpers shared by the test suites.
#pragma once
#include <spawn.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/runtime/log.h"

namespace qvtest {

// Captures the SDK's console messages while alive.
class log_capture {
 public:
  log_capture();
  ~log_capture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
  bio_log_sink_t previous_;
};

// Sets TZ for the scope of the object.
class scoped_tz {
 public:
  explicit scoped_tz(const char* tz);
  ~scoped_tz();

 private:
  std::string old_;
  bool had_ = false;
};

// A folder for a test's output files (created, kept after the test so a
// person can look at what it wrote).
std::string output_dir(const std::string& test_name);

// The whole of the file at `path`, bytes as they are; empty when it cannot
// be read.
std::string read_text(const std::string& path);

// Looks at `holds` every millisecond until it holds or `seconds` of real
// time have passed, then once more: whether it held.
bool poll_until(const std::function<bool()>& holds, double seconds);

// A program (args[0]) started with its standard output into a pipe of one
// page, which fills at once unless read; its standard error to
// `stderr_path` when one is given.
struct piped_child {
  int pid = -1;  // -1 when it could not start
  int out = -1;  // the pipe's reading end
};
// Starts args[0] (a path) with `actions` applied and this process's
// environment; its id, -1 when it did not start.
pid_t spawn_with(const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions);

piped_child spawn_piped(const std::vector<std::string>& args, const std::string& stderr_path = "");
// Reads the child's output to its end, closes the pipe, and waits for it:
// its exit status, or -1 when it did not exit by itself.
int finish_piped(piped_child& child, std::string* out);

}  // namespace qvtest
