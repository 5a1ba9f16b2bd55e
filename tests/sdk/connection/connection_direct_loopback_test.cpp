// The direct connector and the single-path manager against loopback
// listeners: ones that answer, refuse (no listener) or stay silent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/connection/connect_manager.h"
#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/direct_connect.h"
#include "tests/sdk/connection/connection_test_support.h"
#include "tests/support/loopback_peer.h"

namespace {

using conntest::reports_t;
using conntest::scoped_settings;

// Both direct and single-path deadlines use this value. Timing checks allow a report 20 ms early,
// so it must come at 280 ms or later.
constexpr int k_deadline_ms = 300;

// One device address of a case.
enum class peer_kind { none, answers, refuses, silent };

// Each address owns all three kinds of listener, but prepare starts only the one its kind names.
// With kind none, the host stays empty and the port stays 0.
struct address_t {
  peer_kind kind = peer_kind::none;
  qvtest::tcp_peer peer;
  qvtest::held_port refusing;
  conntest::silent_listener silent;
  std::string host;
  uint16_t port = 0;

  // prepare returns false when a listener cannot be set up, so the fixture's ASSERT stops the test
  // before any connect.
  bool prepare(peer_kind k) {
    kind = k;
    host = k == peer_kind::none ? "" : "127.0.0.1";
    switch (k) {
      case peer_kind::none: return true;
      case peer_kind::answers:
        if (!peer.listen()) return false;
        port = peer.port();
        return true;
      // A refusing address has no listener on its port, and a port of 0 counts as a setup failure.
      case peer_kind::refuses: port = refusing.port(); return port != 0;
      case peer_kind::silent:
        if (!silent.open()) return false;
        port = silent.port();
        return true;
    }
    // This is reached only for a value outside the enum.
    return false;
  }
};

// The settings lambda puts both deadlines at k_deadline_ms. reports collects every outcome the
// code under test delivers.
struct Direct : ::testing::Test {
  scoped_settings settings{[](connection_settings_t& s) {
    s.direct_connect_timeout_ms = k_deadline_ms;
    s.single_path_timeout_ms = k_deadline_ms;
  }};
  std::shared_ptr<reports_t> reports = reports_t::make();
  address_t a1, a2;

  // Both addresses are ready before the connector starts. The test releases its reference right
  // after connect, so outcomes reach it only through reports.
  void start(peer_kind k1, peer_kind k2) {
    ASSERT_TRUE(a1.prepare(k1));
    ASSERT_TRUE(a2.prepare(k2));
    direct_connect_t* d = direct_connect_t::create();
    d->connect(a1.host.c_str(), a1.port, a2.host.c_str(), a2.port, reports->path());
    d->release();
  }
};

// The port starts at 0 and stays 0 if get_peer_addr does not set it. That lets a test tell which
// listener the reported socket reached.
uint16_t peer_port_of(socket_r s) {
  char text[SOCKET_PEER_ADDR_SIZE];
  unsigned short port = 0;
  s.get_peer_addr(text, sizeof text, &port);
  return port;
}

TEST_F(Direct, OnlyTheSecondAddress) {
  start(peer_kind::none, peer_kind::answers);
  ASSERT_TRUE(reports->wait());
  conntest::report_t r = reports->at(0);
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(r.type, CONNECT_PATH_TYPE_DIRECT);
  EXPECT_EQ(r.need_auth, 1);
  EXPECT_FALSE(r.text);
  EXPECT_EQ(peer_port_of(*r.sock), a2.port);
  // The socket is the real connection.
  ASSERT_TRUE(a2.peer.accept());
  ASSERT_EQ(r.sock->write("hi", 2), 2u);
  EXPECT_EQ(a2.peer.recv_exact(2), "hi");
  // Exactly one outcome is reported, even though the first address was empty.
  EXPECT_EQ(reports->settled_count(), 1u);
}

TEST_F(Direct, BothAnswerTheFirstWinsAndTheOtherIsClosed) {
  start(peer_kind::answers, peer_kind::answers);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->settled_count(), 1u);
  conntest::report_t r = reports->at(0);
  ASSERT_EQ(r.err, 0);
  uint16_t winner = peer_port_of(*r.sock);
  ASSERT_TRUE(winner == a1.port || winner == a2.port);
  // The winner is the listener whose port matches the socket's peer. The loser's connection is
  // accepted and must be seen closed, while the winner's stays open for k_settle_ms.
  qvtest::tcp_peer& won = winner == a1.port ? a1.peer : a2.peer;
  qvtest::tcp_peer& lost = winner == a1.port ? a2.peer : a1.peer;
  ASSERT_TRUE(won.accept());
  ASSERT_TRUE(lost.accept());
  EXPECT_TRUE(lost.wait_closed()) << "the later socket is closed at once";
  EXPECT_FALSE(won.wait_closed(conntest::k_settle_ms));
}

TEST_F(Direct, FirstRefusesSecondAnswers) {
  start(peer_kind::refuses, peer_kind::answers);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->settled_count(), 1u);
  EXPECT_EQ(reports->at(0).err, 0);
  EXPECT_EQ(peer_port_of(*reports->at(0).sock), a2.port);
}

