// Session scale: 1, 100 and 1000 device sessions logged in to simulated
// devices (k_devices device processes, each serving many sessions on its
// own poll thread) with heartbeats on the SDK's two workers. Measured in
// this process, which holds only the SDK side: resident memory per
// session, CPU per heartbeat period, login time (median and 99th
// percentile, at most k_login_window logins in flight) and how punctual
// the heartbeats were, as the devices saw them (largest gap between two
// heartbeats of one link against the period).
//
// The heartbeat period is shortened from its 10 s default to
// k_heartbeat_ms so that several periods pass quickly; the work per beat
// is the same.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/protocol/connect_info.h"
#include "sdk/protocol/pu_proxy.h"
#include "sdk/protocol/session_settings.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/io_service_pool.h"
#include "sdk/runtime/mem.h"
#include "sim/device/sim_device.h"

namespace {

constexpr int k_devices = 4;
constexpr int k_heartbeat_ms = 1000;
constexpr int k_periods = 4;        // heartbeat periods measured per size
constexpr int k_login_window = 32;  // logins in flight at once
constexpr int k_wait_ms = 120000;
constexpr double k_kib_goal = 64;
constexpr char k_salt[] = "qvbench";

// --- device processes

struct device_proc_t {
  pid_t pid = -1;
  int to = -1, from = -1;  // pipes: commands in, answers out
  unsigned short port = 0;
};

// Heartbeat punctuality since a time, as one device saw it.
struct beat_report_t {
  int64_t links = 0;  // connections with at least two heartbeats
  int64_t max_gap_ms = 0;
};

[[noreturn]] void device_main(int in, int out) {
  qvsim::sim_device_t dev(2);
  qvsim::sim_device_t::login_answer_t a;
  a.body = "<Message><Ver>2.0</Ver></Message>";
  dev.answer_login(a);
  dev.check_login(k_salt, "guest");
  const unsigned short port = dev.start() ? dev.port() : 0;
  if (::write(out, &port, sizeof port) != sizeof port) _exit(1);
  // Each command is a start time: report the heartbeats since then.
  int64_t since = 0;
  while (::read(in, &since, sizeof since) == sizeof since) {
    std::map<int, std::vector<int64_t>> beats;
    for (const qvsim::device_frame_t& f : dev.frames_with(qvsim::sim_device_t::k_heartbeat))
      if (f.received_ms >= since) beats[f.connection].push_back(f.received_ms);
    beat_report_t r;
    for (const auto& [conn, times] : beats) {
      if (times.size() < 2) continue;
      ++r.links;
      for (size_t i = 1; i < times.size(); ++i)
        r.max_gap_ms = std::max(r.max_gap_ms, times[i] - times[i - 1]);
    }
    if (::write(out, &r, sizeof r) != sizeof r) break;
  }
  dev.stop();
  _exit(0);
}

bool start_devices(std::vector<device_proc_t>* devs) {
  for (int i = 0; i < k_devices; ++i) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      device_main(to[0], from[1]);
    }
    ::close(to[0]);
    ::close(from[1]);
    device_proc_t d;
    d.pid = pid;
    d.to = to[1];
    d.from = from[0];
    if (::read(d.from, &d.port, sizeof d.port) != sizeof d.port || d.port == 0) return false;
    devs->push_back(d);
  }
  return true;
}

// Later devices hold copies of the earlier devices' pipes: all of them are
// closed before any device is waited for.
void stop_devices(std::vector<device_proc_t>& devs) {
  for (device_proc_t& d : devs) {
    ::close(d.to);
    ::close(d.from);
  }
  for (device_proc_t& d : devs) ::waitpid(d.pid, nullptr, 0);
}

beat_report_t beats_since(std::vector<device_proc_t>& devs, int64_t since) {
  beat_report_t all;
  for (device_proc_t& d : devs) {
    beat_report_t r;
    if (::write(d.to, &since, sizeof since) != sizeof since ||
        ::read(d.from, &r, sizeof r) != sizeof r)
      return beat_report_t{};
    all.links += r.links;
    all.max_gap_ms = std::max(all.max_gap_ms, r.max_gap_ms);
  }
  return all;
}

// --- measures of this process

double rss_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Logins finished so far and their times.
struct logins_t {
  std::mutex m;
  std::condition_variable cv;
  int done = 0, failed = 0;
  std::vector<double> ms;
};

struct scale_result_t {
  int sessions = 0;
  double kib_per_session = 0;
  double cpu_ms_per_period = 0;
  double login_p50 = 0, login_p99 = 0;
  beat_report_t beats;
  int failed = 0;
};

