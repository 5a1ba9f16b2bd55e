// Signing in to an account of 1k, 10k and 100k devices against the
// simulated platform on loopback: the sign-in, the group and device lists
// and the sorted device tree, as the app's sign-in asks for them. Reports
// the time and the heap the tree holds per device; the goal is a cost per
// device that does not grow with the account (linear), and the largest
// account signing in at all.
//
// Further rows, at 10k and 100k devices: the process's peak memory over
// the sign-in and tree against the size of the device list's reply (the
// growth of its peak resident set over what it held before), and the time
// to take a second tree handle against the sign-in's own time. Each
// platform runs in a child process, so that neither its memory nor its
// work is counted.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "sdk/interface/qvsdk.h"
#include "sim/platform/sim_platform.h"
#include "sim/platform/sim_scale_account.h"
#include "sim/platform/sim_service.h"

namespace {

size_t heap_in_use() { return mallinfo2().uordblks; }

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
size_t status_kib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  size_t kib = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':')
      kib = std::strtoull(line + n + 1, nullptr, 10);
  std::fclose(f);
  return kib;
}

// Starts the peak resident set afresh from the current one.
bool reset_peak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// A simulated platform serving an account of `devices` devices in a child
// process, until the parent closes its end of the hold pipe.
struct platform_child_t {
  pid_t pid = -1;
  int hold = -1;
  uint16_t port = 0;
  uint64_t reply_bytes = 0;
};

// `parent_fds`: the parent's ends of earlier children's pipes, which this
// child must not hold open.
platform_child_t start_platform(int devices, const std::vector<int>& parent_fds) {
  platform_child_t out;
  int report[2], hold[2];
  if (::pipe(report) != 0) return out;
  if (::pipe(hold) != 0) return out;
  out.pid = ::fork();
  if (out.pid == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    for (int fd : parent_fds) ::close(fd);
    int status = 1;
    {
      qvsim::sim_platform_t platform;
      qvsim::sim_service_t service(platform);
      if (service.load_accounts(qvsim::sim_platform_fixture("accounts.ini"))) {
        service.install();
        const uint64_t reply_bytes = qvsim::teach_scale_account(service, devices);
        if (platform.start()) {
          const uint16_t port = platform.port();
          if (::write(report[1], &port, sizeof port) == sizeof port &&
              ::write(report[1], &reply_bytes, sizeof reply_bytes) == sizeof reply_bytes) {
            char c;
            while (::read(hold[0], &c, 1) > 0) {
            }
            status = 0;
          }
          platform.stop();
        }
      }
    }
    ::_exit(status);
  }
  ::close(report[1]);
  ::close(hold[0]);
  out.hold = hold[1];
  if (out.pid < 0 || ::read(report[0], &out.port, sizeof out.port) != sizeof out.port ||
      ::read(report[0], &out.reply_bytes, sizeof out.reply_bytes) != sizeof out.reply_bytes)
    out.port = 0;
  ::close(report[0]);
  return out;
}

void stop_platform(platform_child_t& c) {
  if (c.hold >= 0) ::close(c.hold);
  c.hold = -1;
  if (c.pid > 0) ::waitpid(c.pid, nullptr, 0);
  c.pid = -1;
}

struct sample_t {
  bool ok = false;
  double ms = 0;
  double kib_per_device = 0;
  double peak_mib = 0;
  double second_handle_ms = 0;
};

