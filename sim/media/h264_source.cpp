#include "sim/media/h264_source.h"

#include <fcntl.h>
#include <sys/prctl.h>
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
#include <map>
#include <mutex>
#include <sstream>

namespace qvsim {
namespace {

namespace fs = std::filesystem;

struct clip_settings_t {
  std::mutex m;
  std::string folder;
  std::string encoder = "ffmpeg";
  std::map<std::string, std::string> versions;  // by encoder program
};
clip_settings_t& clip_settings() {
  static clip_settings_t s;
  return s;
}
std::atomic<int> g_encoder_runs{0};

}  // namespace

scratch_dir_t::scratch_dir_t() : scratch_dir_t("") {}

scratch_dir_t::scratch_dir_t(const std::string& parent) {
  std::string tmpl = parent.empty() ? (fs::temp_directory_path() / "qv-h264-XXXXXX").string()
                                    : (fs::path(parent) / ".encoding-XXXXXX").string();
  if (mkdtemp(tmpl.data())) path_ = tmpl;
}

scratch_dir_t::~scratch_dir_t() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string scratch_dir_t::file(const char* name) const {
  return (fs::path(path_) / name).string();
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

bool run_ffmpeg(const std::string& args, const std::string& log, std::string* error) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>'" + log + "'";
  int rc = std::system(cmd.c_str());
  if (rc == 0) return true;
  if (error) {
    std::ostringstream m;
    m << "ffmpeg failed (" << rc << "): ";
    auto msg = read_file_bytes(log);
    m << std::string(msg.begin(), msg.end());
    *error = m.str();
  }
  return false;
}

namespace {

// Start of each start code (00 00 01, or 00 00 00 01) and its length.
struct start_code {
  size_t pos;
  size_t len;
};
std::vector<start_code> find_start_codes(const std::vector<uint8_t>& s) {
  std::vector<start_code> out;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (i > 0 && s[i - 1] == 0)
        out.push_back({i - 1, 4});
      else
        out.push_back({i, 3});
      i += 2;
    }
  }
  return out;
}

bool is_slice(int type) { return type == 1 || type == 5; }
// first_mb_in_slice is ue(v): its first bit is 1 exactly when it is 0.
bool starts_picture(const h264_nal& n, size_t start_code_len) {
  return is_slice(n.type) && n.bytes.size() > start_code_len + 1 &&
         (n.bytes[start_code_len + 1] & 0x80) != 0;
}

}  // namespace

namespace {

// The encoder's arguments for `spec`, short of the output file.
std::vector<std::string> encoder_args(const h264_stream_spec& spec) {
  // A source with options of its own ("color=c=red") takes the size as one more.
  const char* size_sep = spec.source.find('=') == std::string::npos ? "=" : ":";
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                spec.source + size_sep + "size=" + std::to_string(spec.width) +
                                    "x" + std::to_string(spec.height) +
                                    ":rate=" + std::to_string(spec.fps)};
  if (!spec.filter.empty()) a.insert(a.end(), {"-vf", spec.filter});
  a.insert(a.end(), {"-frames:v", std::to_string(spec.frames), "-c:v", "libx264", "-profile:v",
                     "baseline", "-pix_fmt", "yuv420p", "-bf", "0", "-threads",
                     std::to_string(spec.threads), "-g", std::to_string(spec.gop), "-keyint_min",
                     std::to_string(spec.gop), "-sc_threshold", "0"});
  if (!spec.preset.empty()) a.insert(a.end(), {"-preset", spec.preset});
  if (spec.bitrate_kbps > 0) {
    const std::string rate = std::to_string(spec.bitrate_kbps) + "k";
    a.insert(a.end(), {"-b:v", rate, "-maxrate", rate, "-bufsize", rate});
  }
  if (spec.repeat_headers) a.insert(a.end(), {"-x264-params", "repeat-headers=1"});
  a.insert(a.end(), {"-f", "h264"});
  return a;
}

// FNV-1a, 64 bits: names and checks kept clips (not a defence against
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

