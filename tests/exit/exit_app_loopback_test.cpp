// The app returns from main with the live page open: its display thread,
// audio and the SDK's threads still run while the process ends. The app
// runs against the simulated peers of the main job.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/exit/exit_runs.h"
#include "tests/support/test_support.h"

namespace {

// The simulated peers in a process of their own, serving until their
// standard input closes.
class peers_t {
 public:
  peers_t() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(QVPEERS_PATH, QVPEERS_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // The first line names the platform's address as its third word.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::istringstream words(line);
    std::string a, b;
    words >> a >> b >> platform_;
  }
  ~peers_t() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& platform() const { return platform_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string platform_;
};

// Runs the app on `road` against fresh simulated peers, runs() times; every
// run must end with status 0 and show `done_mark`.
void runRoad(const char* road, const char* done_mark) {
  peers_t peers;
  ASSERT_FALSE(peers.platform().empty()) << "the simulated peers did not start";
  const std::string root = qvtest::output_dir("exit_app");
  // Its own folder: other parts of the runs go on side by side.
  const std::string app_root = root + "/app-" + std::to_string(getpid());
  // Its many runs side by side measure the exit, not how long a loaded
  // machine takes to load the GL driver for the first live page: no stall
  // check.
  const std::string command = std::string(QVAPP_PATH) + " --root '" + app_root + "' --bundle '" +
                              QV_APP_BUNDLE + "' --info OMEServiceUrl=" + peers.platform() +
                              " --ifmap en0=lo --audio-sink null --road-drain 0 --stall-limit 0" +
                              " --road '" + road + "'";
  // Every run starts as a fresh installation.
  EXPECT_EQ(0, exittest::run_many(command, done_mark,
                                  [&] { std::filesystem::remove_all(app_root); }))
      << "of " << exittest::runs() << " runs";
}

TEST(ExitApp, ReturnsFromMainWithTheLivePageOpen) { runRoad(EXIT_LIVE_ROAD, "Front door:(直连)"); }

// The process ends right after the live page has closed: the page's display
// thread, which drew, is ending itself meanwhile.
TEST(ExitApp, ReturnsFromMainRightAfterTheLivePageClosed) {
  runRoad(EXIT_LIVE_BACK_ROAD, "wait QVExpandViewController 30");
}

}  // namespace
