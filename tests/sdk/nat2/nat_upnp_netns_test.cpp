// UPnP port mapping against Debian's miniupnpd, in namespaces the test
// makes: the phone on a LAN (192.168.77.2), the gateway between the LAN and
// an outside network, and a device outside. miniupnpd refuses to map
// behind a private or reserved outside address, so the outside network
// uses 11.22.33.0/24; it exists only inside these namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/harness/temp_folders.h"
#include "sdk/connection/nat2_ref.h"
#include "sdk/nat2/connecter.h"
#include "sdk/nat2/upnp.h"
#include "sdk/nat2/xstun_client.h"
#include "sdk/runtime/log.h"
#include "tests/sdk/nat2/nat_test_support.h"
#include "tests/support/netns.h"

namespace {

constexpr int k_wait_ms = 15000;
constexpr const char* k_outside_ip = "11.22.33.1";
constexpr const char* k_phone_ip = "192.168.77.2";
constexpr const char* k_gateway_desc = "http://192.168.77.1:5555/rootDesc.xml";
constexpr int k_held_port = 23456;

std::string run_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

template <class F>
bool eventually(F done, int ms = k_wait_ms) {
  int64_t end = pj2::ticks_ms() + ms;
  while (!done()) {
    if (pj2::ticks_ms() > end) return false;
    pj2::thread_sleep(20);
  }
  return true;
}

// What the client's completion function received.
struct reports_t {
  std::mutex m;
  std::condition_variable cv;
  struct one_t {
    std::string sn, peer_sn;
    int status;
    bool owned;
  };
  std::vector<one_t> got;
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return got.size();
  }
};
reports_t* g_reports = nullptr;

// The receiver owns the descriptor and, having no use for it, closes it.
void on_result(connecter* link, pj2::sock_t sock, trav_status_t status, void*) {
  {
    std::lock_guard<std::mutex> g(g_reports->m);
    g_reports->got.push_back({std::string(link->sn, sizeof link->sn),
                              std::string(link->peer_sn, sizeof link->peer_sn), status,
                              connecter_get_user_data(link) != nullptr});
  }
  if (sock >= 0) pj2::sock_close(sock);
  g_reports->cv.notify_all();
}

// The three namespaces, the gateway's miniupnpd and its files. Everything
// goes again when the object dies, whatever the test did.
class gateway_net_t {
 public:
  qvtest::scoped_netns lan, gw, dev;

  std::string unavailable() const {
    for (const auto* ns : {&lan, &gw, &dev})
      if (!ns->unavailable().empty()) return ns->unavailable();
    if (!run("command -v miniupnpd") && !run("test -x /usr/sbin/miniupnpd"))
      return "UPnP tests need miniupnpd";
    if (!run("command -v nft") && !run("test -x /usr/sbin/nft")) return "UPnP tests need nft";
    // The gateway's rule set below is for the nftables build of miniupnpd.
    if (run_output("miniupnpd --version").find("nftables") == std::string::npos)
      return "UPnP tests need miniupnpd's nftables build (miniupnpd-nftables)";
    if (!run("command -v upnpc")) return "UPnP tests need upnpc (miniupnpc)";
    return "";
  }