scale_result_t run_scale(int n, std::vector<device_proc_t>& devs) {
  scale_result_t res;
  res.sessions = n;
  const double rss_before = rss_kib();
  logins_t logins;
  std::vector<pu_proxy_t*> sessions;
  sessions.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    {
      std::unique_lock<std::mutex> g(logins.m);
      logins.cv.wait(g, [&] { return i - logins.done < k_login_window; });
    }
    pu_proxy_t* s = pu_proxy_t::create();
    const device_proc_t& d = devs[size_t(i) % devs.size()];
    host_port_arg_t slots[5] = {{"127.0.0.1", d.port}, {}, {}, {}, {}};
    s->set_connect_info(slots, "SIM0001", 1, CONNECT_MANAGER_MULTI_PATH, CONNECT_PATH_ALL);
    s->set_auth_info("guest", "", "SIM0001", AUTH_TYPE_DEFAULT);
    const double start = bench::now_ms();
    bas::callback<void(int)> done([&logins, start](int result) {
      const double t = bench::now_ms() - start;
      std::lock_guard<std::mutex> g(logins.m);
      ++logins.done;
      if (result != 0) ++logins.failed;
      logins.ms.push_back(t);
      logins.cv.notify_all();
    });
    s->start_auth(done.get());
    sessions.push_back(s);
  }
  {
    std::unique_lock<std::mutex> g(logins.m);
    logins.cv.wait_for(g, std::chrono::milliseconds(k_wait_ms), [&] { return logins.done == n; });
    res.failed = logins.failed + (n - logins.done);
    res.login_p50 = bench::percentile(logins.ms, 50);
    res.login_p99 = bench::percentile(logins.ms, 99);
  }
  // Let every link reach its steady state (first beats out), then measure.
  sleep_ms(k_heartbeat_ms);
  res.kib_per_session = (rss_kib() - rss_before) / n;
  const auto since = static_cast<int64_t>(qvsim::sim_device_t::now_ms());
  const double cpu0 = process_cpu_ms();
  sleep_ms(k_heartbeat_ms * k_periods);
  res.cpu_ms_per_period = (process_cpu_ms() - cpu0) / k_periods;
  res.beats = beats_since(devs, since);

  for (pu_proxy_t* s : sessions) {
    s->close();
    s->release();
  }
  for (int i = 0; i < k_wait_ms && pu_proxy_t::live_count() > 0; ++i) sleep_ms(1);
  return res;
}

}  // namespace

int main() {
  // The devices are forked before this process starts any thread.
  std::vector<device_proc_t> devs;
  if (!start_devices(&devs)) {
    std::fprintf(stderr, "session_scale: cannot start the simulated devices\n");
    return 1;
  }
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
    nofile.rlim_cur = std::min<rlim_t>(nofile.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
  io_service_pool_set_threads_count(io_service_pool_get(), 2);
  connection_settings_t cs = connection_settings();
  cs.login_salt = k_salt;
  set_connection_settings(cs);
  session_settings_t ss = session_settings();
  ss.heartbeat_period_ms = k_heartbeat_ms;
  set_session_settings(ss);

  // One session first, so that what every process pays once (worker
  // threads, their arenas, the registry) is not counted per session.
  run_scale(1, devs);

  int status = 0;
  for (int n : {1, 100, 1000}) {
    const scale_result_t r = run_scale(n, devs);
    std::fprintf(stderr,
                 "session_scale: %d sessions: %d failed, %.1f KiB each, %.2f ms CPU per %d ms "
                 "period, login %.2f / %.2f ms, %lld links beating, largest gap %lld ms\n",
                 n, r.failed, r.kib_per_session, r.cpu_ms_per_period, k_heartbeat_ms, r.login_p50,
                 r.login_p99, static_cast<long long>(r.beats.links),
                 static_cast<long long>(r.beats.max_gap_ms));
    if (r.failed) status = 1;
    const std::string name = std::to_string(n) + (n == 1 ? " session" : " sessions");
    bench::row(name + ": KiB per session", bench::fmt("%.1f", r.kib_per_session),
               bench::fmt("%.0f KiB", k_kib_goal), r.kib_per_session / k_kib_goal,
               bench::goal_t::at_most, 1.0);
    // On time: every link beat in the window, no gap longer than a period
    // and a half.
    const double gap_ratio = double(r.beats.max_gap_ms) / k_heartbeat_ms;
    bench::row(name + ": largest heartbeat gap ms, links beating",
               std::to_string(r.beats.max_gap_ms) + " ms, " + std::to_string(r.beats.links) + "/" +
                   std::to_string(n),
               "period " + std::to_string(k_heartbeat_ms) + " ms",
               r.beats.links == n ? gap_ratio : 99.0, bench::goal_t::at_most, 1.5);
    bench::row(name + ": CPU ms per heartbeat period; login p50 / p99 ms",
               bench::fmt("%.2f", r.cpu_ms_per_period) + "; " + bench::fmt("%.2f", r.login_p50) +
                   " / " + bench::fmt("%.2f", r.login_p99),
               bench::fmt("period %.0f ms", k_heartbeat_ms), r.cpu_ms_per_period / k_heartbeat_ms,
               bench::goal_t::at_most, 0.1);
  }
  stop_devices(devs);
  return status;
}
