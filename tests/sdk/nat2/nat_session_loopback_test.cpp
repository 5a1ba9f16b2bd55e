// A device session that logs in over the NAT-traversal path: the
// connection front's NAT connector, the traversal component, the simulated
// traversal server and the device side carrying the connection to the
// simulated camera, all on loopback.
#include <gtest/gtest.h>

#include <string>

#include "sdk/connection/connection_result_codes.h"
#include "sdk/nat2/nat2.h"
#include "sdk/protocol/device_info_command.h"
#include "sim/nat/sim_trav.h"
#include "tests/sdk/nat2/nat_session_support.h"
#include "tests/sdk/nat2/nat_test_support.h"

namespace {

TEST(NatSession, LogsInOverTheTraversalPath) {
  // The NAT settings are swapped in here and put back when this object leaves scope, so every
  // later step runs with fast_nat_settings (UPnP off, 3000 ms link and report deadlines).
  nattest::scoped_settings_t nat_settings(natsession::fast_nat_settings());
  sessiontest::session_harness_t h(2, sessiontest::fast_settings(), sessiontest::login_t::real);
  natsession::loopback_peers_t peers;
  ASSERT_TRUE(peers.start(h));

  // login_over_nat returns "" when the login, the connect-type check and the device-information
  // read all succeed, otherwise what went wrong.
  EXPECT_EQ(natsession::login_over_nat(h, "127.0.0.1", peers.server.port()), "");
  // Exactly one connection was carried by the device side, and it came by the "predicted" route.
  EXPECT_EQ(peers.device.connections(), std::vector<std::string>{"predicted"});
  ASSERT_TRUE(peers.server.wait_reports(1));
  // Status 0 is a successful traversal report; the failing case below expects 1.
  EXPECT_EQ(peers.server.reports()[0].status, 0u);
  ASSERT_EQ(h.dev.logins().size(), 1u);
  EXPECT_EQ(h.dev.logins()[0].sn, natsession::k_sn);
  EXPECT_TRUE(h.logout());
}

TEST(NatSession, TraversalFailureReachesTheSession) {
  nat2_settings_t s = natsession::fast_nat_settings();
  // Shortened from 3000 ms so that the silent server's failure ends the login quickly.
  s.link_deadline_ms = 300;
  nattest::scoped_settings_t nat_settings(s);
  sessiontest::session_harness_t h(2, sessiontest::fast_settings(), sessiontest::login_t::real);
  qvsim::sim_trav_server_t server(natsession::k_tag);
  server.set_mode(qvsim::sim_trav_server_t::mode_t::silent);
  ASSERT_TRUE(server.start("127.0.0.1"));
  // The capture has to exist before h.start() so that it catches the session's auth line.
  qvtest::log_capture log;
  // Slot 2 holds the server, in the same place as in login_over_nat, which also uses connect type
  // 2.
  host_port_arg_t slots[5] = {{}, {}, {"127.0.0.1", server.port()}, {}, {}};
  ASSERT_TRUE(h.session->set_connect_info(slots, natsession::k_sn, 2, CONNECT_MANAGER_MULTI_PATH,
                                          CONNECT_PATH_ALL));
  EXPECT_NE(0, h.start());
  // Unlike the successful "auth err = 0, ver = 2" line, this one carries CONN_ERR_FAILED and ver
  // 0, and it still reports ct = 2.
  EXPECT_TRUE(log.contains("auth err = " + std::to_string(CONN_ERR_FAILED) +
                           ", ver = 0, is_auth = 0, ct = 2"));
  ASSERT_TRUE(server.wait_reports(1));
  EXPECT_EQ(server.reports()[0].status, 1u);
  EXPECT_TRUE(h.logout());
}

}  // namespace