  bool build() {
    // Held while the test runs: one a killed run left goes with a later sweep.
    held_ = platform_test::makeHeldTempFolder("qvupnp-");
    if (held_.path.empty()) return false;
    bool ok = lan.ip("link add lan0 type veth peer name gwlan netns " + gw.name()) &&
              gw.ip("link add gwwan type veth peer name dev0 netns " + dev.name()) &&
              lan.ip("addr add 192.168.77.2/24 dev lan0") &&
              gw.ip("addr add 192.168.77.1/24 dev gwlan") &&
              gw.ip(std::string("addr add ") + k_outside_ip + "/24 dev gwwan") &&
              dev.ip("addr add 11.22.33.2/24 dev dev0");
    for (const auto* ns : {&lan, &gw, &dev}) ok = ok && ns->ip("link set lo up");
    ok = ok && lan.ip("link set lan0 up") && gw.ip("link set gwlan up") &&
         gw.ip("link set gwwan up") && dev.ip("link set dev0 up") &&
         lan.ip("route add default via 192.168.77.1") && in(gw, "sysctl -qw net.ipv4.ip_forward=1");
    if (!ok) return false;
    std::ofstream(held_.path + "/gw.nft") << R"(table inet filter {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
)";
    // secure_mode off: the test holds a port for another LAN address.
    std::ofstream(held_.path + "/miniupnpd.conf")
        << "ext_ifname=gwwan\nlistening_ip=gwlan\nport=5555\nenable_natpmp=no\n"
           "enable_upnp=yes\nsecure_mode=no\nsystem_uptime=yes\n"
           "uuid=3f0e7c52-9a51-4c1e-8a55-6d1c0d5e7a01\n"
           "allow 1-65535 192.168.77.0/24 1-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    if (!in(gw, "nft -f " + held_.path + "/gw.nft")) return false;
    return start_miniupnpd() &&
           eventually([&] { return upnpc("-l").find("ExternalIPAddress = ") != std::string::npos; },
                      5000);
  }

  ~gateway_net_t() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      bool gone = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 3000);
      if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    platform_test::removeHeldTempFolder(held_);
  }

  // `upnpc` on the phone's LAN, straight to the gateway (no discovery).
  std::string upnpc(const std::string& args) {
    return run_output("ip netns exec " + lan.name() + " upnpc -u " + k_gateway_desc + " " + args);
  }
  bool mapped_on_gateway(int port) {
    return upnpc("-l").find(" " + std::to_string(port) + "->" + k_phone_ip + ":") !=
           std::string::npos;
  }
  // The phone's mappings as the gateway lists them: external port and the
  // lease left (0: permanent), in the gateway's order. Empty when the
  // listing itself fails.
  struct listed_t {
    int port = 0;
    int lease = 0;
    bool operator==(const listed_t&) const = default;
  };
  std::vector<listed_t> phone_mappings() {
    std::vector<listed_t> out;
    std::string text = upnpc("-l");
    const std::string to = std::string("->") + k_phone_ip + ":";
    size_t at = 0;
    while ((at = text.find(to, at)) != std::string::npos) {
      size_t line_start = text.rfind('\n', at);
      line_start = line_start == std::string::npos ? 0 : line_start + 1;
      size_t line_end = text.find('\n', at);
      std::string line = text.substr(line_start, line_end - line_start);
      size_t arrow = line.find("->");
      size_t port_start = line.find_last_of(' ', arrow);
      listed_t l;
      l.port = std::atoi(line.c_str() + port_start + 1);
      size_t last_space = line.find_last_of(' ');
      l.lease = std::atoi(line.c_str() + last_space + 1);
      out.push_back(l);
      at += to.size();
    }
    return out;
  }
  std::vector<int> phone_ports() {
    std::vector<int> ports;
    for (const listed_t& l : phone_mappings()) ports.push_back(l.port);
    return ports;
  }
  // The gateway's control port refuses every connection while blocked.
  bool block_control(bool on) {
    if (!on) return in(gw, "nft delete table ip qvblock");
    return in(gw, "nft add table ip qvblock") &&
           in(gw,
              "nft add chain ip qvblock input '{ type filter hook input priority -10; policy "
              "accept; }'") &&
           in(gw, "nft add rule ip qvblock input tcp dport 5555 reject with tcp reset");
  }

 private:
  static bool in(const qvtest::scoped_netns& ns, const std::string& cmd) {
    return run("ip netns exec " + ns.name() + " " + cmd);
  }

  bool start_miniupnpd() {
    std::string log = held_.path + "/miniupnpd.log";
    std::string conf = held_.path + "/miniupnpd.conf";
    std::string pidfile = held_.path + "/miniupnpd.pid";
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // Dies with the test, even when the test dies first.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      FILE* f = std::freopen(log.c_str(), "w", stdout);
      (void)f;
      ::dup2(STDOUT_FILENO, STDERR_FILENO);
      ::execlp("ip", "ip", "netns", "exec", gw.name().c_str(), "miniupnpd", "-d", "-f",
               conf.c_str(), "-P", pidfile.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return true;
  }

  platform_test::HeldTempFolder held_;
  pid_t pid_ = -1;
};