TEST_F(Direct, FirstAnswersSecondRefusesTheFailureIsNotReported) {
  start(peer_kind::answers, peer_kind::refuses);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->settled_count(), 1u);
  // A refusal that comes after a success adds no second report.
  EXPECT_EQ(reports->at(0).err, 0);
}

TEST_F(Direct, BothRefuse) {
  start(peer_kind::refuses, peer_kind::refuses);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->settled_count(), 1u);
  // When both addresses refuse, the single report carries ECONNREFUSED and no socket.
  EXPECT_EQ(reports->at(0).err, ECONNREFUSED);
  EXPECT_FALSE(reports->at(0).sock);
  EXPECT_EQ(reports->at(0).type, CONNECT_PATH_TYPE_DIRECT);
}

TEST_F(Direct, NeitherAnswersWithinTheDeadline) {
  auto begin = std::chrono::steady_clock::now();
  start(peer_kind::silent, peer_kind::silent);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->settled_count(), 1u);
  EXPECT_EQ(reports->at(0).err, CONN_ERR_TIMEOUT);
  // The time runs from before start to the report's own timestamp, not to when wait returns.
  EXPECT_GE(conntest::elapsed_ms(begin, reports->at(0).at), k_deadline_ms - 20);
}

TEST_F(Direct, RefusalThenDeadlineReportsTheLaterFailure) {
  start(peer_kind::refuses, peer_kind::silent);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->settled_count(), 1u);
  // The refusal comes first, then the silent address runs to its deadline, and the report carries
  // that later timeout.
  EXPECT_EQ(reports->at(0).err, CONN_ERR_TIMEOUT);
}

TEST_F(Direct, SilentFirstAnsweringSecond) {
  start(peer_kind::silent, peer_kind::answers);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->at(0).err, 0);
  EXPECT_EQ(reports->settled_count(), 1u);
}

TEST_F(Direct, NoAddressStartsNothing) {
  start(peer_kind::none, peer_kind::none);
  // This is checked at once without waiting, so it only shows that nothing was reported
  // synchronously.
  EXPECT_EQ(reports->settled_count(), 0u);
}

// The single-path manager: a direct attempt to device address 1, then NAT
// traversal after its deadline, by connect type.
struct SinglePath : Direct {
  // This overload always uses device address 1, a1.
  void connect(peer_kind k, int connect_type) { connect(a1, k, connect_type); }
  void connect(address_t& a, peer_kind k, int connect_type) {
    ASSERT_TRUE(a.prepare(k));
    connect_info_t info;
    // Only the first of the five slots is filled.
    host_port_arg_t slots[5] = {{a.host.c_str(), a.port}, {}, {}, {}, {}};
    ASSERT_TRUE(info.set_connect_info(slots, "SN1", connect_type, CONNECT_MANAGER_SINGLE_PATH, 7));
    connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_SINGLE_PATH);
    m->set_connect_info(info);
    m->connect(reports->single().get(), nullptr, true, true, true);
    m->dispose();  // pending attempts keep it alive
  }
};

TEST_F(SinglePath, DirectSuccess) {
  connect(peer_kind::answers, 2);
  ASSERT_TRUE(reports->wait());
  EXPECT_EQ(reports->at(0).err, 0);
  EXPECT_TRUE(reports->at(0).sock);
  // A direct success through the single-path manager reports path type 0.
  EXPECT_EQ(reports->at(0).type, 0);
  EXPECT_EQ(reports->settled_count(), 1u);
}

TEST_F(SinglePath, RefusalIsReportedWithoutANatAttempt) {
  connect(peer_kind::refuses, 2);
  ASSERT_TRUE(reports->wait());
  // The refusal ends the attempt with one report; no traversal attempt follows.
  EXPECT_EQ(reports->at(0).err, ECONNREFUSED);
  EXPECT_EQ(reports->settled_count(), 1u);
}

TEST_F(SinglePath, SilentDeviceWithoutNatFallBack) {
  for (int ct : {0, 512, 1024}) {
    // Each connect type gets fresh reports and its own address, so outcomes from earlier rounds
    // cannot be counted again.
    reports = reports_t::make();
    address_t a;
    auto begin = std::chrono::steady_clock::now();
    connect(a, peer_kind::silent, ct);
    ASSERT_TRUE(reports->wait()) << ct;
    // With these connect types the direct timeout is the final outcome; no traversal attempt
    // follows.
    EXPECT_EQ(reports->at(0).err, CONN_ERR_TIMEOUT) << ct;
    EXPECT_GE(conntest::elapsed_ms(begin, reports->at(0).at), k_deadline_ms - 20) << ct;
    EXPECT_EQ(reports->settled_count(), 1u) << ct;
  }
}

TEST_F(SinglePath, SilentDeviceFallsBackToNatWhichFailsWithoutAComponent) {
  connect(peer_kind::silent, 2);
  ASSERT_TRUE(reports->wait());
  // With connect type 2 the silent device leads to traversal. With no traversal component it fails
  // with CONN_ERR_FAILED instead of a timeout.
  EXPECT_EQ(reports->at(0).err, CONN_ERR_FAILED);
  EXPECT_EQ(reports->settled_count(), 1u);
}

}  // namespace
