// The demo's road through the interface: it signs in, logs in to the
// camera of the tree, watches live video, decodes it and saves a picture,
// then records live video to a file and plays it back. The picture is read
// back with FFmpeg's command-line tool and must be one of the simulated
// camera's pictures; the playback must give back every recorded frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "demo/live_road.h"
#include "demo/record_road.h"
#include "tests/support/h264_stream.h"
#include "tests/support/test_support.h"

namespace {

// Live video the test lets the demo watch.
constexpr int k_live_ms = 800;
// Mean difference of luma (0..255) between the saved picture and the
// camera's own picture: colour conversion there and back stays well below.
constexpr double k_same_picture = 2.0;

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the demo with args from the folder cwd (this one when empty); its
// exit status and what it printed.
int run_demo_args(const std::vector<std::string>& args, std::string* printed,
                  const std::string& cwd = "") {
  std::string cmd = cwd.empty() ? "" : "cd " + quoted(cwd) + " && ";
  cmd += QVDEMO_PATH;
  for (const std::string& a : args) cmd += " " + quoted(a);
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) printed->append(buf, n);
  return pclose(p);
}

int run_demo(const std::string& out_dir, std::string* printed, const std::string& cwd = "") {
  return run_demo_args({out_dir, std::to_string(k_live_ms)}, printed, cwd);
}

// A folder name of exactly `bytes` bytes under `base` (absolute), with a
// space and two-byte letters in it, so that characters and bytes differ.
std::string folder_of_length(const std::string& base, size_t bytes) {
  std::string p = base + "/é folder ";
  while (p.size() + 2 <= bytes) p += "é";
  if (p.size() < bytes) p += "x";
  return p;
}

double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

TEST(DemoFolder, AFolderThatCannotBeMadeIsRefusedAtTheStartWithItsReason) {
  const std::string base = qvtest::output_dir("demo_road_refused");
  const std::string file = base + "/a-file";
  std::ofstream(file) << "not a folder";
  std::string printed;
  const int status = run_demo(file + "/out", &printed);
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(2, WEXITSTATUS(status)) << printed;
  EXPECT_NE(std::string::npos,
            printed.find("the output folder " + file + "/out cannot be used: Not a directory"))
      << printed;
  // Refused before anything ran.
  EXPECT_EQ(std::string::npos, printed.find("signed in")) << printed;
}

// A folder one byte longer than the SDK's file name leaves room for, and
// how the demo must refuse it: before anything ran, making nothing, naming
// both lengths. Given absolute, relative from where the demo starts, and
// with a closing "/" (which does not count).
TEST(DemoFolder, AFolderTooLongForTheRecordingsPathIsRefusedAtTheStart) {
  const std::string base =
      std::filesystem::canonical(qvtest::output_dir("demo_road_too_long")).string();
  const std::string work = base + "/work";
  const std::string too_long = folder_of_length(work, k_output_dir_max + 1);
  const std::string rel = too_long.substr(work.size() + 1);
  const std::string says = "the output folder %s is " + std::to_string(k_output_dir_max + 1) +
                           " bytes long as an absolute path (" + too_long + "); at most " +
                           std::to_string(k_output_dir_max) + " fit";
  for (const std::string& typed : {too_long, rel, rel + "/", "x/../" + rel + "/."}) {
    SCOPED_TRACE(typed);
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::string printed;
    const int status = run_demo_args({typed, "100"}, &printed, work);
    ASSERT_TRUE(WIFEXITED(status)) << printed;
    EXPECT_EQ(2, WEXITSTATUS(status)) << printed;
    std::string expected = says;
    expected.replace(expected.find("%s"), 2, typed);
    EXPECT_NE(std::string::npos, printed.find(expected)) << printed;
    EXPECT_EQ(std::string::npos, printed.find("signed in")) << printed;
    EXPECT_TRUE(std::filesystem::is_empty(work));
  }
}