nat2_settings_t fast_settings() {
  nat2_settings_t s = nat2_settings();
  s.upnp_discover_wait_ms = 300;
  s.upnp_cycle_pause_ms = 200;
  s.upnp_conflict_pause_ms = 50;
  s.upnp_verify_period_ms = 100;
  s.upnp_read_deadline_ms = 400;
  return s;
}

struct mapped_t {
  std::string addr;
  int port = 0;
};
mapped_t mapped_now() {
  char addr[UPNP_ADDR_MAX + 1];
  uint16_t port = 0;
  upnp_get_mapped_addr(addr, &port);
  return {addr, port};
}

// A TCP connection from the device's namespace to the mapped port.
struct device_t {
  pj2::sock_t s = pj2::INVALID_SOCK;
  device_t(const qvtest::scoped_netns& ns, int port) {
    std::thread t([&] {
      qvtest::scoped_netns::enter_t inside(ns);
      if (!inside.ok()) return;
      pj2::sock_socket(SOCK_STREAM, &s);
      sockaddr_in to;
      pj2::sockaddr_in_init(&to, k_outside_ip, static_cast<uint16_t>(port));
      if (pj2::sock_connect(s, to) != 0) {
        pj2::sock_close(s);
        s = pj2::INVALID_SOCK;
      }
    });
    t.join();
  }
  ~device_t() {
    if (s >= 0) pj2::sock_close(s);
  }
  // True when the phone closes the connection within ms.
  bool closed_within(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b;
    return ::recv(s, &b, 1, 0) == 0;
  }
};

struct UpnpGateway : ::testing::Test {
  std::unique_ptr<gateway_net_t> net;
  reports_t reports;
  nattest::log_capture_t log;
  std::unique_ptr<nattest::scoped_settings_t> settings;
  xstun_client_t* client = nullptr;

  void SetUp() override {
    g_reports = &reports;
    net = std::make_unique<gateway_net_t>();
    std::string why = net->unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(net->build()) << "gateway set-up failed";
  }
  void TearDown() override {
    if (client) xstun_client_destroy(client);
    settings.reset();
    net.reset();
    g_reports = nullptr;
  }
  void start(const nat2_settings_t& s) {
    settings = std::make_unique<nattest::scoped_settings_t>(s);
    // Threads inherit the namespace of the thread that starts them: the
    // client's event and UPnP threads live on the phone's LAN.
    qvtest::scoped_netns::enter_t inside(net->lan);
    ASSERT_TRUE(inside.ok());
    client = xstun_client_create(&on_result, nullptr, true);
    ASSERT_NE(client, nullptr);
  }
  mapped_t wait_mapped() {
    mapped_t m;
    eventually([&] {
      m = mapped_now();
      return m.port != 0;
    });
    return m;
  }
};

TEST_F(UpnpGateway, MappingIsAddedKeptAndRemovedOnStop) {
  start(fast_settings());
  mapped_t m = wait_mapped();
  ASSERT_EQ(m.addr, k_outside_ip) << log.text();
  EXPECT_GT(m.port, 0);
  EXPECT_LT(m.port, UPNP_EXTERNAL_PORT_LIMIT);
  EXPECT_TRUE(net->mapped_on_gateway(m.port));
  EXPECT_TRUE(log.has("UPNP IP:11.22.33.1,port:" + std::to_string(m.port)));

  // Deleted behind our back: found at the next check and added again.
  const std::string added =
      "UPNP  UPNP_AddPortMapping(ext:" + std::to_string(m.port) + ",local:" + k_phone_ip + ":";
  size_t adds = log.count(added);
  net->upnpc("-d " + std::to_string(m.port) + " TCP");
  ASSERT_TRUE(eventually([&] { return log.count(added) > adds; })) << log.text();
  EXPECT_TRUE(log.has("INFO: add upnp port mapping (" + std::to_string(m.port) + ", "));
  ASSERT_TRUE(eventually([&] { return net->mapped_on_gateway(m.port); }));
  EXPECT_EQ(wait_mapped().port, m.port);

  xstun_client_destroy(client);
  client = nullptr;
  EXPECT_FALSE(net->mapped_on_gateway(m.port)) << "the mapping goes with the client";
  EXPECT_EQ(mapped_now().port, 0);
  EXPECT_EQ(mapped_now().addr, "0.0.0.0");
}

