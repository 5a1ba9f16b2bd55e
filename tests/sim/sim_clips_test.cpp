// The kept clips and tones of the simulated peers: a clip is encoded once
// and read back on later starts; a kept file that is damaged or of another
// clip is encoded again; every setting that shapes a clip, and the
// encoder's identity, names another file; an encode stopped with its
// process leaves no encoder running, no clip under its final name and no
// scratch folder; one killed outright leaves a scratch folder that the
// next start removes.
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
#include <utility>
#include <vector>

#include "sim/device/sim_camera_audio.h"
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

// A stand-in encoder: runs `body` with $out set to the output file (the
// last argument).
std::string stand_in(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n"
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

// Ways a kept file can be found damaged, each applied to `kept`, whose
// whole bytes are `whole`.
struct damage_t {
  const char* what;
  std::function<void()> damage;
};
std::vector<damage_t> damages(const std::string& kept, const std::vector<uint8_t>& whole) {
  return {
      {"missing", [=] { fs::remove(kept); }},
      {"truncated", [=] { fs::resize_file(kept, whole.size() / 2); }},
      {"its last byte cut",
       [=] {
         qvsim::write_file_bytes(kept, {whole.begin(), whole.end() - 1});
       }},
      {"a byte changed",
       [=] {
         auto b = whole;
         b[b.size() / 2] ^= 0x20;
         qvsim::write_file_bytes(kept, b);
       }},
      {"empty", [=] { qvsim::write_file_bytes(kept, {}); }},
      {"no header",
       [=] {
         qvsim::write_file_bytes(kept, {whole.begin() + 40, whole.end()});
       }},
  };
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
  auto rows = damages(kept, whole);
  rows.push_back({"another clip's file",
                  [&] { fs::copy_file(other, kept, fs::copy_options::overwrite_existing); }});
  for (const damage_t& r : rows) {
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

int lines_in(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// A later start of the program reads the kept clip: it starts no encoder,
// not even to ask it its version.
TEST_F(KeptClips, ALaterStartRunsNoEncoder) {
  const std::string dir = qvtest::output_dir("sim_clips_later_start");
  const std::string starts = dir + "/starts";
  fs::remove(starts);
  const std::string encoder =
      stand_in(dir, "encoder", "echo \"$*\" >> '" + starts + "'\nexec ffmpeg \"$@\"");
  for (const char* expected : {"encoder runs 1,", "encoder runs 0,"}) {
    SCOPED_TRACE(expected);
    qvtest::piped_child child = qvtest::spawn_piped({CLIP_HOST, folder_, encoder});
    ASSERT_GT(child.pid, 0);
    std::string out;
    EXPECT_EQ(qvtest::finish_piped(child, &out), 0) << out;
    EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
  }
  EXPECT_EQ(look(folder_).clips.size(), 1u);
  EXPECT_EQ(lines_in(starts), 1) << qvsim::read_file_bytes(starts).size();
}

// The encoder's identity changes with the program's file and is told
// without starting it.
TEST(EncoderIdentity, FollowsTheProgramsFile) {
  const std::string dir = qvtest::output_dir("sim_clips_identity");
  const std::string marker = dir + "/started";
  fs::remove(marker);
  const std::string program = stand_in(dir, "encoder", "touch '" + marker + "'");
  const std::string first = qvsim::program_identity(program);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(qvsim::program_identity(program), first);
  EXPECT_FALSE(fs::exists(marker)) << "the program was started";
  struct Row {
    const char* what;
    std::function<std::string()> change;  // the program's path after it
  } const rows[] = {
      {"another modification time",
       [&] {
         fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(5));
         return program;
       }},
      {"another size",
       [&] {
         std::ofstream(program, std::ios::app) << "# one line more\n";
         return program;
       }},
      {"a copy elsewhere",
       [&] {
         const std::string copy = dir + "/copy";
         fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
         return copy;
       }},
  };
  std::set<std::string> seen = {first};
  for (const Row& r : rows) {
    const std::string identity = qvsim::program_identity(r.change());
    EXPECT_FALSE(identity.empty()) << r.what;
    EXPECT_TRUE(seen.insert(identity).second) << r.what;
  }
  EXPECT_EQ(qvsim::program_identity(dir + "/missing"), "");
  EXPECT_EQ(qvsim::program_identity("qv-no-such-program"), "");
  EXPECT_NE(qvsim::program_identity("ffmpeg"), "") << "looked up in PATH";
}

// Arguments reach the program as they stand: no shell reads them.
TEST(RunProgram, PassesEachArgumentAsItStands) {
  const std::string dir = qvtest::output_dir("sim_clips_arguments");
  const std::string got = dir + "/got", planted = dir + "/planted";
  fs::remove(got);
  fs::remove(planted);
  const std::string program = dir + "/show";
  std::ofstream(program, std::ios::trunc) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << got << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::vector<std::string> args = {
      "a b", "it's", "$(touch " + planted + ")", "`touch " + planted + "`", "; touch " + planted,
      "*"};
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  ASSERT_TRUE(qvsim::run_program(argv, dir + "/log", &error)) << error;
  std::ifstream in(got);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, args);
  EXPECT_FALSE(fs::exists(planted));
}

// The camera's tone is kept as the clips are: read back whole on a later
// call, made again when its file is damaged.
TEST_F(KeptClips, AKeptToneIsReadBackAndADamagedOneMadeAgain) {
  // The frames' payloads, each ended by its length.
  auto payloads = [](const std::vector<qvsim::media_frame_t>& frames) {
    std::string out;
    for (const auto& f : frames) out += f.payload + std::to_string(f.payload.size()) + ";";
    return out;
  };
  auto tone_file = [&] {
    std::vector<std::string> found;
    for (const auto& c : look(folder_).clips)
      if (fs::path(c).filename().string().rfind("tone-", 0) == 0) found.push_back(c);
    return found;
  };
  for (const auto kind : {qvsim::sim_audio_kind::aac, qvsim::sim_audio_kind::mulaw}) {
    SCOPED_TRACE(kind == qvsim::sim_audio_kind::aac ? "aac" : "mulaw");
    fs::remove_all(folder_);
    std::string error;
    const int runs = qvsim::encoder_runs();
    const auto first = payloads(qvsim::tone_frames(kind, 1000, 2, &error));
    ASSERT_FALSE(first.empty()) << error;
    EXPECT_EQ(qvsim::encoder_runs(), runs + 1);
    const auto files = tone_file();
    ASSERT_EQ(files.size(), 1u);
    const std::string kept = files[0];
    EXPECT_EQ(look(folder_).scratch, std::vector<std::string>{});
    EXPECT_TRUE(payloads(qvsim::tone_frames(kind, 1000, 2, &error)) == first);
    EXPECT_EQ(qvsim::encoder_runs(), runs + 1);
    // Another tone is another file.
    ASSERT_FALSE(qvsim::tone_frames(kind, 500, 2, &error).empty()) << error;
    EXPECT_EQ(tone_file().size(), 2u);

    const auto whole = qvsim::read_file_bytes(kept);
    for (const damage_t& r : damages(kept, whole)) {
      SCOPED_TRACE(r.what);
      r.damage();
      const int before = qvsim::encoder_runs();
      EXPECT_TRUE(payloads(qvsim::tone_frames(kind, 1000, 2, &error)) == first) << error;
      EXPECT_EQ(qvsim::encoder_runs(), before + 1);
      EXPECT_TRUE(qvsim::read_file_bytes(kept) == whole);
    }
  }
}

// A program killed outright (SIGKILL) mid-encode leaves its scratch
// folder; the next one to keep clips in the folder removes it, and only
// scratch folders whose owner has ended: not those of a program still
// encoding, nor one whose number a new process has taken.
TEST_F(KeptClips, AScratchFolderIsRemovedOnlyOnceItsOwnerHasEnded) {
  const std::string dir = qvtest::output_dir("sim_clips_orphans");
  auto encoder_in = [&](const std::string& name) {
    const std::string pid_file = dir + "/" + name + ".pid";
    fs::remove(pid_file);
    const std::string program =
        stand_in(dir, name,
                 "printf partial > \"$out\"\necho $$ > '" + pid_file + ".new' && mv '" + pid_file +
                     ".new' '" + pid_file + "'\nexec sleep 600");
    return std::make_pair(program, pid_file);
  };
  auto scratch_of = [&](pid_t pid) {
    std::vector<std::string> found;
    for (const auto& name : look(folder_).scratch)
      if (name.rfind(".encoding-" + std::to_string(pid) + "-", 0) == 0) found.push_back(name);
    return found;
  };
  // A host and its encoder, both ended with the test whatever its outcome.
  struct host_t {
    qvtest::piped_child child;
    pid_t pid = 0;  // the child's, kept after it is reaped
    pid_t encoder = 0;
    ~host_t() {
      if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        std::string ignored;
        qvtest::finish_piped(child, &ignored);
      }
      if (encoder > 0 && running(encoder)) ::kill(encoder, SIGKILL);
    }
  };
  auto start_host = [&](const std::string& name, host_t* h) {
    const auto [program, pid_file] = encoder_in(name);
    h->child = qvtest::spawn_piped({CLIP_HOST, folder_, program});
    ASSERT_GT(h->child.pid, 0);
    h->pid = h->child.pid;
    ASSERT_TRUE(within([&] { return fs::exists(pid_file); })) << "the encoder did not start";
    std::ifstream(pid_file) >> h->encoder;
    ASSERT_GT(h->encoder, 0);
  };
  fs::create_directories(folder_);
  host_t killed, alive;
  start_host("killed", &killed);
  ASSERT_EQ(scratch_of(killed.pid).size(), 1u);
  ::kill(killed.child.pid, SIGKILL);
  std::string out;
  EXPECT_EQ(qvtest::finish_piped(killed.child, &out), -1) << out;
  EXPECT_TRUE(within([&] { return !running(killed.encoder); })) << "the encoder outlived it";
  ASSERT_EQ(scratch_of(killed.pid).size(), 1u) << "a killed program cleans nothing up";
  start_host("alive", &alive);

  const pid_t self = ::getpid();
  const unsigned long long started = qvsim::process_start_ticks(self);
  ASSERT_GT(started, 0u);
  struct Row {
    std::string name;
    bool stays;
  } const rows[] = {
      {qvsim::scratch_prefix(self, started) + "Ab12Cd", true},
      // The same number, another start: the owner ended and its number
      // was given to a new process.
      {qvsim::scratch_prefix(self, started + 1) + "Ab12Cd", false},
      {qvsim::scratch_prefix(alive.pid, 1) + "Ab12Cd", false},
      // Named by no process of ours: not for us to judge.
      {".encoding-Ab12Cd", true},
      {".encoding-x-1-Ab12Cd", true},
  };
  for (const Row& r : rows) fs::create_directories(fs::path(folder_) / r.name / "inside");
  std::ofstream(fs::path(folder_) / (qvsim::scratch_prefix(self, started + 1) + "file"))
      << "a file, not a folder";

  qvsim::keep_clips_in(folder_);
  EXPECT_EQ(scratch_of(killed.pid), std::vector<std::string>{});
  EXPECT_EQ(scratch_of(alive.pid).size(), 1u) << "the running encode's own folder stays";
  for (const Row& r : rows) EXPECT_EQ(fs::exists(fs::path(folder_) / r.name), r.stays) << r.name;
  EXPECT_TRUE(fs::exists(fs::path(folder_) / (qvsim::scratch_prefix(self, started + 1) + "file")));

  ::kill(alive.child.pid, SIGTERM);
  EXPECT_EQ(qvtest::finish_piped(alive.child, &out), -1) << out;
  EXPECT_TRUE(within([&] { return !running(alive.encoder); }));
}

TEST_F(KeptClips, EverySettingThatShapesAClipNamesAnotherFile) {
  const qvsim::h264_stream_spec base;
  const std::string version = "/usr/bin/ffmpeg 300000 1700000000.0";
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
  std::set<std::string> names = {
      qvsim::kept_clip_name(base, version),
      qvsim::kept_clip_name(base, "/usr/bin/ffmpeg 300000 1700000001.0")};
  EXPECT_EQ(names.size(), 2u) << "the encoder's identity";
  EXPECT_EQ(qvsim::kept_clip_name(base, version), qvsim::kept_clip_name(base, version));
  for (const Row& r : rows) {
    qvsim::h264_stream_spec s = base;
    r.change(s);
    EXPECT_TRUE(names.insert(qvsim::kept_clip_name(s, version)).second) << r.what;
  }
  // Another encoder program encodes anew, beside the kept clip.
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
