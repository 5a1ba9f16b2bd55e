// The harnesses' temporary folders: a folder whose process has ended
// without removing it (killed, or a death test's child) is removed by the
// next sweep; one whose process still runs, this one's own included, stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/harness/harness.h"
#include "platform/harness/temp_folders.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The system's temporary folder is `dir` for the scope of the object.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (had_)
      ::setenv("TMPDIR", old_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

// A process holding a harness's folder until its input closes, and the
// folder it printed.
struct Owner {
  pid_t pid = -1;
  int input = -1;
  std::string folder;
};

Owner startOwner() {
  Owner o;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return o;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return o;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  o.pid = qvtest::spawn_with({FOLDER_OWNER}, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  o.input = in[1];
  // Its one line, within a minute.
  std::string line;
  for (int looks = 0; looks < 600 && line.find('\n') == std::string::npos; ++looks) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (line.find('\n') != std::string::npos) o.folder = line.substr(0, line.find('\n'));
  return o;
}

// Ends the owner (its input closed, or killed) and waits for it.
void endOwner(Owner& o, bool kill) {
  if (o.pid <= 0) return;
  if (kill) ::kill(o.pid, SIGKILL);
  ::close(o.input);
  int status = 0;
  ::waitpid(o.pid, &status, 0);
  o.pid = -1;
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(HarnessFolders, FoldersOfEndedProcessesAreSweptThoseOfRunningOnesStay) {
  const std::string dir = qvtest::output_dir("harness_folders");
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  ScopedTmpdir tmp(dir);
  // Names of another kind stay, whatever they hold: an older harness's
  // folder, a file, a link to a folder.
  fs::create_directory(dir + "/qvapp-a1b2c3");
  std::ofstream(dir + "/qvapp-1-aaaaaa") << "x";
  fs::create_directory(dir + "/elsewhere");
  fs::create_directory_symlink(dir + "/elsewhere", dir + "/qvapp-2-bbbbbb");
  const std::set<std::string> others = entries(dir);

  Owner ended = startOwner(), killed = startOwner(), running = startOwner();
  ASSERT_FALSE(ended.folder.empty());
  ASSERT_FALSE(killed.folder.empty());
  ASSERT_FALSE(running.folder.empty());
  for (const Owner* o : {&ended, &killed, &running})
    EXPECT_EQ(fs::path(o->folder).parent_path(), fs::path(dir)) << o->folder;
  endOwner(ended, false);
  endOwner(killed, true);
  EXPECT_TRUE(fs::exists(ended.folder));
  EXPECT_TRUE(fs::exists(killed.folder));
  {
    platform_test::Harness h;
    const std::string own = fs::path(h.root()).parent_path().string();
    // The harness's start swept the two ended ones.
    EXPECT_FALSE(fs::exists(ended.folder));
    EXPECT_FALSE(fs::exists(killed.folder));
    EXPECT_TRUE(fs::exists(running.folder));
    EXPECT_TRUE(fs::exists(own + "/home"));
    EXPECT_EQ(platform_test::removeOrphanedHarnessFolders(), 0);
    EXPECT_TRUE(fs::exists(own + "/home"));
    EXPECT_TRUE(fs::exists(running.folder));
    std::set<std::string> expected = others;
    expected.insert(fs::path(own).filename().string());
    expected.insert(fs::path(running.folder).filename().string());
    EXPECT_EQ(entries(dir), expected);
  }
  EXPECT_TRUE(fs::exists(running.folder));
  endOwner(running, false);
  EXPECT_EQ(platform_test::removeOrphanedHarnessFolders(), 1);
  EXPECT_EQ(entries(dir), others);
}

// A death test's child dies inside its harness; the harness of the test
// that ran it removes the child's folder at its end.
TEST(HarnessFoldersDeathTest, AChildsFolderGoesWithItsParentsHarness) {
  const std::string dir = qvtest::output_dir("harness_folders_death");
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  ScopedTmpdir tmp(dir);
  // Forked where it stands: a child that ran the test from its start would
  // clear the folder first.
  GTEST_FLAG_SET(death_test_style, "fast");
  {
    platform_test::Harness h;
    EXPECT_DEATH(
        {
          platform_test::Harness child;
          std::abort();
        },
        "");
    EXPECT_EQ(entries(dir).size(), 2u);
  }
  EXPECT_TRUE(entries(dir).empty());
}

}  // namespace