TEST_F(UpnpGateway, AMappingHasALeaseThatTheCheckRenews) {
  nat2_settings_t s = fast_settings();
  s.upnp_lease_s = 4;
  start(s);
  mapped_t m = wait_mapped();
  ASSERT_EQ(m.addr, k_outside_ip) << log.text();
  std::vector<gateway_net_t::listed_t> listed = net->phone_mappings();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].port, m.port);
  EXPECT_GT(listed[0].lease, 0) << "a lease that runs out";
  EXPECT_LE(listed[0].lease, 4);
  // Past the lease's half the check adds the same mapping again; the
  // gateway then keeps it beyond the first lease.
  const std::string added = "UPNP  UPNP_AddPortMapping(ext:" + std::to_string(m.port) + ",";
  ASSERT_TRUE(eventually([&] { return log.count(added) >= 3; })) << log.text();
  EXPECT_EQ(net->phone_ports(), std::vector<int>{m.port});
  EXPECT_FALSE(log.has("UPNP_DeletePortMapping"));
}

TEST_F(UpnpGateway, AfterAnOutageTheOldMappingGoesBeforeANewOneIsAdded) {
  start(fast_settings());
  mapped_t m = wait_mapped();
  ASSERT_EQ(m.addr, k_outside_ip) << log.text();
  ASSERT_EQ(net->phone_ports(), std::vector<int>{m.port});

  // The gateway stops answering: the check fails, the transport is
  // withdrawn, and new cycles find no usable gateway meanwhile.
  ASSERT_TRUE(net->block_control(true));
  ASSERT_TRUE(eventually([&] { return mapped_now().port == 0; })) << log.text();
  ASSERT_TRUE(eventually([&] { return log.has("UPNP_GetValidIGD:fail"); })) << log.text();
  ASSERT_TRUE(net->block_control(false));

  mapped_t again = wait_mapped();
  ASSERT_NE(again.port, 0) << log.text();
  EXPECT_EQ(net->phone_ports(), std::vector<int>{again.port})
      << "only the current mapping is left\n"
      << log.text();
  EXPECT_TRUE(log.has("UPNP_DeletePortMapping(ext:" + std::to_string(m.port) + ") ret:0"));

  xstun_client_destroy(client);
  client = nullptr;
  EXPECT_EQ(net->phone_ports(), std::vector<int>{});
}

TEST_F(UpnpGateway, AConflictIsRetriedWithAnotherPort) {
  // Another LAN host holds the first port the client asks for.
  ASSERT_NE(net->upnpc("-a 192.168.77.9 5000 " + std::to_string(k_held_port) + " TCP")
                .find("is redirected to internal 192.168.77.9:5000"),
            std::string::npos);
  nat2_settings_t s = fast_settings();
  s.upnp_first_external_port = k_held_port;
  start(s);
  mapped_t m = wait_mapped();
  ASSERT_EQ(m.addr, k_outside_ip) << log.text();
  EXPECT_NE(m.port, k_held_port);
  EXPECT_TRUE(log.has("UPNP  UPNP_AddPortMapping(ext:" + std::to_string(k_held_port)));
  EXPECT_TRUE(log.has("ret:718"));
  EXPECT_TRUE(log.has("INFO: add upnp port mapping (" + std::to_string(k_held_port) + ", " +
                      k_phone_ip + ", "));
  EXPECT_TRUE(net->mapped_on_gateway(m.port));
  xstun_client_destroy(client);
  client = nullptr;
  EXPECT_NE(net->upnpc("-l").find(std::to_string(k_held_port) + "->192.168.77.9:5000"),
            std::string::npos)
      << "the other host's mapping stays";
}