sample_t sign_in(uint16_t port, int devices) {
  char host[] = "127.0.0.1", user[] = "alice", pass[] = "alice-Pa55", type[] = "ios",
       screen[] = "iphone5", version[] = "1.0";
  server_login_param p{};
  p.host = host;
  p.port = port;
  p.user = user;
  p.password = pass;
  p.plat_type = type;
  p.plat_screen = screen;
  p.plat_version = version;
  p.keep_time = 60;
  sample_t out;
  malloc_trim(0);
  const bool peak_known = reset_peak();
  const size_t rss_before = status_kib("VmRSS");
  const size_t heap_before = heap_in_use();
  const double start = bench::now_ms();
  void* server = nullptr;
  void* tree = nullptr;
  void* root = nullptr;
  int count = 0;
  int rc = server_login(&p, &server, nullptr, 0);
  if (rc == 0) rc = server_get_group_list(server);
  if (rc == 0) rc = server_get_tree(server, &tree);
  if (rc == 0) rc = tree_get_root(tree, &root);
  if (rc == 0) rc = tree_sort(tree, root, 0);
  if (rc == 0) rc = tree_get_all_device_count(tree, &count);
  out.ms = bench::now_ms() - start;
  const size_t heap_after = heap_in_use();
  const size_t peak = status_kib("VmHWM");
  out.peak_mib = peak_known && peak > rss_before ? double(peak - rss_before) / 1024.0 : -1;
  if (rc == 0) {
    void* second = nullptr;
    const double taken = bench::now_ms();
    rc = server_get_tree(server, &second);
    out.second_handle_ms = bench::now_ms() - taken;
    if (second) tree_release(second);
  }
  out.ok = rc == 0 && count == devices;
  if (!out.ok)
    std::fprintf(stderr, "platform_scale: %d devices: result 0x%x, %d devices in the tree\n",
                 devices, static_cast<unsigned>(rc), count);
  out.kib_per_device =
      heap_after > heap_before ? double(heap_after - heap_before) / 1024.0 / devices : 0;
  if (tree) tree_release(tree);
  if (server) server_logout(server);
  return out;
}

}  // namespace

int main() {
  const int sizes[] = {1000, 10000, 100000};
  // The platforms start before the SDK's threads do.
  std::vector<platform_child_t> platforms;
  std::vector<int> parent_fds;
  for (int devices : sizes) {
    platforms.push_back(start_platform(devices, parent_fds));
    parent_fds.push_back(platforms.back().hold);
  }
  sdk_init();
  double per_device_1k = 0;
  int failed = 0;
  for (size_t i = 0; i < platforms.size(); ++i) {
    const int devices = sizes[i];
    platform_child_t& platform = platforms[i];
    const std::string k = std::to_string(devices / 1000) + "k devices";
    const std::string name = "sign-in + tree " + k;
    std::vector<double> ms, kib, peak, second;
    bool ok = platform.port != 0;
    // The largest account once, unless asked for more: it takes seconds.
    const int runs = devices >= 100000 ? bench::runs(1) : bench::runs(3);
    for (int run = 0; run < runs && ok; ++run) {
      sample_t s = sign_in(platform.port, devices);
      ok = s.ok;
      ms.push_back(s.ms);
      kib.push_back(s.kib_per_device);
      peak.push_back(s.peak_mib);
      second.push_back(s.second_handle_ms);
    }
    stop_platform(platform);
    if (!ok) {
      ++failed;
      std::printf("BENCH|%s|failed|-|-|signs in|MISSED\n", name.c_str());
      continue;
    }
    const double m = bench::median(ms);
    const double us_per_device = m * 1000.0 / devices;
    const std::string project = bench::fmt("%.0f ms", m) + bench::fmt(", %.1f us", us_per_device) +
                                bench::fmt(" and %.2f KiB per device", bench::median(kib));
    std::fprintf(stderr, "platform_scale: %s\n", project.c_str());
    if (devices == sizes[0]) {
      per_device_1k = us_per_device;
      bench::row_report(name, project, "itself (the per-device base)", 1.0);
      continue;
    }
    bench::row(name, project, bench::fmt("1k: %.1f us per device", per_device_1k),
               us_per_device / per_device_1k, bench::goal_t::at_most, 2.0);
    // The highest peak of the runs.
    const double peak_mib = *std::max_element(peak.begin(), peak.end());
    const double reply_mib = double(platform.reply_bytes) / (1024.0 * 1024.0);
    if (peak_mib < 0) {
      ++failed;
      std::printf("BENCH|peak memory of sign-in + tree, %s|unknown (no peak reset)|-|-|-|MISSED\n",
                  k.c_str());
    } else {
      bench::row("peak memory of sign-in + tree, " + k + " (MiB)", bench::fmt("%.1f", peak_mib),
                 "device-list reply " + bench::fmt("%.1f", reply_mib), peak_mib / reply_mib,
                 bench::goal_t::at_most, 10.0);
    }
    const double second_ms = bench::median(second);
    bench::row("second tree handle, " + k + " (ms)", bench::fmt("%.3f", second_ms),
               "sign-in + tree " + bench::fmt("%.0f", m), second_ms / m, bench::goal_t::at_most,
               0.05);
  }
  return failed ? 1 : 0;
}
