// Phone and camera each behind a home router: two gateways that
// masquerade (nftables) and drop what comes in unasked, with the traversal
// server between them. The simulated device registers with the server and
// opens its half of the hole as a camera does.
//
//   phone 192.168.80.2 | gateway A 11.22.40.1 | server 11.22.40.254 / 11.22.41.254
//   | gateway B 11.22.41.1 | device and camera 192.168.81.2
//
// The phone side runs as this same test in a child process started in the
// phone's namespace (`ip netns exec`), so every SDK thread lives there; the
// environment tells it what to do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/nat2/nat2.h"
#include "sdk/nat2/nat2_result_codes.h"
#include "sdk/nat2/nat_trav.h"
#include "sdk/nat2/xstun_client.h"
#include "sim/nat/sim_trav.h"
#include "tests/sdk/nat2/nat_session_support.h"
#include "tests/sdk/nat2/nat_test_support.h"
#include "tests/sdk/protocol/live_test_support.h"
#include "tests/support/netns.h"

namespace {

constexpr const char* k_phone_ip = "192.168.80.2";
constexpr const char* k_gw_a_ip = "11.22.40.1";
constexpr const char* k_server_ip = "11.22.40.254";
constexpr const char* k_gw_b_ip = "11.22.41.1";
constexpr const char* k_device_ip = "192.168.81.2";
constexpr const char* k_env_server = "QV_TWO_NATS_SERVER";
constexpr const char* k_env_port = "QV_TWO_NATS_PORT";
constexpr const char* k_env_case = "QV_TWO_NATS_CASE";
// Frames the phone waits for on its live stream.
constexpr size_t k_frames = 8;
// The link deadline of the failing case, shortened from its 10 s default.
constexpr int k_link_deadline_ms = 3000;
constexpr int k_wait_ms = 15000;

using qvtest::run_with_output;
bool run(const std::string& cmd) { return qvtest::run_quiet(cmd); }

// --- the phone's side, in the child process

// Logs in over the traversal path and takes k_frames frames of live video.
void phone_live(const char* server, uint16_t port) {
  nattest::scoped_settings_t nat_settings(natsession::fast_nat_settings());
  sessiontest::session_harness_t h(2, sessiontest::fast_settings(), sessiontest::login_t::real);
  ASSERT_EQ(natsession::login_over_nat(h, server, port), "");
  auto frames = livetest::value_log_t<livetest::seen_frame_t>::make();
  const PROTO_OPEN_RTV_REQ_ req{1, 0, 1};
  auto video = retained<real_time_video_command_t*>::adopt(
      real_time_video_command_t::create(req, {}, livetest::frame_sink(frames)));
  h.session->post_link_rtv_command(video, req);
  bas::TAsynWaiter<void(PROTO_OPEN_RTV_RESP_, int)> opened;
  video->start(opened.callback(), true);
  ASSERT_EQ(opened.wait(k_wait_ms), 0);
  EXPECT_EQ(opened.get<1>(), 0);
  EXPECT_EQ(opened.get<0>().image_width, 176);
  ASSERT_TRUE(frames->wait(k_frames, k_wait_ms)) << frames->count() << " frames";
  for (const livetest::seen_frame_t& f : frames->values()) {
    EXPECT_EQ(f.status, 0);
    EXPECT_FALSE(f.null_record);
  }
  video->close();
  EXPECT_TRUE(h.logout());
}

// One attempt through a symmetric NAT: it ends at the link's deadline with
// the traversal failure code, and once the traversal window has passed no
// descriptor of it is left.
void phone_symmetric(const char* server, uint16_t port) {
  nat2_settings_t s = natsession::fast_nat_settings();
  s.link_deadline_ms = k_link_deadline_ms;
  s.trav_window_ms = 1000;
  nattest::scoped_settings_t nat_settings(s);
  nat2_r nat;
  ASSERT_TRUE(nat.create());  // the process's traversal client exists from here
  socket_r sock;
  ASSERT_TRUE(sock.create());
  const int fds_before = nattest::open_fds();
  // Every link lives in a pool of the client's: the control link, and the
  // report link made after the result.
  const size_t pools_before = nat2_client()->factory->live_pools();

  std::mutex m;
  std::condition_variable cv;
  std::vector<int> codes;
  bas::callback<void(int, socket_r)> done = [&](int code, socket_r) {
    std::lock_guard<std::mutex> g(m);
    codes.push_back(code);
    cv.notify_all();
  };
  const int64_t began = pj2::ticks_ms();
  nat.connect(sock, natsession::k_sn, server, port, "", 0, "", 0, 0, done.get());
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::milliseconds(k_wait_ms), [&] { return !codes.empty(); }));
  }
  const int64_t took = pj2::ticks_ms() - began;
  EXPECT_EQ(codes[0], NAT2_ERR_FAILED);
  EXPECT_GE(took, k_link_deadline_ms) << "ended before the link's deadline";
  EXPECT_TRUE(nattest::eventually(
      [&] {
        return nat_trav_live() == 0 && nat2_client()->factory->live_pools() == pools_before;
      },
      k_wait_ms))
      << "the attempt or a link is still there";
  EXPECT_TRUE(nattest::eventually([&] { return nattest::open_fds() <= fds_before; }, k_wait_ms))
      << nattest::open_fds() << " descriptors, " << fds_before << " before the attempt";
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(codes.size(), 1u);
  }
  nat.release();
  sock.release();
}

