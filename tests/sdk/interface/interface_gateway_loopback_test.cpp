// The session's calls through a real HTTP gateway (nginx) in front of the
// simulated platform: how it ends connections and the pages it answers
// in the platform's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sdk/service/service_settings.h"
#include "sim/platform/sim_service.h"
#include "tests/support/delaying_proxy.h"
#include "tests/support/nginx_gateway.h"

namespace {

using qvsim::platform_request_t;

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sdk_init(), SDK_OK);
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    ASSERT_TRUE(service.load_records(qvsim::sim_platform_fixture("account_records.ini")));
    service.install();
    ASSERT_TRUE(platform.start());
  }
  void TearDown() override {
    link.reset();
    if (gateway) gateway->stop();
    platform.stop();
  }
  // The gateway, reached directly or across a link that delays each way
  // by `delay_ms`.
  void start_gateway(qvtest::nginx_gateway_options o, int delay_ms = 0) {
    gateway = std::make_unique<qvtest::nginx_gateway>(platform.port(), o);
    ASSERT_TRUE(gateway->start()) << gateway->error();
    gateway_port = gateway->port();
    if (delay_ms > 0) {
      link = std::make_unique<qvtest::delaying_proxy_t>(gateway->port(), delay_ms);
      ASSERT_NE(link->port(), 0);
      gateway_port = link->port();
    }
  }
  // Signs in as alice through the gateway; null when it failed.
  void* sign_in() {
    char host[] = "127.0.0.1", user[] = "alice", pass[] = "alice-Pa55", type[] = "ios",
         screen[] = "iphone5", version[] = "1.0";
    const server_login_param p{host, gateway_port, user, pass, type, screen, version, 60};
    void* s = nullptr;
    const int r = server_login(&p, &s, nullptr, 0);
    EXPECT_EQ(r, SDK_OK);
    return r == SDK_OK ? s : nullptr;
  }
  size_t count(const std::string& operation) {
    size_t n = 0;
    for (const auto& r : platform.requests()) n += r.operation == operation;
    return n;
  }

  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  std::unique_ptr<qvtest::nginx_gateway> gateway;
  std::unique_ptr<qvtest::delaying_proxy_t> link;
  uint16_t gateway_port = 0;
};

class GatewayLinks : public GatewayTest, public ::testing::WithParamInterface<int> {};

std::string link_name(const ::testing::TestParamInfo<int>& i) {
  return i.param == 0 ? std::string("Loopback") : "DelayedEachWay" + std::to_string(i.param) + "ms";
}

// A gateway that ends every connection after its reply ("Connection:
// close"): the client's next request, made at once, goes on a new
// connection. Every sign-in, its requests, a read and the sign-out reach
// the platform: on loopback, and across a link that delays each way, where
// the gateway's close reaches the client only after its next request left.
TEST_P(GatewayLinks, AGatewayThatClosesAfterEveryReplyLosesNoRequest) {
  start_gateway({.keepalive_timeout_ms = 0}, GetParam());
  constexpr int k_rounds = 10;
  for (int i = 0; i < k_rounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    void* s = sign_in();
    ASSERT_NE(s, nullptr) << gateway->log();
    const platform_request_t signed_in = platform.requests().back();
    EXPECT_EQ(server_get_group_list(s), SDK_OK);
    EXPECT_EQ(server_logout(s), SDK_OK);
    // The platform ended the session: the Logout reached it.
    EXPECT_FALSE(service.session_account(signed_in).has_value());
  }
  EXPECT_EQ(count("GetGroupList"), static_cast<size_t>(k_rounds));
  EXPECT_EQ(count("Logout"), static_cast<size_t>(k_rounds));
}

INSTANTIATE_TEST_SUITE_P(Links, GatewayLinks, ::testing::Values(0, 20), link_name);

}  // namespace
