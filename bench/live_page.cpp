// Live page: the headless app's live page showing a 1280x720, 25 frames per
// second H.264 test pattern from the simulated camera for a while (10 s, or
// the seconds given as the first argument), on the real SDK and the real
// clock, the app's own main loop running.
//
// CPU per second of video, split by the threads' CPU clocks: decode (the
// decoder call of the display loop), conversion and upload (from the
// decoded planes to the drawn picture: packing, texture upload, drawing,
// presenting) and everything else the process spends (frame intake, the
// SDK's workers, the ring, the main loop). The camera runs in a child
// process so that its cost is not counted. Thread wake-ups are the
// process's voluntary context switches per frame shown. GL drawing is kept
// on the drawing thread (LP_NUM_THREADS=0 unless set) so that its cost is
// measured where it is asked for.
//
// Further rows give the floor under "everything else" on this machine:
// two threads serving one io_context (as the SDK's two workers serve its
// io_service) receiving frames of the stream's mean size at 25 per second
// from another process, each frame handed to a thread that waits for it (as
// the display loop waits), with no protocol, ring or drawing; and the same
// with one thread on the io_context, for comparison. The goal of
// "everything else" is held against the two-thread floor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/player/qv_player_view_controller.h"
#include "app/shell/live_sdk_port.h"
#include "app/shell/qv_app_delegate.h"
#include "bench/bench_util.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/device/reachability.h"
#include "platform/harness/harness.h"
#include "sim/device/sim_camera.h"

namespace {

constexpr double k_default_seconds = 10;
constexpr double k_start_wait_s = 60;  // connecting and the first picture
constexpr int k_fps = 25;

int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The app's SDK port with the display loop's two steps timed on the
// calling thread: the decoder call, and from the decoded planes being read
// to the picture being released (packing, upload and drawing lie between).
class measuring_port_t : public LiveSdkPort {
 public:
  int video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) override {
    const int64_t t0 = thread_cpu_ns();
    const int rc = LiveSdkPort::video_decoder_decode(decoder, data, len, out_yuv);
    decode_ns += thread_cpu_ns() - t0;
    ++decodes;
    decoded_bytes += len;
    return rc;
  }
  int yuv_get_planes(void* yuv, yuv_planes* out) override {
    const int rc = LiveSdkPort::yuv_get_planes(yuv, out);
    planes_at_ = thread_cpu_ns();
    return rc;
  }
  int yuv_release(void* yuv) override {
    if (planes_at_ != 0) {
      convert_ns += thread_cpu_ns() - planes_at_;
      planes_at_ = 0;
      ++pictures;
    }
    return LiveSdkPort::yuv_release(yuv);
  }

  std::atomic<int64_t> decode_ns{0}, convert_ns{0};
  std::atomic<int64_t> decodes{0}, pictures{0}, decoded_bytes{0};

 private:
  static thread_local int64_t planes_at_;
};
thread_local int64_t measuring_port_t::planes_at_ = 0;

struct sample_t {
  int64_t cpu_ns = 0, wakeups = 0, faults = 0, decode_ns = 0, convert_ns = 0, decodes = 0,
          pictures = 0, decoded_bytes = 0;
  double wall_s = 0;
};

