// The road's platform step against the simulated peers themselves, whose
// control is held a second after each line as on a busy machine: the road
// goes on only once the change is in effect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// A program with its standard input from `in` and its output and errors
// appended to `log`, which other programs append to as well: the lines
// stand in the order they were written. Its id, -1 when it did not start.
pid_t spawnInto(const std::vector<std::string>& args, int in, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const pid_t pid = qvtest::spawn_with(args, actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of `pid`, or -1 when it did not exit by itself within
// `limit` (it is killed then).
int waitExit(pid_t pid, std::chrono::seconds limit) {
  if (pid < 0) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Read before the look, so that an exit before the deadline counts.
    const bool over = std::chrono::steady_clock::now() > until;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (over) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits until `log` holds `text`, while `pid` runs, at most `limit`.
bool waitForText(const std::string& log, const std::string& text, pid_t pid,
                 std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Read before the looks, so that text written before the deadline counts.
    const bool over = std::chrono::steady_clock::now() > until;
    // Left to be waited for: only looked at.
    siginfo_t info{};
    const bool alive =
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == 0;
    if (qvtest::read_text(log).find(text) != std::string::npos) return true;
    if (!alive || over) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(RoadPlatformStepAgainstThePeers, TheNextStepRunsOnlyOnceTheHeldChangeIsApplied) {
  const std::string dir = qvtest::output_dir("road_platform_peers");
  const std::string log = dir + "/run.log", fifo = dir + "/peers.control";
  const std::string road = dir + "/platform.road";
  std::ofstream(road) << "platform 300\nsleep 0\n";
  std::ofstream(log, std::ios::trunc).flush();
  ::unlink(fifo.c_str());
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ::setenv("QV_PEERS_CONTROL_HOLD_MS", "1000", 1);
  const pid_t peers = spawnInto({QVPEERS_PATH, "--control", fifo}, input[0], log);
  ::unsetenv("QV_PEERS_CONTROL_HOLD_MS");
  ::close(input[0]);
  ASSERT_GT(peers, 0);
  // Their first run in a build encodes the cameras' clips.
  const bool ready =
      waitForText(log, "qvpeers: platform 127.0.0.1:", peers, std::chrono::seconds(300));
  int status = -1;
  if (ready) {
    status = waitExit(spawnInto({STALL_HOST, "sleep", "0", "--root", dir, "--road", road,
                                 "--peers-control", fifo},
                                -1, log),
                      std::chrono::seconds(120));
  }
  // Their input closed, the peers end.
  ::close(input[1]);
  EXPECT_EQ(waitExit(peers, std::chrono::seconds(60)), 0);
  const std::string text = qvtest::read_text(log);
  ASSERT_TRUE(ready) << text;
  EXPECT_EQ(status, 0) << text;
  const size_t applied = text.find("qvpeers: platform link: 300\n");
  const size_t passed = text.find("road line 1 passed: platform 300\n");
  const size_t next = text.find("road line 2 passed: sleep 0\n");
  ASSERT_NE(applied, std::string::npos) << text;
  ASSERT_NE(passed, std::string::npos) << text;
  ASSERT_NE(next, std::string::npos) << text;
  EXPECT_LT(applied, passed) << text;
  EXPECT_LT(passed, next) << text;
}

}  // namespace
