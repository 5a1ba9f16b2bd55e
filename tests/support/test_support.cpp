#include "tests/support/test_support.h"

#include <sys/stat.h>

#include <filesystem>

namespace qvtest {

log_capture::log_capture() {
  previous_ = bio_set_log_sink([this](const std::string& s) {
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(s);
  });
}

log_capture::~log_capture() { bio_set_log_sink(previous_); }

std::vector<std::string> log_capture::lines() const {
  std::lock_guard<std::mutex> g(m_);
  return lines_;
}

bool log_capture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

scoped_tz::scoped_tz(const char* tz) {
  if (const char* o = std::getenv("TZ")) {
    had_ = true;
    old_ = o;
  }
  setenv("TZ", tz, 1);
  tzset();
}

scoped_tz::~scoped_tz() {
  if (had_)
    setenv("TZ", old_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

std::string output_dir(const std::string& test_name) {
  const char* base = std::getenv("QV_TEST_OUTPUT");
  std::filesystem::path p = base ? base : std::filesystem::temp_directory_path() / "qv-test-output";
  p /= test_name;
  std::filesystem::create_directories(p);
  return p.string();
}

}  // namespace qvtest