TEST_F(UpnpGateway, AnInboundConnectionIsReportedWithStatusSevenAndClosed) {
  start(fast_settings());
  mapped_t m = wait_mapped();
  ASSERT_EQ(m.addr, k_outside_ip) << log.text();

  device_t device(net->dev, m.port);
  ASSERT_GE(device.s, 0) << "no route through the gateway's mapping";
  const std::string sn = "QV-DEVICE-0001";
  ASSERT_EQ(::send(device.s, sn.data(), sn.size(), 0), static_cast<ssize_t>(sn.size()));
  ASSERT_TRUE(eventually([&] { return reports.size() == 1; }));
  {
    std::lock_guard<std::mutex> g(reports.m);
    const auto& r = reports.got[0];
    EXPECT_EQ(r.status, TRAV_STATUS_UPNP_INBOUND);
    EXPECT_EQ(r.sn, sn + std::string(32 - sn.size(), '\0'));
    EXPECT_EQ(r.peer_sn, r.sn);
    EXPECT_FALSE(r.owned) << "the record has no owner";
  }
  EXPECT_TRUE(device.closed_within(k_wait_ms));
}

TEST_F(UpnpGateway, SilentOrSurplusConnectionsAreClosedUnreported) {
  nat2_settings_t s = fast_settings();
  s.upnp_max_readers = 1;
  start(s);
  mapped_t m = wait_mapped();
  ASSERT_EQ(m.addr, k_outside_ip) << log.text();

  // Two silent connections and a single reader: one of them is closed at
  // once, the other at the read deadline; neither is reported.
  device_t first(net->dev, m.port);
  device_t second(net->dev, m.port);
  ASSERT_GE(first.s, 0);
  ASSERT_GE(second.s, 0);
  ASSERT_TRUE(eventually([&] { return log.has("connections already reading, one more closed"); }));
  EXPECT_TRUE(first.closed_within(k_wait_ms));
  EXPECT_TRUE(second.closed_within(k_wait_ms));
  {
    device_t quitter(net->dev, m.port);
    ASSERT_GE(quitter.s, 0);
    ::shutdown(quitter.s, SHUT_WR);
    EXPECT_TRUE(quitter.closed_within(k_wait_ms));
  }
  EXPECT_EQ(reports.size(), 0u);
}

// Runs one test of this program in a child process inside namespace `ns`,
// with `env` (NAME=value words) set: its output, then "QV-EXIT:" and its
// exit status.
std::string run_child_in(const std::string& ns, const std::string& env, const std::string& test) {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "";
  return run_output(env + " ip netns exec " + ns + " " + self + " --gtest_filter=" + test +
                    "; echo QV-EXIT:$?");
}

// The process ends normally (a return from main) with the traversal
// component's client and its UPnP worker still running: the mapping goes
// with it. The phone side runs as this test in a child process in the
// LAN's namespace, told so by the environment.
constexpr const char* k_env_exit_child = "QV_UPNP_EXIT_CHILD";

