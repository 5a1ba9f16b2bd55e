// Idle wake-ups: a process signed in to the simulated platform that has
// made one traversal attempt (through the simulated traversal server to
// the simulated device side, on loopback) and then does nothing. Counts
// how often the SDK's threads wake up over a quiet window: the voluntary
// context switches of every thread of this process but the main one, from
// /proc/self/task. The simulated peers run in a child process, so none of
// their threads is counted.
//
// UPnP is off: its gateway discovery would go beyond loopback. With a
// gateway it checks the mapping every 30 s; without one it discovers
// again every 2 s, as it must.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "bench/bench_util.h"
#include "sdk/connection/nat2_ref.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/nat2/nat2_settings.h"
#include "sim/nat/sim_trav.h"
#include "sim/platform/sim_service.h"

namespace {

constexpr const char* k_tag = "QVBN";
constexpr const char* k_sn = "BENCH001";
constexpr int k_settle_ms = 1000;
constexpr int k_window_ms = 5000;
constexpr int k_wait_ms = 10000;
constexpr double k_goal_per_s = 1.0;

struct ports_t {
  uint16_t platform = 0;
  uint16_t traversal = 0;
};

// The peers: platform, traversal server and device side, until the
// parent closes its end of `in`.
[[noreturn]] void peers_main(int in, int out) {
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  qvsim::sim_trav_server_t server{k_tag};
  qvsim::sim_trav_device_t device{k_sn};
  ports_t ports;
  if (service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")) &&
      service.load_records(qvsim::sim_platform_fixture("account_records.ini"))) {
    service.install();
    server.add_device(&device);
    if (platform.start() && device.start("127.0.0.1") && server.start("127.0.0.1")) {
      ports.platform = platform.port();
      ports.traversal = server.port();
    }
  }
  if (::write(out, &ports, sizeof ports) != sizeof ports) _exit(1);
  char c;
  while (::read(in, &c, 1) > 0) {
  }
  server.stop();
  device.stop();
  platform.stop();
  _exit(0);
}

// Voluntary context switches per thread, main thread left out.
std::map<std::string, long> switches() {
  std::map<std::string, long> out;
  const std::string self = std::to_string(::getpid());
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line, name;
    long n = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(6);
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n = std::stol(line.substr(24));
    }
    out[std::string(e->d_name) + " " + name] = n;
  }
  ::closedir(d);
  return out;
}

bool traverse_once(uint16_t server_port) {
  nat2_r nat;
  socket_r sock;
  if (!nat.create() || !sock.create()) return false;
  std::mutex m;
  std::condition_variable cv;
  int code = -1;
  bool done = false;
  bas::callback<void(int, socket_r)> cb = [&](int c, socket_r) {
    std::lock_guard<std::mutex> g(m);
    code = c;
    done = true;
    cv.notify_all();
  };
  nat.connect(sock, k_sn, "127.0.0.1", server_port, "", 0, "", 0, 0, cb.get());
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, std::chrono::milliseconds(k_wait_ms), [&] { return done; });
  }
  sock.close_socket();
  sock.release();
  nat.release();
  return done && code == 0;
}

}  // namespace

int main() {
  int to_peers[2], from_peers[2];
  if (::pipe(to_peers) != 0 || ::pipe(from_peers) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(to_peers[1]);
    ::close(from_peers[0]);
    peers_main(to_peers[0], from_peers[1]);
  }
  ::close(to_peers[0]);
  ::close(from_peers[1]);
  ports_t ports;
  if (::read(from_peers[0], &ports, sizeof ports) != sizeof ports || !ports.platform) {
    std::fprintf(stderr, "nat_idle: the peers did not start\n");
    return 1;
  }

  nat2_settings_t s = nat2_settings();
  s.tsx_tag = k_tag;
  s.upnp_enabled = false;
  set_nat2_settings(s);
  if (sdk_init() != SDK_OK) return 1;
  server_login_param p{};
  char host[] = "127.0.0.1", user[] = "alice", password[] = "alice-Pa55", type[] = "ios",
       screen[] = "iphone5", version[] = "1.0";
  p.host = host;
  p.port = ports.platform;
  p.user = user;
  p.password = password;
  p.plat_type = type;
  p.plat_screen = screen;
  p.plat_version = version;
  p.keep_time = 60;
  void* server = nullptr;
  if (server_login(&p, &server, nullptr, 0) != SDK_OK) {
    std::fprintf(stderr, "nat_idle: sign-in failed\n");
    return 1;
  }
  if (!traverse_once(ports.traversal)) {
    std::fprintf(stderr, "nat_idle: the traversal failed\n");
    return 1;
  }

  ::usleep(k_settle_ms * 1000);
  const auto before = switches();
  const double t0 = bench::now_ms();
  ::usleep(k_window_ms * 1000);
  const double seconds = (bench::now_ms() - t0) / 1000.0;
  const auto after = switches();
  long total = 0;
  for (const auto& [thread, n] : after) {
    auto it = before.find(thread);
    const long woke = n - (it == before.end() ? 0 : it->second);
    total += woke;
    std::fprintf(stderr, "nat_idle: %-28s %ld wake-ups\n", thread.c_str(), woke);
  }
  const double per_s = static_cast<double>(total) / seconds;
  bench::row("SDK thread wake-ups per second, idle after one traversal",
             bench::fmt("%.2f/s", per_s), bench::fmt("%.0f/s", k_goal_per_s), per_s / k_goal_per_s,
             bench::goal_t::at_most, 1.0);

  server_logout(server);
  ::close(to_peers[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The SDK's threads run on while the process ends: what they use is
  // never destroyed.
  return 0;
}