// --- the networks, in the parent

struct two_nats_t {
  qvtest::scoped_netns phone, gw_a, inet, gw_b, dev;

  std::string unavailable() const {
    for (const auto* ns : {&phone, &gw_a, &inet, &gw_b, &dev})
      if (!ns->unavailable().empty()) return ns->unavailable();
    if (!run("command -v nft")) return "the NAT gateways need nft (nftables)";
    return "";
  }

  static bool in(const qvtest::scoped_netns& ns, const std::string& cmd) {
    return run("ip netns exec " + ns.name() + " " + cmd);
  }

  // A home router: masquerades on its outside link (with a fresh random
  // port per connection when symmetric) and drops new connections from
  // outside.
  static bool router(const qvtest::scoped_netns& gw, bool symmetric) {
    const std::string t = "nft add ";
    return in(gw, "sysctl -qw net.ipv4.ip_forward=1") && in(gw, t + "table ip qvnat") &&
           in(gw, t +
                      "chain ip qvnat post '{ type nat hook postrouting priority 100; policy "
                      "accept; }'") &&
           in(gw, t + "rule ip qvnat post oifname gwwan masquerade" +
                      (symmetric ? " fully-random" : "")) &&
           in(gw, t + "chain ip qvnat from_wan '{ type filter hook forward priority 0; policy accept; }'") &&
           in(gw, t + "rule ip qvnat from_wan iifname gwwan ct state new drop") &&
           in(gw, t + "chain ip qvnat to_gateway '{ type filter hook input priority 0; policy accept; }'") &&
           in(gw, t + "rule ip qvnat to_gateway iifname gwwan ct state new drop");
  }

  bool build(bool symmetric_phone_side) {
    bool ok = phone.ip("link add lan0 type veth peer name gwlan netns " + gw_a.name()) &&
              gw_a.ip("link add gwwan type veth peer name inet_a netns " + inet.name()) &&
              gw_b.ip("link add gwwan type veth peer name inet_b netns " + inet.name()) &&
              dev.ip("link add lan0 type veth peer name gwlan netns " + gw_b.name()) &&
              phone.ip(std::string("addr add ") + k_phone_ip + "/24 dev lan0") &&
              gw_a.ip("addr add 192.168.80.1/24 dev gwlan") &&
              gw_a.ip(std::string("addr add ") + k_gw_a_ip + "/24 dev gwwan") &&
              inet.ip(std::string("addr add ") + k_server_ip + "/24 dev inet_a") &&
              inet.ip("addr add 11.22.41.254/24 dev inet_b") &&
              gw_b.ip(std::string("addr add ") + k_gw_b_ip + "/24 dev gwwan") &&
              gw_b.ip("addr add 192.168.81.1/24 dev gwlan") &&
              dev.ip(std::string("addr add ") + k_device_ip + "/24 dev lan0");
    for (const auto* ns : {&phone, &gw_a, &inet, &gw_b, &dev}) ok = ok && ns->ip("link set lo up");
    ok = ok && phone.ip("link set lan0 up") && gw_a.ip("link set gwlan up") &&
         gw_a.ip("link set gwwan up") && inet.ip("link set inet_a up") &&
         inet.ip("link set inet_b up") && gw_b.ip("link set gwwan up") &&
         gw_b.ip("link set gwlan up") && dev.ip("link set lan0 up") &&
         phone.ip("route add default via 192.168.80.1") &&
         gw_a.ip("route add default via 11.22.40.254") &&
         gw_b.ip("route add default via 11.22.41.254") &&
         dev.ip("route add default via 192.168.81.1") &&
         in(inet, "sysctl -qw net.ipv4.ip_forward=1");
    return ok && router(gw_a, symmetric_phone_side) && router(gw_b, false);
  }
};

