// The main job's script checks its arguments before the install and the
// build. It runs here as a copy in a scratch tree whose install, build and
// app-road scripts and whose qvdemo are stand-ins that only note that they
// ran (and, for qvdemo, what it was given): the checks and what the script
// hands on are its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/record_road.h"
#include "sdk/interface/qvsdk.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct script_run {
  int code = -1;  // exit status, -1 when it did not exit by itself
  std::string out;
  std::string err;
};

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// A folder name of exactly `bytes` bytes under `base` (absolute), with a
// space and two-byte letters in it, so that characters and bytes differ.
std::string folder_of_length(const std::string& base, size_t bytes) {
  std::string p = base + "/é folder ";
  while (p.size() + 2 <= bytes) p += "é";
  if (p.size() < bytes) p += "x";
  return p;
}

class DemoScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path base = fs::canonical(qvtest::output_dir("demo_script_" + name));
    root_ = base / "clone";
    work_ = (base / "work").string();
    fs::remove_all(root_);
    fs::remove_all(work_);
    fs::create_directories(work_);
    fs::create_directories(root_ / "scripts");
    fs::copy_file(fs::path(QV_SCRIPTS_DIR) / "demo.sh", root_ / "scripts/demo.sh");
    fs::copy_file(fs::path(QV_SCRIPTS_DIR) / "quiet.sh", root_ / "scripts/quiet.sh");
    const std::string steps = (root_ / "steps").string();
    for (const char* step : {"install-deps", "build", "app-roads"})
      write_file(root_ / "scripts" / (std::string(step) + ".sh"),
                 "echo " + std::string(step) + " >>'" + steps + "'\n");
    write_file(root_ / "build/release/bin/qvdemo",
               "#!/bin/bash\nprintf '%s\\n' \"$@\" >'" + (root_ / "qvdemo.args").string() +
                   "'\necho 'qvdemo: stand-in'\n",
               true);
  }

  // Runs the script with args from `cwd`, which the shell names `pwd`
  // (a path through a link, say).
  script_run run(const std::vector<std::string>& args, const std::string& cwd = "",
                 const std::string& pwd = "") {
    const std::string dir = cwd.empty() ? work_ : cwd;
    const std::string out = (root_ / "run.out").string(), err = (root_ / "run.err").string();
    std::vector<std::string> argv = {"bash", (root_ / "scripts/demo.sh").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("PWD", (pwd.empty() ? dir : pwd).c_str(), 1);
      // Bytes and characters differ in this locale.
      setenv("LC_ALL", "C.UTF-8", 1);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
      execv("/bin/bash", cargv.data());
      _exit(127);
    }
    script_run r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      r.code = WEXITSTATUS(status);
    r.out = qvtest::read_text(out);
    r.err = qvtest::read_text(err);
    return r;
  }

  bool nothing_made() const {
    return fs::is_empty(work_) && !fs::exists(root_ / "build/demo-output") &&
           !fs::exists(root_ / "steps") && !fs::exists(root_ / "qvdemo.args");
  }

  fs::path root_;
  std::string work_;
};

// The folder limit is the SDK's: a recording in the longest folder is
// made, one in a folder a byte longer is refused by the SDK itself.
TEST(DemoLimit, TheLongestFolderIsTheLongestWhoseRecordingTheSdkTakes) {
  const std::string base = fs::canonical(qvtest::output_dir("demo_limit")).string();
  for (size_t bytes : {k_output_dir_max, k_output_dir_max + 1}) {
    SCOPED_TRACE(bytes);
    const std::string dir = folder_of_length(base, bytes);
    fs::create_directories(dir);
    _LOCAL_RECORD_PARAM param{};
    const std::string path = dir + "/" + k_live_recording_name;
    ASSERT_LT(path.size(), sizeof(param.file_name));
    memcpy(param.file_name, path.c_str(), path.size() + 1);
    void* rec = nullptr;
    const int rc = local_record_open(&param, &rec);
    if (rec) {
      EXPECT_EQ(SDK_OK, local_record_close(rec));
    }
    EXPECT_EQ(bytes <= k_output_dir_max ? SDK_OK : SDK_ERR_ARGUMENT, rc);
    EXPECT_EQ(rc == SDK_OK, fs::exists(path));
    fs::remove_all(dir);
  }
}

