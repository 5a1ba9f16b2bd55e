#include <gtest/gtest.h>

#include <string>

#include "sdk/runtime/net/udp_socket.h"
#include "sdk/runtime/result_codes.h"
#include "tests/sdk/runtime/transport_test_support.h"
#include "tests/support/netns.h"

namespace {

using transporttest::collector_t;

constexpr const char* k_group = "239.255.244.245";
constexpr unsigned short k_port = 22001;

// Multicast inside a namespace of the test's own: loopback is the only
// interface, with multicast on and the multicast range routed to it.
struct UdpMulticast : ::testing::Test {
  qvtest::scoped_netns ns;
  udp_socket_r receiver, sender;

  void SetUp() override {
    if (!ns.unavailable().empty()) GTEST_SKIP() << ns.unavailable();
    ASSERT_TRUE(ns.ip("link set lo up"));
    ASSERT_TRUE(ns.ip("link set lo multicast on"));
    ASSERT_TRUE(ns.ip("route add 224.0.0.0/4 dev lo"));
    ASSERT_TRUE(receiver.create());
    ASSERT_TRUE(sender.create());
  }
  void TearDown() override {
    for (udp_socket_r* u : {&receiver, &sender}) {
      if (u->empty()) continue;
      u->close_udp();
      u->release();
    }
  }
};

TEST_F(UdpMulticast, JoinedGroupReceivesUntilItIsLeft) {
  qvtest::scoped_netns::enter_t inside(ns);
  ASSERT_TRUE(inside.ok());
  // "localhost" is not numeric: the socket binds to every local address.
  ASSERT_TRUE(receiver.join_multicast("localhost", k_port, k_group));
  sender.open_udp("127.0.0.1", 0);

  char into[16] = {};
  auto got = collector_t::make();
  receiver.recv_from(into, sizeof into, got->datagram().get());
  auto sent = collector_t::make();
  sender.send_to(k_group, k_port, "group", 5, sent->transfer().get());
  ASSERT_TRUE(sent->wait());
  EXPECT_EQ(sent->first().err, BIO_OK);
  ASSERT_TRUE(got->wait());
  EXPECT_EQ(got->first().err, BIO_OK);
  EXPECT_EQ(std::string(into, got->first().bytes), "group");
  EXPECT_EQ(got->first().from, "127.0.0.1");

  // After leaving, a group datagram is not delivered; the unicast one
  // sent after it is the next to arrive.
  ASSERT_TRUE(receiver.leave_multicast(k_group));
  auto next = collector_t::make();
  receiver.recv_from(into, sizeof into, next->datagram().get());
  sender.send_to(k_group, k_port, "late", 4, nullptr);
  sender.send_to("127.0.0.1", k_port, "direct", 6, nullptr);
  ASSERT_TRUE(next->wait());
  EXPECT_EQ(std::string(into, next->first().bytes), "direct");
}

TEST_F(UdpMulticast, JoiningSomethingThatIsNotAGroupFails) {
  qvtest::scoped_netns::enter_t inside(ns);
  ASSERT_TRUE(inside.ok());
  EXPECT_FALSE(receiver.join_multicast("127.0.0.1", k_port, "not-a-group"));
  EXPECT_FALSE(receiver.join_multicast("127.0.0.1", k_port, "127.0.0.1"));
  EXPECT_TRUE(receiver.join_multicast("127.0.0.1", k_port, k_group));
}

}  // namespace