class TwoNats : public ::testing::Test {
 protected:
  two_nats_t net;
  qvsim::sim_device_t camera{2};
  qvsim::sim_trav_device_t device{natsession::k_sn};
  qvsim::sim_trav_server_t server{natsession::k_tag};

  void SetUp() override {
    if (std::getenv(k_env_case)) return;  // the child: the phone only
    std::string why = net.unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  bool child_case(void (*fn)(const char*, uint16_t)) {
    if (!std::getenv(k_env_case)) return false;
    fn(std::getenv(k_env_server), static_cast<uint16_t>(std::atoi(std::getenv(k_env_port))));
    return true;
  }
  // Server in the middle, device and camera behind gateway B.
  void start_peers() {
    {
      qvtest::scoped_netns::enter_t enter(net.inet);
      ASSERT_TRUE(enter.ok());
      ASSERT_TRUE(server.start(k_server_ip));
    }
    server.add_device(&device);
    qvtest::scoped_netns::enter_t enter(net.dev);
    ASSERT_TRUE(enter.ok());
    qvsim::sim_device_t::login_answer_t a;
    a.body = "<Message><Ver>2.0</Ver></Message>";
    camera.answer_login(a);
    camera.check_login(sessiontest::k_login_salt, "guest");
    camera.answer(net::NET_CMD_DEVICE_INFO, 0, natsession::k_info);
    camera.serve_live(livetest::video_answer(1), livetest::audio_answer(1));
    ASSERT_TRUE(camera.start());
    device.register_with(k_server_ip, server.port(), natsession::k_tag);
    ASSERT_TRUE(device.start(k_device_ip));
    device.carry_to(camera.port());
  }
  // Runs the phone's side of this test in the phone's namespace.
  int run_phone(const char* test_case, std::string* output) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return run_with_output(std::string(k_env_case) + "=" + test_case + " " + k_env_server + "=" +
                          k_server_ip + " " + k_env_port + "=" + std::to_string(server.port()) +
                          " ip netns exec " + net.phone.name() + " " + self +
                          " --gtest_filter=" + info->test_suite_name() + "." + info->name(),
                      output);
  }
};

TEST_F(TwoNats, BothSidesBehindMasqueradingGatewaysConnectAndCarryLiveVideo) {
  if (child_case(&phone_live)) return;
  ASSERT_TRUE(net.build(false)) << "the namespaces could not be set up";
  start_peers();
  if (HasFatalFailure()) return;
  // The device learnt its public side from the server: gateway B's address.
  EXPECT_EQ(device.public_endpoint().addr, k_gw_b_ip);

  // The camera streams once the phone has opened live video, in rounds
  // until the phone is done.
  std::atomic<bool> phone_done{false};
  std::thread feed([&] {
    const auto frames = livetest::h264_frames(1, 0, 6);
    while (!phone_done.load()) {
      if (!camera.live_streams(0x0101).empty()) camera.stream_live(0x0101, frames);
      pj2::thread_sleep(50);
    }
  });
  std::string output;
  const int status = run_phone("live", &output);
  phone_done = true;
  feed.join();
  EXPECT_EQ(status, 0) << output;

  // The phone was seen only as gateway A; the hole was made from both ends.
  std::vector<qvsim::trav_predict_t> p = server.predicts();
  ASSERT_EQ(p.size(), 2u) << output;
  EXPECT_EQ(p[0].from.addr, k_gw_a_ip);
  ASSERT_TRUE(server.wait_notifies(1));
  EXPECT_EQ(server.notifies()[0].info.local.addr, k_phone_ip);
  EXPECT_EQ(device.asked(), 1);
  ASSERT_EQ(device.connections().size(), 1u);
  ASSERT_TRUE(server.wait_reports(1));
  EXPECT_EQ(server.reports()[0].status, 0u);
  ASSERT_EQ(camera.logins().size(), 1u);
  EXPECT_TRUE(camera.logins()[0].digest_ok);
  EXPECT_EQ(camera.live_streams(0x0101).size(), 1u);
}

TEST_F(TwoNats, ASymmetricGatewayOnOneSideEndsAtTheLinkDeadline) {
  if (child_case(&phone_symmetric)) return;
  ASSERT_TRUE(net.build(true)) << "the namespaces could not be set up";
  start_peers();
  if (HasFatalFailure()) return;
  std::string output;
  EXPECT_EQ(run_phone("symmetric", &output), 0) << output;
  EXPECT_EQ(device.asked(), 1) << "the device took its part";
  EXPECT_EQ(device.connections().size(), 0u);
  ASSERT_TRUE(server.wait_reports(1)) << output;
  EXPECT_EQ(server.reports()[0].status, 1u) << "the link's deadline";
}

}  // namespace
