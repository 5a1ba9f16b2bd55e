// The multi-path manager against loopback peers: the simulated relay,
// plain listeners as device addresses and the traversal stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sdk/connection/connect2_device.h"
#include "sdk/connection/connection_result_codes.h"
#include "sdk/runtime/mem.h"
#include "sim/relay/sim_relay.h"
#include "tests/sdk/connection/connection_fixture.h"
#include "tests/sdk/connection/nat2_double.h"
#include "tests/support/loopback_peer.h"

namespace {

using conntest::reports_t;
using conntest::scoped_settings;

constexpr const char* k_salt = conntest::k_test_salt;
// Handshake deadline of this suite's fixture.
constexpr int k_deadline_ms = 300;

struct MultiPath : conntest::connect_fixture<k_deadline_ms> {
  // Builds a multi-path manager over the current info and connects it with the records sink, the
  // fixture's login and all three switches on; tests dispose it right away and still receive its
  // records, so disposing does not stop paths already started.
  connect_manager_t* start() {
    connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_MULTI_PATH);
    m->set_connect_info(info);
    m->connect(reports->records().get(), &login, true, true, true);
    return m;
  }
  // Sorted types of the first n records, so checks do not depend on arrival order.
  std::vector<int> types(size_t n) {
    std::vector<int> t;
    for (size_t i = 0; i < n; ++i) t.push_back(reports->at(i).type);
    std::sort(t.begin(), t.end());
    return t;
  }
};

// The multi-path kind builds connect2_device_t; kind 2 builds nothing.
TEST_F(MultiPath, FactoryMakesKindOne) {
  connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_MULTI_PATH);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(dynamic_cast<connect2_device_t*>(m), nullptr);
  m->dispose();
  EXPECT_EQ(connect_manager_t::create(2), nullptr);
}

TEST_F(MultiPath, PathCountFollowsSlotsAndSwitches) {
  // Direct needs either device address, NAT the first traversal server, relay the relay server;
  // the mask then drops paths: all five slots with mask 5 give direct and relay, 2; NAT plus relay
  // with mask 3 leaves NAT, 1.
  struct case_t {
    bool addr1, addr2, nat1, nat2, relay;
    uint32_t mask;
    int expected;
  } cases[] = {
      {true, false, true, false, true, 7, 3},
      {false, true, false, false, false, 7, 1},  // address 2 alone is a direct path
      {false, false, false, false, true, 7, 1},  // relay only
      {false, false, false, true, false, 7, 0},  // the second traversal server is not enough
      {true, true, true, true, true, 5, 2},      // NAT not allowed
      {true, true, true, true, true, 0, 0},
      {false, false, true, false, true, 3, 1},  // relay not allowed
  };
  for (const case_t& c : cases) {
    connect_info_t i;
    if (c.addr1) slot(i.device_addr, 1);
    if (c.addr2) slot(i.device_addr2, 1);
    if (c.nat1) slot(i.nat_server, 1);
    if (c.nat2) slot(i.nat_server2, 1);
    if (c.relay) slot(i.relay_server, 1);
    i.path_mask = c.mask;
    connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_MULTI_PATH);
    m->set_connect_info(i);
    EXPECT_EQ(m->path_count(), c.expected)
        << c.addr1 << c.addr2 << c.nat1 << c.nat2 << c.relay << " mask " << c.mask;
    m->dispose();
  }
}

TEST_F(MultiPath, RelayOnlyStartsOnlyTheRelay) {
  qvsim::sim_relay_t relay(k_salt);
  relay.set_credentials("admin", "pass");
  relay.accept("<Message><Ver>2.0</Ver></Message>");
  ASSERT_TRUE(relay.start());
  slot(info.relay_server, relay.port());
  slot(info.nat_server2, 1);  // not a NAT path on its own
  connect_manager_t* m = start();
  EXPECT_EQ(m->path_count(), 1);
  m->dispose();
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->settled_count(), 1u);
  conntest::report_t r = reports->at(0);
  EXPECT_EQ(r.err, 0);
  EXPECT_TRUE(r.sock);
  EXPECT_EQ(r.type, CONNECT_PATH_TYPE_RELAY);
  // need_auth 0 with the relay's answer text attached: the relay exchange already did the login
  // and the text carries the version.
  EXPECT_EQ(r.need_auth, 0);
  EXPECT_EQ(r.text, std::string("<Message><Ver>2.0</Ver></Message>"));
  // No traversal started, since the second server alone counts as no NAT path.
  EXPECT_EQ(conntest::nat2_script().connect_count(), 0);
}