sample_t sample(const measuring_port_t& port) {
  sample_t s;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  s.cpu_ns = (int64_t(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000000 +
             (int64_t(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) * 1000;
  s.wakeups = ru.ru_nvcsw;
  s.faults = ru.ru_minflt;
  s.decode_ns = port.decode_ns;
  s.convert_ns = port.convert_ns;
  s.decodes = port.decodes;
  s.pictures = port.pictures;
  s.decoded_bytes = port.decoded_bytes;
  s.wall_s = bench::now_ms() / 1000;
  return s;
}

// Each live thread's name, CPU time and voluntary switches, for the log.
struct thread_use_t {
  std::string name;
  int64_t cpu_ns = 0;
  long wakeups = 0;
};
std::map<long, thread_use_t> thread_uses() {
  std::map<long, thread_use_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    thread_use_t u;
    std::ifstream comm(e.path() / "comm");
    std::getline(comm, u.name);
    std::ifstream sched(e.path() / "schedstat");  // ns on the CPU first
    sched >> u.cpu_ns;
    std::ifstream status(e.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = std::atol(line.c_str() + 24);
    out[std::stol(e.path().filename())] = u;
  }
  return out;
}

// The camera, in a child process: it makes its clip, starts, and writes its
// port to `out`; it stops once `hold` reads end of file (the parent gone or
// done).
[[noreturn]] void run_camera(int out, int hold) {
  qvsim::sim_camera_spec_t spec;
  spec.width = 1280;
  spec.height = 720;
  spec.fps = k_fps;
  spec.frames = 10 * k_fps;
  spec.source = "testsrc2";
  qvsim::sim_camera_t cam(2, spec);
  std::string error;
  uint16_t port = 0;
  if (cam.start(&error))
    port = cam.dev.port();
  else
    std::fprintf(stderr, "live_page: camera: %s\n", error.c_str());
  [[maybe_unused]] ssize_t w = ::write(out, &port, sizeof port);
  ::close(out);
  char c;
  while (::read(hold, &c, 1) > 0) {
  }
  cam.stop();
  std::fflush(stderr);
  _exit(port ? 0 : 1);
}

// The floor (see the top): CPU and voluntary switches of the io_context's
// `threads` threads and the waiting thread while `frames` frames of
// `frame_bytes` arrive, 40 ms apart.
struct floor_t {
  double cpu_ms = 0;
  double wakeups = 0;
  bool ok = false;
};

floor_t floor_run(size_t frame_bytes, int frames, int threads) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  floor_t out;
  asio::io_context ios;
  tcp::acceptor acceptor(ios, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const uint16_t port = acceptor.local_endpoint().port();
  std::vector<char> frame(frame_bytes, 'f');
  // The sender only makes system calls: it is forked from a process with
  // threads.
  const pid_t sender = ::fork();
  if (sender < 0) return out;
  if (sender == 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < frames; ++i) {
      next.tv_nsec += 1000000000 / k_fps;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      for (size_t at = 0; at < frame.size();) {
        const ssize_t w = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (w <= 0) _exit(1);
        at += static_cast<size_t>(w);
      }
    }
    _exit(0);
  }
  boost::system::error_code ec;
  tcp::socket socket(ios);
  acceptor.accept(socket, ec);
  if (ec) {
    ::kill(sender, SIGKILL);
    ::waitpid(sender, nullptr, 0);
    return out;
  }

  struct use_t {
    double cpu_ms = 0;
    long wakeups = 0;
  };
  auto own_use = [] {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return use_t{(double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec)) * 1e3 +
                     (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e3,
                 ru.ru_nvcsw};
  };
  std::mutex m;
  std::condition_variable cv;
  int64_t handed = 0;  // frames handed over, guarded by m
  bool done = false;
  const uint64_t total = uint64_t(frame_bytes) * uint64_t(frames);
  uint64_t received = 0;  // on the strand
  std::vector<char> buffer(256 * 1024);
  auto strand = asio::make_strand(ios);
  std::function<void()> read_next = [&] {
    socket.async_read_some(asio::buffer(buffer),
                           asio::bind_executor(strand, [&](boost::system::error_code e, size_t n) {
                             const uint64_t before = received / frame_bytes;
                             received += n;
                             if (received / frame_bytes != before) {
                               {
                                 std::lock_guard<std::mutex> g(m);
                                 handed = int64_t(received / frame_bytes);
                               }
                               cv.notify_one();
                             }
                             if (!e && received < total) read_next();
                           }));
  };
  read_next();
  std::vector<use_t> uses(size_t(threads) + 1);
  std::thread taker([&] {
    std::unique_lock<std::mutex> l(m);
    int64_t seen = 0;
    while (seen < frames && !done) {
      cv.wait(l, [&] { return handed != seen || done; });
      seen = handed;
    }
    l.unlock();
    uses.back() = own_use();
  });
  std::vector<std::thread> runners;
  for (int i = 0; i < threads; ++i)
    runners.emplace_back([&, i] {
      ios.run();
      uses[size_t(i)] = own_use();
    });
  for (auto& t : runners) t.join();
  {
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  cv.notify_one();
  taker.join();
  int status = 0;
  ::waitpid(sender, &status, 0);
  out.ok = received == total && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  for (const use_t& u : uses) {
    out.cpu_ms += u.cpu_ms;
    out.wakeups += double(u.wakeups);
  }
  return out;
}

// Runs the app's main loop until `done` holds (checked every 50 ms) or
// `seconds` pass; whether `done` held.
bool run_loop_until(const std::function<bool()>& done, double seconds) {
  auto& loop = NSRunLoop::mainRunLoop();
  const double until = bench::now_ms() / 1000 + seconds;
  auto check = NSTimer::scheduledTimerWithTimeInterval(
      0.05,
      [&] {
        if (done() || bench::now_ms() / 1000 >= until) loop.stop();
      },
      true);
  loop.run();
  check->invalidate();
  loop.resume();
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : k_default_seconds;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: live_page [seconds]\n");
    return 2;
  }
  setenv("LP_NUM_THREADS", "0", 0);

  // Before any thread exists: the camera's process.
  int port_pipe[2], hold_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(hold_pipe) != 0) return 1;
  const pid_t camera = ::fork();
  if (camera < 0) return 1;
  if (camera == 0) {
    ::close(port_pipe[0]);
    ::close(hold_pipe[1]);
    run_camera(port_pipe[1], hold_pipe[0]);
  }
  ::close(port_pipe[1]);
  ::close(hold_pipe[0]);
  uint16_t camera_port = 0;
  if (::read(port_pipe[0], &camera_port, sizeof camera_port) != sizeof camera_port ||
      camera_port == 0) {
    std::fprintf(stderr, "live_page: the camera did not start\n");
    return 1;
  }

  int status = 0;
  {
    auto port = std::make_shared<measuring_port_t>();
    setSdkPort(port);
    platform_test::Harness::Options options;
    options.bundleSource = QV_APP_BUNDLE;
    platform_test::Harness h(options);
    platform_test::useRealClock();
    platform_test::setReachability("wifi");
    auto app = h.launch<QVAppDelegate>();

    auto page = std::make_shared<QVPlayerViewController>();
    page->setChannelID(0);
    page->setVideoByLanArray(PlistValue::array(
        {PlistValue::string("SIM0001"), PlistValue::string("127.0.0.1"),
         PlistValue::string(std::to_string(camera_port)), PlistValue::string("Bench camera"),
         PlistValue::integer(1), PlistValue::string("")}));
    app->navigationControllerLogin()->pushViewController(page, true);

    // Measured from the second key picture's time on: connecting, the
    // decoder's start and the first pictures are not the steady state.
    if (!run_loop_until([&] { return port->pictures >= 2 * k_fps; }, k_start_wait_s)) {
      std::fprintf(stderr, "live_page: no pictures shown (%lld decoded calls)\n",
                   static_cast<long long>(port->decodes.load()));
      status = 1;
    } else {
      const auto threads_before = thread_uses();
      // One timer ends the window, so that the loop wakes only for the app.
      auto& loop = NSRunLoop::mainRunLoop();
      auto end = NSTimer::scheduledTimerWithTimeInterval(
          seconds, [&] { loop.stop(); }, false);
      const sample_t a = sample(*port);
      loop.run();
      const sample_t b = sample(*port);
      loop.resume();
      const auto threads_after = thread_uses();

      const double frames = double(b.pictures - a.pictures);
      const double video_s = frames / k_fps;
      const double wall_s = b.wall_s - a.wall_s;
      const double decode_ms = double(b.decode_ns - a.decode_ns) / 1e6;
      const double convert_ms = double(b.convert_ns - a.convert_ns) / 1e6;
      const double all_ms = double(b.cpu_ns - a.cpu_ns) / 1e6;
      const double else_ms = std::max(0.0, all_ms - decode_ms - convert_ms);
      const double wakeups = double(b.wakeups - a.wakeups);
      std::fprintf(stderr,
                   "live_page: %.1f s, %.0f pictures shown (%.1f per s), %lld decoder calls; "
                   "CPU ms: all %.0f, decode %.0f, conversion+upload %.0f, else %.0f; "
                   "%.0f voluntary switches, %.0f page faults per frame\n",
                   wall_s, frames, frames / wall_s, static_cast<long long>(b.decodes - a.decodes),
                   all_ms, decode_ms, convert_ms, else_ms, wakeups,
                   frames > 0 ? double(b.faults - a.faults) / frames : 0.0);
      // Per thread (threads alive at both ends), busiest first.
      std::vector<std::pair<int64_t, std::string>> rows;
      for (const auto& [tid, after] : threads_after) {
        auto before = threads_before.find(tid);
        if (before == threads_before.end()) continue;
        const int64_t ns = after.cpu_ns - before->second.cpu_ns;
        const long woke = after.wakeups - before->second.wakeups;
        char buf[160];
        std::snprintf(buf, sizeof buf, "  %-16s %8.1f ms CPU, %6.2f wake-ups per frame",
                      tid == ::getpid() ? "(main thread)" : after.name.c_str(), double(ns) / 1e6,
                      frames > 0 ? double(woke) / frames : 0.0);
        rows.emplace_back(ns, buf);
      }
      std::sort(rows.rbegin(), rows.rend());
      for (const auto& r : rows) std::fprintf(stderr, "%s\n", r.second.c_str());

      if (frames < seconds * k_fps / 2) {
        std::fprintf(stderr, "live_page: too few pictures shown\n");
        status = 1;
      }
      const double per_s = video_s > 0 ? 1.0 / video_s : 0;
      // The floors first: "everything else" is held against the two-worker
      // one, which the threading of the page itself costs.
      const int64_t decodes = b.decodes - a.decodes;
      double floor_per_s[3] = {-1, -1, -1};
      if (decodes > 0 && decode_ms > 0) {
        const size_t mean_bytes = size_t((b.decoded_bytes - a.decoded_bytes) / decodes);
        const int floor_frames = int(seconds * k_fps);
        for (int threads : {2, 1}) {
          const floor_t f = floor_run(mean_bytes, floor_frames, threads);
          floor_per_s[threads] = f.cpu_ms / (double(floor_frames) / k_fps);
          std::fprintf(stderr,
                       "live_page: floor, %d thread(s) on the io_context: %d frames of %zu bytes, "
                       "%.1f ms CPU, %.2f wake-ups per frame%s\n",
                       threads, floor_frames, mean_bytes, f.cpu_ms, f.wakeups / floor_frames,
                       f.ok ? "" : " (the run failed)");
          if (!f.ok) {
            status = 1;
            floor_per_s[threads] = -1;
          }
        }
      }
      const std::string measure =
          "live page 720p25, CPU ms per s of video: decode / conversion+upload / else "
          "(ratio: else / two-worker floor)";
      const std::string project = bench::fmt("%.1f", decode_ms * per_s) + " / " +
                                  bench::fmt("%.1f", convert_ms * per_s) + " / " +
                                  bench::fmt("%.1f", else_ms * per_s);
      if (floor_per_s[2] > 0) {
        bench::row(measure, project, "two-worker floor " + bench::fmt("%.1f", floor_per_s[2]),
                   else_ms * per_s / floor_per_s[2], bench::goal_t::at_most, 2.0);
      } else {
        std::printf("BENCH|%s|%s|no floor measured|-|<= 2.00|MISSED\n", measure.c_str(),
                    project.c_str());
        status = 1;
      }
      bench::row_report("live page 720p25, thread wake-ups per frame",
                        bench::fmt("%.2f", frames > 0 ? wakeups / frames : 0), "-",
                        frames > 0 ? wakeups / frames : 0);
      for (int threads : {2, 1}) {
        if (floor_per_s[threads] < 0) continue;
        bench::row_report("live page floor, " + std::to_string(threads) +
                              " thread(s) on one io_context take each frame, another waits "
                              "for it: CPU ms per s of video (ratio: floor / decode)",
                          bench::fmt("%.1f", floor_per_s[threads]),
                          "decode " + bench::fmt("%.1f", decode_ms * per_s),
                          floor_per_s[threads] / (decode_ms * per_s));
      }
    }

    // Leaving ends the display loop and the session.
    page->BtnGobackUp();
    run_loop_until([&] { return page->loginCount() == 0 && !page->display()->IsRunning.load(); },
                   k_start_wait_s);
    page.reset();
    app.reset();
    setSdkPort(nullptr);
  }
  ::close(hold_pipe[1]);
  int camera_status = 0;
  ::waitpid(camera, &camera_status, 0);
  return status;
}
