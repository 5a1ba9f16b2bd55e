/*
 * Helpers shared by the test suites: capturing SDK log lines, setting TZ for a scope, making
 * output folders, polling a condition, and starting child programs with standard output into a
 * pipe. log_capture and scoped_tz swap process-wide state in their constructors and put it back in
 * their destructors. spawn_piped and finish_piped are used as a pair: the first starts the child,
 * and the second drains its pipe and then reaps it.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace qvtest {

log_capture::log_capture() {
  // The sink appends under m_, the same lock that lines() and contains() take. The previous sink
  // is kept so the destructor can put it back.
  previous_ = bio_set_log_sink([this](const std::string& s) {
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(s);
  });
}

log_capture::~log_capture() { bio_set_log_sink(previous_); }

std::vector<std::string> log_capture::lines() const {
  std::lock_guard<std::mutex> g(m_);
  // Returns a copy, so the caller reads the lines without holding the lock.
  return lines_;
}

bool log_capture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

scoped_tz::scoped_tz(const char* tz) {
  // had_ records whether TZ was set at all, so the destructor can unset it rather than set it
  // empty.
  if (const char* o = std::getenv("TZ")) {
    had_ = true;
    old_ = o;
  }
  setenv("TZ", tz, 1);
  // tzset makes the local-time functions read the new TZ.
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

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool poll_until(const std::function<bool()>& holds, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One check after the deadline, so a condition that turns true at the last moment still counts;
  // with 0 seconds this is the only check.
  return holds();
}

pid_t spawn_with(const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions) {
  if (args.empty()) return -1;
  // argv needs non-const char*, so it points into copies that live until posix_spawn returns.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

piped_child spawn_piped(const std::vector<std::string>& args, const std::string& stderr_path) {
  piped_child child;
  int p[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 onto descriptor 1 gives it a copy without
  // that flag.
  if (args.empty() || ::pipe2(p, O_CLOEXEC) != 0) return child;
  ::fcntl(p[1], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  const pid_t pid = spawn_with(args, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);
  // The write end is already closed here, so reading p[0] reaches end of file once the child's
  // output closes.
  if (pid < 0) {
    ::close(p[0]);
    return child;
  }
  child.pid = pid;
  child.out = p[0];
  return child;
}

int finish_piped(piped_child& child, std::string* out) {
  // The pipe is read to its end before waitpid, so a child blocked on the full pipe can finish.
  char buf[65536];
  for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) > 0;) out->append(buf, size_t(n));
  ::close(child.out);
  child.out = -1;
  int status = 0;
  if (child.pid < 0 || ::waitpid(child.pid, &status, 0) != child.pid) return -1;
  child.pid = -1;
  // A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qvtest