// Runs the encoder; its messages go to the file `log`, and to *error when
// it fails.
bool run_encoder(const std::vector<std::string>& argv, const std::string& log, std::string* error) {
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
  g_encoder_runs.fetch_add(1);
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

// The first line of the encoder's "-version"; empty when it cannot be
// told.
std::string encoder_version(const std::string& encoder) {
  {
    std::lock_guard<std::mutex> l(clip_settings().m);
    const auto it = clip_settings().versions.find(encoder);
    if (it != clip_settings().versions.end()) return it->second;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = null_fd < 0 ? -1 : spawn({encoder, "-version"}, fds[1], null_fd);
  if (null_fd >= 0) ::close(null_fd);
  ::close(fds[1]);
  std::string text;
  if (pid > 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // The first line is all that is needed.
      if (text.size() < 4096) text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fds[0]);
  const int status = pid > 0 ? wait_for(pid) : -1;
  const bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::string line = ok ? text.substr(0, text.find('\n')) : std::string();
  if (!line.empty()) {
    std::lock_guard<std::mutex> l(clip_settings().m);
    clip_settings().versions[encoder] = line;
  }
  return line;
}

size_t picture_count(const std::vector<uint8_t>& stream) {
  size_t n = 0;
  for (const auto& f : camera_frames(stream))
    if (f.kind == camera_frame_kind::picture) ++n;
  return n;
}

// A kept clip: one line "qv-clip BYTES CHECKSUM", then the stream.
constexpr const char* kKeptMagic = "qv-clip";

std::vector<uint8_t> kept_bytes(const std::vector<uint8_t>& stream) {
  const std::string head = std::string(kKeptMagic) + " " + std::to_string(stream.size()) + " " +
                           hex64(fnv1a(stream.data(), stream.size())) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The kept clip's stream when it is whole and holds `frames` pictures;
// empty otherwise.
std::vector<uint8_t> read_kept_clip(const std::string& path, int frames) {
  std::vector<uint8_t> file = read_file_bytes(path);
  const auto nl = std::find(file.begin(), file.end(), uint8_t{'\n'});
  if (nl == file.end()) return {};
  std::istringstream head(std::string(file.begin(), nl));
  std::string magic, sum;
  size_t size = 0;
  if (!(head >> magic >> size >> sum) || magic != kKeptMagic) return {};
  std::vector<uint8_t> stream(nl + 1, file.end());
  if (stream.size() != size || hex64(fnv1a(stream.data(), stream.size())) != sum) return {};
  if (picture_count(stream) != static_cast<size_t>(frames)) return {};
  return stream;
}

}  // namespace

void keep_clips_in(const std::string& folder) {
  std::lock_guard<std::mutex> l(clip_settings().m);
  clip_settings().folder = folder;
}

std::string default_clip_folder() {
  const char* env = std::getenv("QV_CLIP_CACHE");
  if (env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return (exe.parent_path().parent_path() / "clips").string();
}

std::string kept_clip_name(const h264_stream_spec& spec, const std::string& encoder_version) {
  std::string all;
  for (const auto& a : encoder_args(spec)) all += a + '\0';
  all += encoder_version;
  return std::to_string(spec.width) + "x" + std::to_string(spec.height) + "-" +
         std::to_string(spec.frames) + "-" + hex64(fnv1a(all)) + ".clip";
}

void use_encoder(const std::string& program) {
  std::lock_guard<std::mutex> l(clip_settings().m);
  clip_settings().encoder = program;
}

int encoder_runs() { return g_encoder_runs.load(); }

std::vector<uint8_t> make_h264_stream(const h264_stream_spec& spec, std::string* error) {
  std::string folder, encoder;
  {
    std::lock_guard<std::mutex> l(clip_settings().m);
    folder = clip_settings().folder;
    encoder = clip_settings().encoder;
  }
  std::string kept;
  if (!folder.empty()) {
    // Without the encoder's version a clip cannot be told apart from one
    // another version made: none is kept.
    const std::string version = encoder_version(encoder);
    std::error_code ec;
    if (!version.empty() && (fs::create_directories(folder, ec), !ec)) {
      kept = (fs::path(folder) / kept_clip_name(spec, version)).string();
      auto stream = read_kept_clip(kept, spec.frames);
      if (!stream.empty()) return stream;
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
  std::vector<std::string> argv = {encoder, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  for (auto& a : encoder_args(spec)) argv.push_back(std::move(a));
  argv.push_back(dir.file("out.h264"));
  if (!run_encoder(argv, dir.file("log.txt"), error)) return {};
  auto bytes = read_file_bytes(dir.file("out.h264"));
  if (bytes.empty()) {
    if (error) *error = "the encoder wrote an empty stream";
    return {};
  }
  // Kept under its final name only once whole; a clip that cannot be kept
  // is still used.
  if (!kept.empty() && picture_count(bytes) == static_cast<size_t>(spec.frames) &&
      write_file_bytes(dir.file("clip"), kept_bytes(bytes))) {
    std::error_code ec;
    fs::rename(dir.file("clip"), kept, ec);
  }
  return bytes;
}

std::vector<h264_nal> split_nal_units(const std::vector<uint8_t>& stream) {
  std::vector<h264_nal> out;
  auto codes = find_start_codes(stream);
  for (size_t k = 0; k < codes.size(); ++k) {
    size_t begin = codes[k].pos;
    size_t end = k + 1 < codes.size() ? codes[k + 1].pos : stream.size();
    h264_nal n;
    n.bytes.assign(stream.begin() + static_cast<ptrdiff_t>(begin),
                   stream.begin() + static_cast<ptrdiff_t>(end));
    size_t hdr = begin + codes[k].len;
    n.type = hdr < stream.size() ? stream[hdr] & 0x1F : 0;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<camera_frame> camera_frames(const std::vector<uint8_t>& stream) {
  std::vector<camera_frame> out;
  std::vector<uint8_t> pending;  // non-picture units waiting for their picture
  camera_frame* current = nullptr;
  for (auto& n : split_nal_units(stream)) {
    size_t sc = (n.bytes.size() > 3 && n.bytes[2] == 0) ? 4 : 3;
    if (n.type == 7 || n.type == 8) {
      camera_frame f;
      f.kind = n.type == 7 ? camera_frame_kind::sps : camera_frame_kind::pps;
      f.bytes = std::move(n.bytes);
      out.push_back(std::move(f));
      current = nullptr;
    } else if (starts_picture(n, sc)) {
      camera_frame f;
      f.kind = camera_frame_kind::picture;
      f.key = n.type == 5;
      f.bytes = std::move(pending);
      pending.clear();
      f.bytes.insert(f.bytes.end(), n.bytes.begin(), n.bytes.end());
      out.push_back(std::move(f));
      current = &out.back();
    } else if (is_slice(n.type) && current) {
      current->bytes.insert(current->bytes.end(), n.bytes.begin(), n.bytes.end());
    } else {
      pending.insert(pending.end(), n.bytes.begin(), n.bytes.end());
      current = nullptr;
    }
  }
  return out;
}

}  // namespace qvsim
