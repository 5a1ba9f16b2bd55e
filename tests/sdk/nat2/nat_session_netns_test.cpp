// A device session logs in over the NAT-traversal path across network
// namespaces: the phone on a private LAN behind a gateway that masquerades
// (nftables), the traversal server, the device side and the camera
// outside. The phone side needs every thread of the SDK in the phone's
// namespace, so it runs as this same test in a child process started in
// that namespace (`ip netns exec`), told what to do by the environment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/nat/sim_trav.h"
#include "tests/sdk/nat2/nat_session_support.h"
#include "tests/sdk/nat2/nat_test_support.h"
#include "tests/support/netns.h"

namespace {

constexpr const char* k_phone_ip = "192.168.78.2";
constexpr const char* k_outside_gw_ip = "11.22.34.1";
constexpr const char* k_outside_ip = "11.22.34.2";
constexpr const char* k_env_server = "QV_NAT_PHONE_SERVER";
constexpr const char* k_env_port = "QV_NAT_PHONE_PORT";

using qvtest::run_with_output;
bool run(const std::string& cmd) { return qvtest::run_quiet(cmd); }

// The phone's side, in the child process.
void phone_side(const char* server, uint16_t port) {
  nattest::scoped_settings_t nat_settings(natsession::fast_nat_settings());
  sessiontest::session_harness_t h(2, sessiontest::fast_settings(), sessiontest::login_t::real);
  EXPECT_EQ(natsession::login_over_nat(h, server, port), "");
  EXPECT_TRUE(h.logout());
}

TEST(NatSessionNetns, LogsInThroughAMasqueradingGateway) {
  if (const char* server = std::getenv(k_env_server)) {
    phone_side(server, static_cast<uint16_t>(std::atoi(std::getenv(k_env_port))));
    return;
  }
  qvtest::scoped_netns lan, gw, out;
  for (const auto* ns : {&lan, &gw, &out})
    if (!ns->unavailable().empty()) GTEST_SKIP() << ns->unavailable();
  if (!run("command -v nft")) GTEST_SKIP() << "the NAT gateway needs nft (nftables)";
  auto in = [](const qvtest::scoped_netns& ns, const std::string& cmd) {
    return run("ip netns exec " + ns.name() + " " + cmd);
  };
  bool ok = lan.ip("link add lan0 type veth peer name gwlan netns " + gw.name()) &&
            gw.ip("link add gwwan type veth peer name out0 netns " + out.name()) &&
            lan.ip(std::string("addr add ") + k_phone_ip + "/24 dev lan0") &&
            gw.ip("addr add 192.168.78.1/24 dev gwlan") &&
            gw.ip(std::string("addr add ") + k_outside_gw_ip + "/24 dev gwwan") &&
            out.ip(std::string("addr add ") + k_outside_ip + "/24 dev out0");
  for (const auto* ns : {&lan, &gw, &out}) ok = ok && ns->ip("link set lo up");
  ok = ok && lan.ip("link set lan0 up") && gw.ip("link set gwlan up") &&
       gw.ip("link set gwwan up") && out.ip("link set out0 up") &&
       lan.ip("route add default via 192.168.78.1") && in(gw, "sysctl -qw net.ipv4.ip_forward=1") &&
       in(gw, "nft add table ip qvnat") &&
       in(gw,
          "nft add chain ip qvnat post '{ type nat hook postrouting priority 100; policy accept; "
          "}'") &&
       in(gw, "nft add rule ip qvnat post oifname gwwan masquerade");
  ASSERT_TRUE(ok) << "the namespaces could not be set up";

  // Everything outside lives in the outside namespace: sockets are made
  // while this thread is there, and the peers' threads start there.
  qvsim::sim_device_t camera(2);
  qvsim::sim_trav_device_t device(natsession::k_sn);
  qvsim::sim_trav_server_t server(natsession::k_tag);
  {
    qvtest::scoped_netns::enter_t enter(out);
    ASSERT_TRUE(enter.ok());
    qvsim::sim_device_t::login_answer_t a;
    a.body = "<Message><Ver>2.0</Ver></Message>";
    camera.answer_login(a);
    camera.check_login(sessiontest::k_login_salt, "guest");
    camera.answer(net::NET_CMD_DEVICE_INFO, 0, natsession::k_info);
    ASSERT_TRUE(camera.start());
    ASSERT_TRUE(device.start(k_outside_ip));
    device.carry_to(camera.port());
    server.add_device(&device);
    ASSERT_TRUE(server.start(k_outside_ip));
  }

  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string output;
  const int status =
      run_with_output(std::string(k_env_server) + "=" + k_outside_ip + " " + k_env_port + "=" +
                     std::to_string(server.port()) + " ip netns exec " + lan.name() + " " + self +
                     " --gtest_filter=NatSessionNetns.LogsInThroughAMasqueradingGateway",
                 &output);
  EXPECT_EQ(status, 0) << output;

  // The server saw the phone only through the gateway, while the phone
  // told it its own private address.
  std::vector<qvsim::trav_predict_t> p = server.predicts();
  ASSERT_EQ(p.size(), 2u) << output;
  EXPECT_EQ(p[0].from.addr, k_outside_gw_ip);
  ASSERT_TRUE(server.wait_notifies(1));
  EXPECT_EQ(server.notifies()[0].info.local.addr, k_phone_ip);
  EXPECT_EQ(server.notifies()[0].info.predict.addr, k_outside_gw_ip);
  EXPECT_EQ(device.connections(), std::vector<std::string>{"predicted"});
  ASSERT_TRUE(server.wait_reports(1));
  EXPECT_EQ(server.reports()[0].status, 0u);
  ASSERT_EQ(camera.logins().size(), 1u);
  EXPECT_TRUE(camera.logins()[0].digest_ok);
  EXPECT_EQ(camera.logins()[0].sn, natsession::k_sn);
  server.stop();
  device.stop();
  camera.stop();
}

}  // namespace