// Help prints the usage and makes nothing; any other argument that begins
// with "-" is refused with it.
TEST(DemoFolder, OptionsAreHelpOrRefusedAndMakeNothing) {
  const std::string work = qvtest::output_dir("demo_road_options") + "/work";
  struct option_case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  const std::vector<option_case> cases = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"out", "--help"}, 0, ""},
      {{"-x"}, 2, "qvdemo: unknown option -x\n"},
      {{"out", "-5"}, 2, "qvdemo: unknown option -5\n"},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::string printed;
    const int status = run_demo_args(c.args, &printed, work);
    ASSERT_TRUE(WIFEXITED(status)) << printed;
    EXPECT_EQ(c.exit_code, WEXITSTATUS(status)) << printed;
    EXPECT_NE(std::string::npos, printed.find(c.says + "qvdemo: usage: qvdemo [folder [milliseconds]]"))
        << printed;
    EXPECT_NE(std::string::npos, printed.find("is given as ./-x")) << printed;
    EXPECT_NE(std::string::npos,
              printed.find("at most\nqvdemo:     " + std::to_string(k_output_dir_max) + " bytes"))
        << printed;
    EXPECT_EQ(std::string::npos, printed.find("components registered")) << printed;
    EXPECT_TRUE(std::filesystem::is_empty(work));
  }
}

// A run of the demo in a folder of the test's own (ctest runs the tests
// side by side): the longest that fits the recording's path, with a space
// and two-byte letters in its name, not made yet, and given relative to
// where the demo starts.
class DemoRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base = std::filesystem::canonical(
        qvtest::output_dir(std::string("demo_road_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    dir_ = folder_of_length(base + "/new", k_output_dir_max);
    ASSERT_EQ(k_output_dir_max, dir_.size());
    std::filesystem::remove_all(base + "/new");
    ASSERT_EQ(0, run_demo(dir_.substr(base.size() + 1), &printed_, base)) << printed_;
  }

  std::string dir_;
  std::string printed_;
};

TEST_F(DemoRoad, SnapshotShowsTheCamerasPicture) {
  const std::string snapshot = dir_ + "/" + k_live_snapshot_name;
  const std::string& printed = printed_;
  EXPECT_NE(std::string::npos, printed.find("signed in to the platform")) << printed;
  EXPECT_NE(std::string::npos, printed.find("logged in to SIM0002: result 0")) << printed;
  EXPECT_NE(std::string::npos, printed.find("live video of channel 0: 176x144 at 25 fps"));

  // The saved picture's luma, as FFmpeg reads the file.
  const qvsim::h264_stream_spec spec = live_road_camera_spec();
  qvsim::scratch_dir_t scratch;
  std::string error;
  ASSERT_TRUE(qvsim::run_ffmpeg(
      {"-i", snapshot, "-f", "rawvideo", "-pix_fmt", "gray", scratch.file("snap.gray")},
      scratch.file("log.txt"), &error))
      << error;
  const std::vector<uint8_t> seen = qvsim::read_file_bytes(scratch.file("snap.gray"));
  ASSERT_EQ(size_t(spec.width) * spec.height, seen.size());

  const auto reference = qvtest::ffmpeg_reference_decode(qvsim::make_h264_stream(spec), spec.width,
                                                         spec.height, &error);
  ASSERT_FALSE(reference.empty()) << error;
  double best = 255, worst = 0;
  for (const qvtest::yuv420_frame& f : reference) {
    const double d = mean_difference(seen, f.y);
    best = std::min(best, d);
    worst = std::max(worst, d);
  }
  EXPECT_LT(best, k_same_picture) << "worst " << worst;
  // The pictures differ from each other, so matching one means something.
  EXPECT_GT(worst, 3 * k_same_picture) << "best " << best;
}

TEST_F(DemoRoad, RecordingPlaysBackEveryFrameForItsLength) {
  const std::string& printed = printed_;
  std::smatch rec, play;
  ASSERT_TRUE(std::regex_search(printed, rec,
                                std::regex("recorded ([0-9]+) frames of live video \\([0-9]+ s\\) "
                                           "to (.*)/live_recording\\.qvv\n")))
      << printed;
  ASSERT_TRUE(std::regex_search(
      printed, play,
      std::regex("played back live_recording\\.qvv: ([0-9]+) frames \\(([0-9]+) video, 0 "
                 "audio\\), duration ([0-9]+) ms, 176x144 at 25 fps, from SIM0002\n")))
      << printed;
  const int recorded = std::stoi(rec[1]);
  EXPECT_GT(recorded, 0);
  EXPECT_EQ(recorded, std::stoi(play[1])) << "every recorded frame played back";
  EXPECT_EQ(recorded, std::stoi(play[2])) << "all of them video";
  // The recording spans the time its frames were stamped in, which is at
  // most the time live video was recorded.
  const int duration_ms = std::stoi(play[3]);
  EXPECT_GT(duration_ms, 0);
  EXPECT_LE(duration_ms, k_live_ms);
  EXPECT_EQ(dir_, rec[2].str());
  EXPECT_FALSE(qvsim::read_file_bytes(dir_ + "/" + k_live_recording_name).empty());
}

}  // namespace
