#include "sim/media/kept_output.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "platform/harness/temp_folders.h"

namespace qvsim {
namespace {

namespace fs = std::filesystem;

struct kept_settings_t {
  std::mutex m;
  std::string folder;
  std::string encoder = "ffmpeg";
};
kept_settings_t& kept_settings() {
  static kept_settings_t s;
  return s;
}
std::atomic<int> g_encoder_runs{0};

// FNV-1a, 64 bits: names and checks kept outputs (not a defence against
// anyone).
uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 14695981039346656037ull) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}
uint64_t fnv1a(const std::string& s) {
  return fnv1a(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
std::string hex64(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// The program's path: as given with a slash, else the first in PATH.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// The encoder ends with the process that waits for it: a stop signal
// (interrupt, terminate, hang-up) to this process kills each encoder under
// way; the threads waiting for them remove their scratch folders, and the
// last of them ends the process with that signal. The handlers are in
// place only while an encoder runs, and only for signals whose handling
// was the default.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kNumStopSignals = sizeof kStopSignals / sizeof kStopSignals[0];
constexpr size_t kMaxEncoders = 32;
std::atomic<pid_t> g_encoders[kMaxEncoders];
std::atomic<int> g_encoding{0};
std::atomic<int> g_stop_signal{0};
std::mutex g_handlers_m;
int g_handler_users = 0;
struct sigaction g_previous[kNumStopSignals];
bool g_replaced[kNumStopSignals];

void on_stop(int sig) {
  g_stop_signal.store(sig);
  if (g_encoding.load() == 0) {
    // Nothing left to clean up: as the default would.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  for (auto& e : g_encoders) {
    const pid_t pid = e.load();
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
}

// While alive: an encode is under way, and the stop handlers are in place.
class encoding_t {
 public:
  encoding_t() {
    g_encoding.fetch_add(1);
    std::lock_guard<std::mutex> l(g_handlers_m);
    if (g_handler_users++ > 0) return;
    for (size_t i = 0; i < kNumStopSignals; ++i) {
      struct sigaction now {};
      g_replaced[i] = false;
      if (::sigaction(kStopSignals[i], nullptr, &now) != 0 || now.sa_handler != SIG_DFL ||
          (now.sa_flags & SA_SIGINFO) != 0)
        continue;
      struct sigaction act {};
      act.sa_handler = on_stop;
      sigemptyset(&act.sa_mask);
      g_replaced[i] = ::sigaction(kStopSignals[i], &act, &g_previous[i]) == 0;
    }
  }
  ~encoding_t() {
    {
      std::lock_guard<std::mutex> l(g_handlers_m);
      if (--g_handler_users == 0)
        for (size_t i = 0; i < kNumStopSignals; ++i)
          if (g_replaced[i]) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    }
    if (g_encoding.fetch_sub(1) == 1) {
      const int sig = g_stop_signal.load();
      if (sig != 0) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
      }
    }
  }
  encoding_t(const encoding_t&) = delete;
  encoding_t& operator=(const encoding_t&) = delete;
  static bool stopping() { return g_stop_signal.load() != 0; }
};

// Starts `argv` with standard input from /dev/null, output to `out_fd`
// and errors to `err_fd`, in a process group of its own, killed when the
// calling thread ends; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  const std::string path = find_program(argv[0]);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
    ::execv(path.c_str(), cargv.data());
    ::_exit(127);
  }
  ::close(in_fd);
  // Both sides set the group, so that a kill of it right after the fork
  // reaches the child.
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// Runs `argv`; its messages go to the file `log`, and to *error when it
// fails. `counted`: a run for a kept output.
bool run_child(const std::vector<std::string>& argv, const std::string& log, bool counted,
               std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (encoding_t::stopping()) return fail("the process is stopping");
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) return fail("cannot write " + log);
  const pid_t pid = spawn(argv, log_fd, log_fd);
  ::close(log_fd);
  if (pid < 0) return fail("cannot start " + argv[0]);
  if (counted) g_encoder_runs.fetch_add(1);
  std::atomic<pid_t>* slot = nullptr;
  for (auto& e : g_encoders) {
    pid_t none = 0;
    if (e.compare_exchange_strong(none, pid)) {
      slot = &e;
      break;
    }
  }
  // A stop that came before the slot was taken (or with no slot free).
  if (!slot || encoding_t::stopping()) ::kill(-pid, SIGKILL);
  const int status = wait_for(pid);
  if (slot) slot->store(0);
  if (encoding_t::stopping()) return fail(argv[0] + " was stopped with the process");
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::ostringstream m;
  m << argv[0] << " failed (" << status << "): ";
  const auto msg = read_file_bytes(log);
  m << std::string(msg.begin(), msg.end());
  return fail(m.str());
}

// This process's start, read once: it never changes.
unsigned long long own_start_ticks() {
  static const unsigned long long ticks = process_start_ticks(::getpid());
  return ticks;
}

// The owner a scratch folder's name gives ("PREFIX<pid>-<start>-XXXXXX");
// false for a name of another kind.
constexpr const char* kScratchLead = ".encoding-";
bool scratch_owner(const std::string& name, pid_t* pid, unsigned long long* start) {
  if (name.rfind(kScratchLead, 0) != 0) return false;
  const char* p = name.c_str() + std::char_traits<char>::length(kScratchLead);
  char* end = nullptr;
  errno = 0;
  const long long id = std::strtoll(p, &end, 10);
  if (end == p || *end != '-' || id <= 0 || errno != 0) return false;
  p = end + 1;
  const unsigned long long ticks = std::strtoull(p, &end, 10);
  if (end == p || *end != '-' || errno != 0) return false;
  *pid = static_cast<pid_t>(id);
  *start = ticks;
  return static_cast<long long>(*pid) == id;
}

// Removes the scratch folders in `folder` whose owner has ended: its pid is
// gone, or is now another process's (which started at another time).
void remove_orphaned_scratch(const std::string& folder) {
  // Without /proc no owner can be told alive: nothing is removed.
  if (own_start_ticks() == 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    pid_t pid = 0;
    unsigned long long start = 0;
    if (!scratch_owner(it->path().filename().string(), &pid, &start)) continue;
    if (!it->is_directory(ec) || ec) continue;
    if (process_start_ticks(pid) == start) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// A kept output: one line "qv-clip BYTES CHECKSUM", then the output.
constexpr const char* kKeptMagic = "qv-clip";

std::vector<uint8_t> kept_bytes(const std::vector<uint8_t>& output) {
  const std::string head = std::string(kKeptMagic) + " " + std::to_string(output.size()) + " " +
                           hex64(fnv1a(output.data(), output.size())) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), output.begin(), output.end());
  return out;
}

// The kept output when its file is whole; empty otherwise.
std::vector<uint8_t> read_kept(const std::string& path, const kept_output_spec& spec) {
  std::vector<uint8_t> file = read_file_bytes(path);
  const auto nl = std::find(file.begin(), file.end(), uint8_t{'\n'});
  if (nl == file.end()) return {};
  std::istringstream head(std::string(file.begin(), nl));
  std::string magic, sum;
  size_t size = 0;
  if (!(head >> magic >> size >> sum) || magic != kKeptMagic) return {};
  std::vector<uint8_t> output(nl + 1, file.end());
  if (output.size() != size || hex64(fnv1a(output.data(), output.size())) != sum) return {};
  if (spec.whole && !spec.whole(output)) return {};
  return output;
}

}  // namespace

