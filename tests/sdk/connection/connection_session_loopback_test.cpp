// Device sessions that log in for real: through the connection front to
// the simulated device, directly or through the simulated relay, and then
// read the device information over the link they bound.
#include <gtest/gtest.h>

#include <string>

#include "sdk/connection/connection_result_codes.h"
#include "sdk/protocol/device_info_command.h"
#include "sim/relay/sim_relay.h"
#include "tests/sdk/connection/connection_test_support.h"
#include "tests/sdk/protocol/session_test_support.h"
#include "tests/support/test_support.h"

using namespace sessiontest;

namespace {

const std::string k_info =
    std::string("<Message><DevName>sim camera</DevName><TotalChannel>1</TotalChannel></Message>") +
    '\0';

// The device information read through the session, or "" when none came.
std::string device_name(session_harness_t& h) {
  bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
  h.session->post_add_command(command_ref(get_device_info_command_t::create(w.callback())));
  if (w.wait(k_wait_ms) != 0 || w.get<1>() != 0) return "";
  return w.get<0>().DevName;
}

class SessionLogin : public ::testing::TestWithParam<int> {};

TEST_P(SessionLogin, DirectLoginBindsThePortOfTheAnsweredVersion) {
  qvtest::log_capture log;
  session_harness_t h(GetParam(), fast_settings(), login_t::real);
  h.dev.answer(net::NET_CMD_DEVICE_INFO, 0, k_info);
  ASSERT_EQ(0, h.start());
  EXPECT_EQ(CONNECT_PATH_TYPE_DIRECT, h.session->get_connect_type());
  EXPECT_EQ("sim camera", device_name(h));  // only a port of the device's version reads it
  ASSERT_EQ(1u, h.dev.logins().size());
  EXPECT_TRUE(h.dev.logins()[0].digest_ok);
  EXPECT_EQ("SIM0001", h.dev.logins()[0].sn);
  EXPECT_TRUE(log.contains("auth err = 0, ver = " + std::to_string(GetParam()) +
                           ", is_auth = 0, ct = 1"));
}

TEST_P(SessionLogin, RelayLoginCarriesTheSessionToTheDevice) {
  session_harness_t h(GetParam(), fast_settings(), login_t::real);
  h.dev.answer(net::NET_CMD_DEVICE_INFO, 0, k_info);
  qvsim::sim_relay_t relay(k_login_salt);
  relay.set_credentials("guest", "");
  relay.accept("<Message><Ver>\"" + std::to_string(GetParam()) + ".0\"</Ver></Message>",
               qvsim::relay_target_t{"127.0.0.1", h.dev.port()});
  ASSERT_TRUE(relay.start());
  host_port_arg_t slots[5] = {{}, {}, {}, {}, {"127.0.0.1", relay.port()}};
  ASSERT_TRUE(h.session->set_connect_info(slots, "SIM0001", 4, CONNECT_MANAGER_MULTI_PATH,
                                          CONNECT_PATH_ALL));
  ASSERT_EQ(0, h.start());
  EXPECT_EQ(CONNECT_PATH_TYPE_RELAY, h.session->get_connect_type());
  EXPECT_EQ("sim camera", device_name(h));
  EXPECT_EQ(1u, relay.logins().size());
  EXPECT_TRUE(h.dev.logins().empty());  // the relay logged in, not the front
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionLogin, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST(SessionLoginRefused, RefusalReachesTheSessionWithItsCode) {
  qvtest::log_capture log;
  session_harness_t h(2, fast_settings(), login_t::real);
  h.dev.check_login(k_login_salt, "guestwrong");  // every login is refused now
  EXPECT_EQ(PU_ERR_LOGIN_REFUSED, h.start());
  EXPECT_TRUE(log.contains("auth err = " + std::to_string(CONN_ERR_REFUSED) +
                           ", ver = 0, is_auth = 0, ct = 1"));
  EXPECT_TRUE(h.dev.wait_closed(1));
}

}  // namespace