TEST(UpnpExit, TheMappingGoesWhenTheHostEnds) {
  if (std::getenv(k_env_exit_child)) {
    // Kept for the rest of the process, as an application keeps them.
    set_nat2_settings(fast_settings());
    nat2_r nat;
    ASSERT_TRUE(nat.create());
    nat.release();
    mapped_t m;
    ASSERT_TRUE(eventually([&] {
      m = mapped_now();
      return m.port != 0;
    }));
    std::printf("QV-MAPPED:%d\n", m.port);
    std::fflush(stdout);
    return;
  }
  gateway_net_t net;
  std::string why = net.unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(net.build()) << "gateway set-up failed";
  const std::string output = run_child_in(net.lan.name(), std::string(k_env_exit_child) + "=1",
                                          "UpnpExit.TheMappingGoesWhenTheHostEnds");
  const size_t at = output.find("QV-MAPPED:");
  ASSERT_NE(at, std::string::npos) << output;
  const int port = std::atoi(output.c_str() + at + 10);
  EXPECT_GT(port, 0);
  EXPECT_NE(output.find("QV-EXIT:0"), std::string::npos) << output;
  EXPECT_EQ(net.phone_ports(), std::vector<int>{}) << output;
}

// The host ends while its UPnP worker is still taking its mapping off a
// gateway that has stopped answering: the exit handler lets the worker run
// on, and a destruction of the traversal client after that (a host's own
// exit handler, here) leaves alone what the worker still uses. The phone
// side runs as this test in a child process in the LAN's namespace; the
// gateway's namespace comes in the environment.
constexpr const char* k_env_let_go_child = "QV_UPNP_LET_GO_CHILD";
constexpr const char* k_env_gateway_ns = "QV_UPNP_GATEWAY_NS";
xstun_client_t* g_let_go_client = nullptr;

int threads_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// Registered before the client, so it runs after the UPnP exit handler.
void destroy_client_at_exit() {
  xstun_client_destroy(g_let_go_client);
  // The worker still waits for the gateway; its end is one thread fewer.
  const int threads = threads_now();
  if (!eventually([&] { return threads_now() < threads; }, 60000)) return;
  const std::string out = "QV-WORKER-ENDED\n";
  ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
  (void)n;
}

TEST(UpnpExit, AClientDestroyedAfterTheExitHandlerLetTheWorkerGoIsLeftToIt) {
  if (std::getenv(k_env_let_go_child)) {
    const char* gateway_ns = std::getenv(k_env_gateway_ns);
    ASSERT_NE(gateway_ns, nullptr);
    nat2_settings_t s = fast_settings();
    // Far shorter than the worker's removal from a silent gateway.
    s.upnp_exit_wait_ms = 200;
    set_nat2_settings(s);
    ASSERT_EQ(std::atexit(&destroy_client_at_exit), 0);
    g_let_go_client = xstun_client_create(&on_result, nullptr, true);
    ASSERT_NE(g_let_go_client, nullptr);
    ASSERT_TRUE(eventually([&] { return mapped_now().port != 0; }));
    // The gateway's control port now swallows every connection attempt.
    const std::string gw = std::string("ip netns exec ") + gateway_ns + " ";
    ASSERT_TRUE(run(gw + "nft add table ip qvsilent"));
    ASSERT_TRUE(run(gw + "nft add chain ip qvsilent input '{ type filter hook input priority -10; "
                         "policy accept; }'"));
    ASSERT_TRUE(run(gw + "nft add rule ip qvsilent input tcp dport 5555 drop"));
    std::printf("QV-RETURNING\n");
    std::fflush(stdout);
    return;
  }
  gateway_net_t net;
  std::string why = net.unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(net.build()) << "gateway set-up failed";
  const std::string output =
      run_child_in(net.lan.name(),
                   std::string(k_env_let_go_child) + "=1 " + k_env_gateway_ns + "=" + net.gw.name(),
                   "UpnpExit.AClientDestroyedAfterTheExitHandlerLetTheWorkerGoIsLeftToIt");
  ASSERT_NE(output.find("QV-RETURNING"), std::string::npos) << output;
  // The worker ended its last steps on a client still whole, and the
  // process ended cleanly after it.
  EXPECT_NE(output.find("QV-WORKER-ENDED"), std::string::npos) << output;
  EXPECT_NE(output.find("QV-EXIT:0"), std::string::npos) << output;
}