scratch_dir_t::scratch_dir_t() : scratch_dir_t("") {}

scratch_dir_t::scratch_dir_t(const std::string& parent) {
  if (parent.empty()) {
    // Held while this process runs: one it left behind (killed mid-encode)
    // goes with a later process's sweep.
    dir_ = platform_test::makeHeldTempFolder("qv-sim-");
    return;
  }
  std::string tmpl =
      (fs::path(parent) / (scratch_prefix(::getpid(), own_start_ticks()) + "XXXXXX")).string();
  if (mkdtemp(tmpl.data())) dir_.path = tmpl;
}

scratch_dir_t::~scratch_dir_t() { platform_test::removeHeldTempFolder(dir_); }

std::string scratch_dir_t::file(const char* name) const {
  return (fs::path(dir_.path) / name).string();
}

std::string scratch_prefix(pid_t pid, unsigned long long start_ticks) {
  return std::string(kScratchLead) + std::to_string(pid) + "-" + std::to_string(start_ticks) + "-";
}

unsigned long long process_start_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  // The name in parentheses may hold spaces and parentheses of its own;
  // the fields after the last ')' start with the third, the state.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i < 22 && (fields >> field); ++i) {
  }
  unsigned long long start = 0;
  return (fields >> start) ? start : 0;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool run_program(const std::vector<std::string>& argv, const std::string& log, std::string* error) {
  if (argv.empty()) return false;
  encoding_t running;
  return run_child(argv, log, false, error);
}

