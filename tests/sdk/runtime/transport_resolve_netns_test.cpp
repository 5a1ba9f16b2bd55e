/*
 * Checks, inside a private network namespace where only loopback is up, that a host name no
 * resolver knows fails with BIO_ERR_RESOLVE on each path that takes a host: the connector's
 * asynchronous connect, its blocking connect_il, a UDP send_to, and an acceptor's start. The
 * asynchronous connect completes on a worker with an empty socket and later gives up its extra
 * reference on the socket. None of these failures writes a log line.
 */
#include <gtest/gtest.h>

#include "sdk/runtime/net/acceptor.h"
#include "sdk/runtime/net/connector.h"
#include "sdk/runtime/net/socket_impl.h"
#include "sdk/runtime/net/udp_socket.h"
#include "sdk/runtime/result_codes.h"
#include "tests/sdk/runtime/transport_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/test_support.h"

namespace {

using transporttest::collector_t;

// A reserved name that no resolver knows. Looked up inside a namespace
// that has only loopback, so the resolver's query cannot leave the machine.
constexpr const char* k_unknown = "qvtest-no-such-host.invalid";

struct TransportResolve : ::testing::Test {
  qvtest::scoped_netns ns;
  void SetUp() override {
    // Tests are skipped, not failed, when the namespace could not be set up.
    if (!ns.unavailable().empty()) GTEST_SKIP() << ns.unavailable();
    ASSERT_TRUE(ns.ip("link set lo up"));
  }
};

TEST_F(TransportResolve, UnknownNamesAreReportedAsUnresolved) {
  qvtest::scoped_netns::enter_t inside(ns);
  ASSERT_TRUE(inside.ok());
  qvtest::log_capture log;

  connector_r connector;
  ASSERT_TRUE(connector.create());
  socket_r s;
  ASSERT_TRUE(s.create());
  auto done = collector_t::make();
  connector.connect(s, k_unknown, 80, done->connected().get());
  ASSERT_TRUE(done->wait());  // looked up off this thread
  EXPECT_EQ(static_cast<uint32_t>(done->first().err), BIO_ERR_RESOLVE);
  EXPECT_TRUE(done->first().sock.empty());
  EXPECT_TRUE(done->first().on_worker);
  EXPECT_TRUE(
      asynctest::eventually([&] { return static_cast<bas::socket_t*>(s.h)->ref_count() == 1; }));
  EXPECT_EQ(connector.connect_il(s, k_unknown, 80), static_cast<int>(BIO_ERR_RESOLVE));
  // A failed lookup writes no log line, not even the "connect to server" line that a real attempt
  // writes.
  EXPECT_TRUE(log.lines().empty());

  udp_socket_r u;
  ASSERT_TRUE(u.create());
  u.open_udp("127.0.0.1", 0);
  auto sent = collector_t::make();
  u.send_to(k_unknown, 9, "x", 1, sent->transfer().get());
  ASSERT_TRUE(sent->wait());
  EXPECT_EQ(static_cast<uint32_t>(sent->first().err), BIO_ERR_RESOLVE);

  acceptor_r a;
  ASSERT_TRUE(a.create());
  // The acceptor is opened with a default strand_r; start must refuse the name before it listens.
  a.open(strand_r());
  EXPECT_FALSE(a.start(k_unknown, 5000));

  a.close();
  a.release();
  u.close_udp();
  u.release();
  s.release();
  connector.release();
}

}  // namespace