// Its own namespace with nothing but loopback: no gateway anywhere.
TEST(UpnpNoGateway, TransportStaysZeroWhileDiscoveriesFail) {
  qvtest::scoped_netns ns;
  if (!ns.unavailable().empty()) GTEST_SKIP() << ns.unavailable();
  ASSERT_TRUE(ns.ip("link set lo up"));
  reports_t reports;
  g_reports = &reports;
  nattest::log_capture_t log;
  nat2_settings_t s = fast_settings();
  nattest::scoped_settings_t settings(s);
  xstun_client_t* client;
  {
    qvtest::scoped_netns::enter_t inside(ns);
    ASSERT_TRUE(inside.ok());
    client = xstun_client_create(&on_result, nullptr, true);
  }
  ASSERT_NE(client, nullptr);
  // Discovery after discovery fails; the transport stays empty meanwhile.
  ASSERT_TRUE(eventually([&] { return log.count("upnpDiscover:fail") >= 2; }));
  mapped_t m = mapped_now();
  EXPECT_EQ(m.addr, "0.0.0.0");
  EXPECT_EQ(m.port, 0);
  xstun_client_destroy(client);
  g_reports = nullptr;
}

// A host on a network without a gateway returns from main while its UPnP
// worker waits in a discovery: the worker holds no mapping, so the end of
// the process does not wait for that discovery (nor any other) to end. The
// host runs as this test in a child process, told so by the environment;
// every log line it makes goes to its output at once, in order.
constexpr const char* k_env_no_gateway_child = "QV_UPNP_NO_GATEWAY_CHILD";
constexpr const char* k_returning = "QV-RETURNING";

TEST(UpnpNoGateway, TheHostEndsWithoutWaitingForADiscovery) {
  if (std::getenv(k_env_no_gateway_child)) {
    static std::atomic<int> fails{0};
    bio_set_log_sink([](const std::string& line) {
      if (line.find("upnpDiscover:fail") != std::string::npos) ++fails;
      const std::string out = "QV-LOG:" + line + "\n";
      ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
      (void)n;
    });
    nat2_settings_t s = fast_settings();
    s.upnp_discover_wait_ms = 100;
    // Far longer than the discovery below (a few tries of its wait each): a
    // wait for the worker would see that discovery end.
    s.upnp_exit_wait_ms = 120000;
    set_nat2_settings(s);
    nat2_r nat;
    ASSERT_TRUE(nat.create());
    nat.release();
    ASSERT_TRUE(eventually([&] { return fails.load() >= 1; }));
    // The discovery after the next failed one waits as long as by default
    // for answers that never come.
    s.upnp_discover_wait_ms = 2000;
    set_nat2_settings(s);
    const int seen = fails.load();
    ASSERT_TRUE(eventually([&] { return fails.load() > seen; }));
    const std::string out = std::string(k_returning) + "\n";
    ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
    (void)n;
    return;
  }
  qvtest::scoped_netns ns;
  if (!ns.unavailable().empty()) GTEST_SKIP() << ns.unavailable();
  // A LAN with a route out, and nothing answering on it.
  ASSERT_TRUE(ns.ip("link set lo up"));
  ASSERT_TRUE(ns.ip("link add qvnogw0 type veth peer name qvnogw1"));
  ASSERT_TRUE(ns.ip("addr add 10.203.9.2/24 dev qvnogw0"));
  ASSERT_TRUE(ns.ip("link set qvnogw0 up"));
  ASSERT_TRUE(ns.ip("link set qvnogw1 up"));
  ASSERT_TRUE(ns.ip("route add default via 10.203.9.1 dev qvnogw0"));
  const std::string output = run_child_in(ns.name(), std::string(k_env_no_gateway_child) + "=1",
                                          "UpnpNoGateway.TheHostEndsWithoutWaitingForADiscovery");
  const size_t at = output.find(k_returning);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_NE(output.find("QV-EXIT:0"), std::string::npos) << output;
  // The discovery under way when main returned never ended in this process.
  EXPECT_EQ(output.find("upnpDiscover:fail", at), std::string::npos) << output;
}

}  // namespace
