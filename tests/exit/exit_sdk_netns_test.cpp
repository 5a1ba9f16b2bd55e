// A host signed in, with live video and audio flowing, a NAT attempt under
// way and a LAN search repeating, returns from main: nothing an SDK thread
// touches is destroyed under it. The host runs in a network namespace of
// the test's own, so its LAN broadcasts stay there.
#include "tests/exit/exit_runs.h"
#include "tests/support/netns.h"

namespace {

constexpr const char* k_interface = "qvexit0";

TEST(ExitSdk, HostReturnsFromMainWithEverythingRunning) {
  qvtest::scoped_netns ns;
  if (!ns.unavailable().empty()) GTEST_SKIP() << ns.unavailable();
  ASSERT_TRUE(ns.ip("link set lo up"));
  // Both ends stay here: the search's broadcasts reach nothing outside.
  ASSERT_TRUE(ns.ip(std::string("link add ") + k_interface + " type veth peer name qvexit1"));
  ASSERT_TRUE(ns.ip(std::string("addr add 10.203.1.2/24 dev ") + k_interface));
  ASSERT_TRUE(ns.ip(std::string("link set ") + k_interface + " up"));
  ASSERT_TRUE(ns.ip("link set qvexit1 up"));
  ASSERT_TRUE(ns.ip(std::string("route add default via 10.203.1.1 dev ") + k_interface));
  const std::string command =
      "ip netns exec " + ns.name() + " " + EXIT_HOST + " " + k_interface;
  EXPECT_EQ(0, exittest::run_many(command, "returning from main"))
      << "of " << exittest::runs() << " runs";
}

}  // namespace
