// The kept clips of the simulated peers: a clip is encoded once and read
// back on later starts; a kept file that is damaged or of another clip is
// encoded again; every setting that shapes a clip, and the encoder's
// version, names another file; an encode stopped with its process leaves
// no encoder running, no clip under its final name and no scratch folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/media/h264_source.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The folder's kept clips and scratch folders.
struct folder_view {
  std::vector<std::string> clips;
  std::vector<std::string> scratch;
};
folder_view look(const std::string& folder) {
  folder_view v;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".clip") v.clips.push_back(e.path().string());
    if (name.rfind(".encoding-", 0) == 0) v.scratch.push_back(name);
  }
  return v;
}

// A stand-in encoder: answers "-version", and otherwise runs `body` with
// $out set to the output file (the last argument).
std::string stand_in(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::trunc)
      << "#!/bin/sh\n"
         "if [ \"$1\" = -version ]; then echo \"stand-in encoder 1\"; exit 0; fi\n"
         "for a; do out=$a; done\n"
      << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

bool within(const std::function<bool()>& what, double seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!what() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return what();
}

// Running, not a zombie left for its parent.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class KeptClips : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qvtest::output_dir(
                  "sim_clips_" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) +
              "/clips";
    fs::remove_all(folder_);
    qvsim::keep_clips_in(folder_);
  }
  void TearDown() override {
    qvsim::keep_clips_in("");
    qvsim::use_encoder("ffmpeg");
  }
  std::string folder_;
};