bool run_ffmpeg(const std::vector<std::string>& args, const std::string& log, std::string* error) {
  std::vector<std::string> argv = {"ffmpeg",    "-nostdin", "-hide_banner",
                                   "-loglevel", "error",    "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, log, error);
}

void keep_clips_in(const std::string& folder) {
  {
    std::lock_guard<std::mutex> l(kept_settings().m);
    kept_settings().folder = folder;
  }
  if (!folder.empty()) remove_orphaned_scratch(folder);
}

std::string default_clip_folder() {
  const char* env = std::getenv("QV_CLIP_CACHE");
  if (env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return (exe.parent_path().parent_path() / "clips").string();
}

void use_encoder(const std::string& program) {
  std::lock_guard<std::mutex> l(kept_settings().m);
  kept_settings().encoder = program;
}

std::string encoder_program() {
  std::lock_guard<std::mutex> l(kept_settings().m);
  return kept_settings().encoder;
}

int encoder_runs() { return g_encoder_runs.load(); }

std::string program_identity(const std::string& program) {
  std::error_code ec;
  const fs::path path = fs::canonical(find_program(program), ec);
  struct stat st {};
  if (ec || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path.string() + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string kept_output_name(const kept_output_spec& spec, const std::string& identity) {
  std::string all;
  for (const auto& a : spec.before) all += a + '\0';
  all += std::string("OUTPUT") + '\0';
  for (const auto& a : spec.after) all += a + '\0';
  all += identity;
  return spec.stem + "-" + hex64(fnv1a(all)) + ".clip";
}

std::vector<uint8_t> make_kept_output(const kept_output_spec& spec, std::string* error) {
  std::string folder;
  {
    std::lock_guard<std::mutex> l(kept_settings().m);
    folder = kept_settings().folder;
  }
  std::string kept;
  if (!folder.empty()) {
    // Without the program's identity an output cannot be told apart from
    // one another build made: none is kept.
    const std::string identity = program_identity(spec.program);
    std::error_code ec;
    if (!identity.empty() && (fs::create_directories(folder, ec), !ec)) {
      kept = (fs::path(folder) / kept_output_name(spec, identity)).string();
      auto output = read_kept(kept, spec);
      if (!output.empty()) return output;
    }
  }
  // Made before the scratch folder, so that it is removed before a stop
  // signal ends the process.
  encoding_t encoding;
  scratch_dir_t dir(kept.empty() ? std::string() : folder);
  if (!dir.ok()) {
    if (error) *error = "no temporary folder";
    return {};
  }
  std::vector<std::string> argv = {spec.program};
  argv.insert(argv.end(), spec.before.begin(), spec.before.end());
  argv.push_back(dir.file("out"));
  argv.insert(argv.end(), spec.after.begin(), spec.after.end());
  if (!run_child(argv, dir.file("log.txt"), true, error)) return {};
  auto bytes = read_file_bytes(dir.file("out"));
  if (bytes.empty()) {
    if (error) *error = spec.program + " wrote an empty output";
    return {};
  }
  // Kept under its final name only once whole; an output that cannot be
  // kept is still used.
  if (!kept.empty() && (!spec.whole || spec.whole(bytes)) &&
      write_file_bytes(dir.file("kept"), kept_bytes(bytes))) {
    std::error_code ec;
    fs::rename(dir.file("kept"), kept, ec);
  }
  return bytes;
}

}  // namespace qvsim
