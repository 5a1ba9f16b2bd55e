// The session's calls through a real HTTP gateway (nginx) in front of the
// simulated platform: how it ends connections and the pages it answers
// in the platform's place.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sdk/service/service_settings.h"
#include "sim/platform/sim_service.h"
#include "tests/sdk/interface/modify_password_body.h"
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

// The platform applies a change, then ends the connection before any byte
// of its answer (closed or reset): the gateway answers "502 Bad Gateway"
// in its place. A change may have been made, so it is reported unanswered,
// never refused; the rename and the reads take the page for a refusal. The
// gateway's own "504 Gateway Time-out" is unanswered too, and a 503 the
// platform sends through it stays a refusal.
TEST_F(GatewayTest, APageTheGatewaySendsInThePlatformsPlace) {
  start_gateway({.proxy_read_timeout_ms = 300});
  constexpr int k_page_refused = 0x00800003;
  const std::string modify = qvtest::modify_password_body("alice-Pa55", "alice-N3w");
  enum platform_end_t { closes, resets, silent, page_503 };
  struct row {
    const char* operation;
    platform_end_t end;
    std::function<int(void*)> call;
    int expected;
  };
  int device = 0;
  auto bind = [&](void* s) { return server_bind_device(s, "QV0000000777", "bind-Pa55", &device); };
  const row rows[] = {
      {"BindDevice", closes, bind, SDK_ERR_NO_ANSWER},
      {"BindDevice", resets, bind, SDK_ERR_NO_ANSWER},
      {"BindDevice", silent, bind, SDK_ERR_NO_ANSWER},
      {"BindDevice", page_503, bind, SDK_ERR_BIND_REFUSED},
      {"UnbindDevice", resets, [](void* s) { return server_unbind_device(s, 345); },
       SDK_ERR_NO_ANSWER},
      {"MarkAlarmHistoryAllRead", closes,
       [](void* s) { return server_mark_alarm_history_all_read(s); }, SDK_ERR_NO_ANSWER},
      {"RenameDevice", closes, [](void* s) { return server_rename_device(s, 345, "Porch"); },
       k_page_refused},
      {"GetGroupList", closes, [](void* s) { return server_get_group_list(s); }, k_page_refused},
      // Last: the others sign in with the old password.
      {"ModifyPassword", closes,
       [&](void* s) {
         char* reply = nullptr;
         int n = 0;
         const int r = server_common_command(s, "ModifyPassword", modify.c_str(), &reply, &n);
         EXPECT_EQ(reply, nullptr);
         // The platform made the change.
         EXPECT_TRUE(service.check_password("alice", "alice-N3w").has_value());
         return r;
       },
       SDK_ERR_NO_ANSWER},
  };
  auto current = std::make_shared<std::atomic<const row*>>(nullptr);
  platform.set_reply_edit([current](const platform_request_t& r, qvsim::platform_reply_t& reply) {
    const row* on = current->load();
    if (!on || r.operation != on->operation) return;
    switch (on->end) {
      case closes:
        reply = qvsim::platform_reply_t::close_now();
        break;
      case resets:
        reply = qvsim::platform_reply_t::reset_now();
        break;
      case silent:
        reply = qvsim::platform_reply_t::silence();
        break;
      case page_503:
        reply = qvsim::html_page(503, "Service Unavailable");
        break;
    }
  });
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.operation) + " " + std::to_string(r.end));
    void* s = sign_in();
    ASSERT_NE(s, nullptr) << gateway->log();
    const size_t before = count(r.operation);
    current->store(&r);
    EXPECT_EQ(r.call(s), r.expected) << gateway->log();
    current->store(nullptr);
    // It reached the platform once and was never sent again.
    EXPECT_EQ(count(r.operation), before + 1);
    EXPECT_EQ(server_logout(s), SDK_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, GatewayLinks, ::testing::Values(0, 20), link_name);

}  // namespace