TEST_F(KeptClips, AKeptClipIsReadBackAndADamagedOneEncodedAgain) {
  qvsim::h264_stream_spec spec;
  std::string error;
  const int runs = qvsim::encoder_runs();
  const auto first = qvsim::make_h264_stream(spec, &error);
  ASSERT_FALSE(first.empty()) << error;
  EXPECT_EQ(qvsim::encoder_runs(), runs + 1);
  auto seen = look(folder_);
  ASSERT_EQ(seen.clips.size(), 1u);
  EXPECT_EQ(seen.scratch, std::vector<std::string>{});
  const std::string kept = seen.clips[0];
  EXPECT_EQ(qvsim::make_h264_stream(spec, &error), first);
  EXPECT_EQ(qvsim::encoder_runs(), runs + 1);

  // A valid kept file of another clip (6 pictures, not 12).
  qvsim::h264_stream_spec shorter = spec;
  shorter.frames = 6;
  ASSERT_FALSE(qvsim::make_h264_stream(shorter, &error).empty()) << error;
  std::string other;
  for (const auto& c : look(folder_).clips)
    if (c != kept) other = c;
  ASSERT_FALSE(other.empty());
  const auto whole = qvsim::read_file_bytes(kept);
  struct Row {
    const char* what;
    std::function<void()> damage;
  } const rows[] = {
      {"missing", [&] { fs::remove(kept); }},
      {"truncated", [&] { fs::resize_file(kept, whole.size() / 2); }},
      {"its last byte cut",
       [&] {
         qvsim::write_file_bytes(kept, {whole.begin(), whole.end() - 1});
       }},
      {"a byte changed",
       [&] {
         auto b = whole;
         b[b.size() / 2] ^= 0x20;
         qvsim::write_file_bytes(kept, b);
       }},
      {"empty", [&] { qvsim::write_file_bytes(kept, {}); }},
      {"no header",
       [&] {
         qvsim::write_file_bytes(kept, {whole.begin() + 40, whole.end()});
       }},
      {"another clip's file",
       [&] { fs::copy_file(other, kept, fs::copy_options::overwrite_existing); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.damage();
    const int before = qvsim::encoder_runs();
    EXPECT_EQ(qvsim::make_h264_stream(spec, &error), first) << error;
    EXPECT_EQ(qvsim::encoder_runs(), before + 1);
    // Kept whole again.
    EXPECT_EQ(qvsim::read_file_bytes(kept), whole);
    EXPECT_EQ(qvsim::make_h264_stream(spec, &error), first);
    EXPECT_EQ(qvsim::encoder_runs(), before + 1);
  }
}

// A later start of the program reads the kept clip: it runs no encoder.
TEST_F(KeptClips, ALaterStartRunsNoEncoder) {
  for (const char* expected : {"encoder runs 1,", "encoder runs 0,"}) {
    SCOPED_TRACE(expected);
    qvtest::piped_child child = qvtest::spawn_piped({CLIP_HOST, folder_, "ffmpeg"});
    ASSERT_GT(child.pid, 0);
    std::string out;
    EXPECT_EQ(qvtest::finish_piped(child, &out), 0) << out;
    EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
  }
  EXPECT_EQ(look(folder_).clips.size(), 1u);
}

TEST_F(KeptClips, EverySettingThatShapesAClipNamesAnotherFile) {
  const qvsim::h264_stream_spec base;
  const std::string version = "ffmpeg version 5.1.9";
  struct Row {
    const char* what;
    std::function<void(qvsim::h264_stream_spec&)> change;
  } const rows[] = {
      {"width", [](auto& s) { s.width = 352; }},
      {"height", [](auto& s) { s.height = 288; }},
      {"frames", [](auto& s) { s.frames = 13; }},
      {"rate", [](auto& s) { s.fps = 30; }},
      {"key picture interval", [](auto& s) { s.gop = 12; }},
      {"headers before key pictures", [](auto& s) { s.repeat_headers = false; }},
      {"source", [](auto& s) { s.source = "color=c=red"; }},
      {"filter", [](auto& s) { s.filter = "hue=h=180"; }},
      {"bit rate", [](auto& s) { s.bitrate_kbps = 200; }},
      {"preset", [](auto& s) { s.preset = "veryfast"; }},
      {"encoder threads", [](auto& s) { s.threads = 2; }},
  };
  std::set<std::string> names = {qvsim::kept_clip_name(base, version),
                                 qvsim::kept_clip_name(base, "ffmpeg version 6.0")};
  EXPECT_EQ(names.size(), 2u) << "the encoder's version";
  EXPECT_EQ(qvsim::kept_clip_name(base, version), qvsim::kept_clip_name(base, version));
  for (const Row& r : rows) {
    qvsim::h264_stream_spec s = base;
    r.change(s);
    EXPECT_TRUE(names.insert(qvsim::kept_clip_name(s, version)).second) << r.what;
  }
  // A stand-in of another version encodes anew, beside the kept clip.
  std::string error;
  ASSERT_FALSE(qvsim::make_h264_stream(base, &error).empty()) << error;
  const std::string other =
      stand_in(qvtest::output_dir("sim_clips_version"), "encoder", "exec ffmpeg \"$@\"");
  qvsim::use_encoder(other);
  const int runs = qvsim::encoder_runs();
  ASSERT_FALSE(qvsim::make_h264_stream(base, &error).empty()) << error;
  EXPECT_EQ(qvsim::encoder_runs(), runs + 1);
  EXPECT_EQ(look(folder_).clips.size(), 2u);
}

TEST_F(KeptClips, AFailedEncodeKeepsNothing) {
  qvsim::use_encoder(stand_in(qvtest::output_dir("sim_clips_failing"), "encoder",
                              "printf partial > \"$out\"; echo broken >&2; exit 1"));
  std::string error;
  EXPECT_TRUE(qvsim::make_h264_stream(qvsim::h264_stream_spec{}, &error).empty());
  EXPECT_NE(error.find("broken"), std::string::npos) << error;
  const auto seen = look(folder_);
  EXPECT_EQ(seen.clips, std::vector<std::string>{});
  EXPECT_EQ(seen.scratch, std::vector<std::string>{});
}

// The program stopped mid-encode (as a script's trap or a terminal's
// interrupt stops the peers) takes its encoder and scratch folder with it.
TEST_F(KeptClips, AnEncodeStoppedWithItsProgramLeavesNothing) {
  const std::string dir = qvtest::output_dir("sim_clips_stopped");
  const std::string pid_file = dir + "/encoder.pid";
  const std::string encoder =
      stand_in(dir, "encoder",
               "printf partial > \"$out\"\necho $$ > '" + pid_file + ".new' && mv '" + pid_file +
                   ".new' '" + pid_file + "'\nexec sleep 600");
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove(pid_file);
    qvtest::piped_child child = qvtest::spawn_piped({CLIP_HOST, folder_, encoder});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(within([&] { return fs::exists(pid_file); })) << "the encoder did not start";
    pid_t encoder_pid = 0;
    std::ifstream(pid_file) >> encoder_pid;
    ASSERT_GT(encoder_pid, 0);
    EXPECT_EQ(look(folder_).scratch.size(), 1u);
    ::kill(child.pid, sig);
    std::string out;
    // Ended by the signal, not by exiting.
    EXPECT_EQ(qvtest::finish_piped(child, &out), -1) << out;
    EXPECT_TRUE(within([&] { return !running(encoder_pid); })) << "the encoder is still running";
    const auto seen = look(folder_);
    EXPECT_EQ(seen.clips, std::vector<std::string>{});
    EXPECT_EQ(seen.scratch, std::vector<std::string>{});
    ::kill(encoder_pid, SIGKILL);
  }
}

}  // namespace