TEST_F(MultiPath, ThreePathsFailingGiveThreeRecordsAndNoTimeOutRecord) {
  qvsim::sim_relay_t relay(k_salt);
  relay.set_credentials("admin", "pass");
  relay.refuse(7);
  ASSERT_TRUE(relay.start());
  qvtest::held_port refusing;
  ASSERT_NE(refusing.port(), 0);
  slot(info.device_addr, refusing.port());
  slot(info.relay_server, relay.port());
  slot(info.nat_server, 7000);
  slot(info.nat_server2, 7001);
  conntest::nat2_script().set(0, NAT_ERR_FAILED);
  int before = conntest::nat2_script().connect_count();
  connect_manager_t* m = start();
  m->dispose();
  ASSERT_TRUE(reports->wait(3));
  EXPECT_EQ(reports->settled_count(), 3u);
  // One record per path, types 1, 2 and 3 once sorted, and no fourth, time-out record.
  EXPECT_EQ(types(3), (std::vector<int>{1, 2, 3}));
  for (size_t i = 0; i < 3; ++i) {
    conntest::report_t r = reports->at(i);
    // Only a NAT record may carry a socket.
    EXPECT_FALSE(r.sock && r.type != CONNECT_PATH_TYPE_NAT) << r.type;
    int expected = r.type == CONNECT_PATH_TYPE_DIRECT  ? ECONNREFUSED
                   : r.type == CONNECT_PATH_TYPE_RELAY ? CONN_ERR_REFUSED
                                                       : NAT_ERR_FAILED;
    EXPECT_EQ(r.err, expected) << r.type;
    // need_auth is 0 only for the relay, whose login the relay exchange has done.
    EXPECT_EQ(r.need_auth, r.type == CONNECT_PATH_TYPE_RELAY ? 0 : 1);
  }
  // The traversal request names the device and the servers as given.
  conntest::nat2_script_t& s = conntest::nat2_script();
  std::lock_guard<std::mutex> g(s.m);
  EXPECT_EQ(s.connects, before + 1);
  EXPECT_EQ(s.sn, "SN0001");
  EXPECT_EQ(s.server1, "127.0.0.1");
  EXPECT_EQ(s.port1, 7000);
  EXPECT_EQ(s.policy, 4);
}

TEST_F(MultiPath, NoResultWithinTheDeadlineGivesOneTimeOutRecordThenThePathResult) {
  // 30 ms manager deadline while the silent listener keeps the direct path waiting: first a
  // time-out record with err -1 and no socket, then the direct path's own CONN_ERR_TIMEOUT record.
  scoped_settings quick{[](connection_settings_t& s) { s.multi_path_timeout_ms = 30; }};
  conntest::silent_listener silent;
  ASSERT_TRUE(silent.open());
  slot(info.device_addr, silent.port());
  connect_manager_t* m = start();
  m->dispose();
  ASSERT_TRUE(reports->wait(2));
  EXPECT_EQ(reports->settled_count(), 2u);
  EXPECT_EQ(reports->at(0).err, -1);
  EXPECT_EQ(reports->at(0).type, CONNECT_PATH_TYPE_TIMEOUT);
  EXPECT_FALSE(reports->at(0).sock);
  EXPECT_EQ(reports->at(1).err, CONN_ERR_TIMEOUT);
  EXPECT_EQ(reports->at(1).type, CONNECT_PATH_TYPE_DIRECT);
}

