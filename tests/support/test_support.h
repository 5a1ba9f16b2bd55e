// Small helpers shared by the test suites.
#pragma once
#include <cstdlib>
#include <ctime>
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

}  // namespace qvtest