// The limit the script states is the SDK's own.
TEST_F(DemoScript, UsageStatesTheSdksFolderLimit) {
  const script_run r = run({"--help"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("may take at most " + std::to_string(k_output_dir_max) + " bytes"))
      << r.out;
}

TEST_F(DemoScript, HelpPrintsTheUsageAndMakesNothing) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"out", "--help"}, {"-h", "0"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const script_run r = run(args);
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("usage: bash scripts/demo.sh [folder [milliseconds]]"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("is given as ./-x")) << r.out;
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(nothing_made());
  }
}

TEST_F(DemoScript, BadArgumentsAreRefusedBeforeTheInstallWithTheReason) {
  const std::string over = std::to_string(k_output_dir_max + 1);
  const std::string limit = "at most " + std::to_string(k_output_dir_max) + " fit";
  const std::string file = work_ + "/a-file";
  struct refusal {
    std::vector<std::string> args;
    std::vector<std::string> says;
  };
  const std::vector<refusal> cases = {
      {{"--bogus"}, {"unknown option --bogus", "usage:", "./-x"}},
      {{"-x", "out"}, {"unknown option -x", "usage:"}},
      {{"out", "-5"}, {"unknown option -5", "usage:"}},
      {{"out", "0"}, {"the video length 0 is not a whole number"}},
      {{"out", "12x"}, {"the video length 12x is not a whole number"}},
      {{"out", "10000000"}, {"the video length 10000000 is not a whole number"}},
      {{"a", "1", "b"}, {"usage:"}},
      {{""}, {"the output folder is an empty name"}},
      {{file + "/out"}, {"the output folder " + file + "/out cannot be made: Not a directory"}},
      // One byte too long, given absolute, two-byte letters in it, so
      // fewer characters than bytes.
      {{folder_of_length(work_, k_output_dir_max + 1), "100"}, {over + " bytes long", limit}},
      // The same, given relative to where the command starts.
      {{folder_of_length(work_, k_output_dir_max + 1).substr(work_.size() + 1)},
       {over + " bytes long as an absolute path (" + folder_of_length(work_, k_output_dir_max + 1) +
            ")",
        limit}},
  };
  for (const refusal& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    if (c.args[0] == file + "/out") write_file(file, "not a folder");
    const script_run r = run(c.args);
    EXPECT_EQ(2, r.code) << r.err;
    for (const std::string& s : c.says) {
      EXPECT_NE(std::string::npos, r.err.find(s)) << r.err;
    }
    EXPECT_EQ("", r.out);
    fs::remove(file);
    EXPECT_TRUE(nothing_made());
  }
}

// A folder that fits runs on: it is made, and qvdemo gets it absolute as
// the shell's cd would name it, with the length as a whole number.
TEST_F(DemoScript, AFolderThatFitsIsMadeAndHandedOnAbsolute) {
  const std::string longest = folder_of_length(work_, k_output_dir_max);
  // Where the command starts through a short link to a long folder: the
  // path that counts is the one through the link, as the user named it.
  const std::string far = folder_of_length(work_ + "/far", k_output_dir_max - 20);
  fs::create_directories(far);
  fs::create_directory_symlink(far, work_ + "/near");
  const std::string near = work_ + "/near";
  const std::string through_link = folder_of_length(near, k_output_dir_max);
  struct accepted {
    std::vector<std::string> args;
    std::string cwd, pwd;
    std::vector<std::string> handed;
  };
  const std::vector<accepted> cases = {
      {{longest, "2000"}, "", "", {longest, "2000"}},
      {{longest.substr(work_.size() + 1), "0500"}, "", "", {longest, "500"}},
      // Spelled with "./", ".." and a closing "/" the folder still fits.
      {{"x/../" + longest.substr(work_.size() + 1) + "/./"}, "", "", {longest}},
      {{through_link.substr(near.size() + 1), "7"}, far, near, {through_link, "7"}},
      {{}, "", "", {(root_ / "build/demo-output").string()}},
  };
  for (const accepted& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    fs::remove_all(longest);
    fs::remove(root_ / "steps");
    fs::remove(root_ / "qvdemo.args");
    const script_run r = run(c.args, c.cwd, c.pwd);
    EXPECT_EQ(0, r.code) << r.out << r.err;
    std::string handed;
    for (const std::string& a : c.handed) handed += a + "\n";
    EXPECT_EQ(handed, qvtest::read_text((root_ / "qvdemo.args").string()));
    EXPECT_TRUE(fs::is_directory(c.handed[0])) << c.handed[0];
    EXPECT_FALSE(fs::exists(work_ + "/x"));
    EXPECT_EQ("install-deps\nbuild\napp-roads\n", qvtest::read_text((root_ / "steps").string()));
  }
}

}  // namespace