TEST_F(MultiPath, TraversedSocketIsForwardedForTheLogin) {
  qvtest::tcp_peer device;
  ASSERT_TRUE(device.listen());
  conntest::nat2_script().set(device.port());
  slot(info.nat_server, 7000);
  connect_manager_t* m = start();
  m->dispose();
  ASSERT_TRUE(reports->wait());
  conntest::report_t r = reports->at(0);
  EXPECT_EQ(r.err, 0);
  ASSERT_TRUE(r.sock);
  EXPECT_EQ(r.type, CONNECT_PATH_TYPE_NAT);
  // need_auth 1 and no text: the front has to log in over this socket itself.
  EXPECT_EQ(r.need_auth, 1);
  EXPECT_FALSE(r.text);
  // The forwarded socket really reached the listener.
  EXPECT_TRUE(device.accept());
}

TEST_F(MultiPath, LiveNatConnectorsCapTheNatPath) {
  slot(info.nat_server, 7000);
  conntest::nat2_script().set(0, NAT_ERR_FAILED);
  int64_t base = nat_connect_t::live_count();
  std::vector<nat_connect_t*> live;
  // Creates connectors until the count is one below k_max_live, so the manager still counts the
  // NAT path.
  while (nat_connect_t::live_count() < nat_connect_t::k_max_live - 1)
    live.push_back(nat_connect_t::create());

  connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_MULTI_PATH);
  m->set_connect_info(info);
  EXPECT_EQ(m->path_count(), 1);  // 1022 live: the NAT path is still on
  int before = conntest::nat2_script().connect_count();
  m->connect(reports->records().get(), &login, true, true, true);
  EXPECT_EQ(conntest::nat2_script().connect_count(), before + 1);
  // The manager's own connector brings the count up to k_max_live.
  EXPECT_EQ(nat_connect_t::live_count(), nat_connect_t::k_max_live);

  connect_manager_t* capped = connect_manager_t::create(CONNECT_MANAGER_MULTI_PATH);
  capped->set_connect_info(info);
  // At the cap the second manager counts no NAT path, and its connect starts no traversal.
  EXPECT_EQ(capped->path_count(), 0);  // 1023 live
  capped->connect(reports->records().get(), &login, true, true, true);
  EXPECT_EQ(conntest::nat2_script().connect_count(), before + 1);
  EXPECT_EQ(nat_connect_t::live_count(), nat_connect_t::k_max_live);
  capped->dispose();

  ASSERT_TRUE(reports->wait(1));
  for (nat_connect_t* n : live) n->release();
  // With the test's connectors released, only the manager's own is left above the baseline.
  EXPECT_EQ(nat_connect_t::live_count(), base + 1);  // the manager's own
  m->dispose();                                      // its NAT connector goes with it
  // Polls until disposal has released that last connector.
  wait_live_connectors(base);
  EXPECT_EQ(nat_connect_t::live_count(), base);
}

// The NAT path is decided when the paths are counted: when the cap is
// reached before the connect, the counted path reports a failed record at
// once instead of leaving the front short of a result.
TEST_F(MultiPath, NatPathCountedBeforeTheCapReportsAFailedRecord) {
  slot(info.nat_server, 7000);
  connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_MULTI_PATH);
  m->set_connect_info(info);
  // Counted while below the cap; the cap is reached only afterwards.
  ASSERT_EQ(m->path_count(), 1);
  std::vector<nat_connect_t*> live;
  while (nat_connect_t::live_count() < nat_connect_t::k_max_live)
    live.push_back(nat_connect_t::create());
  const int before = conntest::nat2_script().connect_count();
  // The counted path fails at once with NAT_ERR_FAILED and starts no traversal, so the front is
  // not left waiting on a path that never reports.
  m->connect(reports->records().get(), &login, true, true, true);
  ASSERT_TRUE(reports->wait(1));
  const conntest::report_t r = reports->at(0);
  EXPECT_EQ(r.type, CONNECT_PATH_TYPE_NAT);
  EXPECT_EQ(r.err, NAT_ERR_FAILED);
  EXPECT_FALSE(r.sock);
  EXPECT_EQ(r.need_auth, 1);
  EXPECT_EQ(conntest::nat2_script().connect_count(), before);  // nothing started
  EXPECT_EQ(reports->settled_count(), 1u);                     // and no time-out record
  for (nat_connect_t* n : live) n->release();
  m->dispose();
}

}  // namespace
