// The traversal client's threads that last as long as the process (its
// event loop, the UPnP worker) and the SDK's spare threads: after a
// traversal with UPnP on, the threads the traversal layer starts while a
// large library's load holds thread starts (the stand-in in
// tests/support/slow_load) all begin during the load. It runs in a
// namespace of its own with only a loopback, so that the UPnP worker's
// search reaches no one. The SDK's spare pool (process-wide, with its maker
// thread) is made inside that namespace, so the suite relies on running in
// a process of its own, as ctest runs it.
#include <gtest/gtest.h>

#include "sdk/runtime/spare_threads.h"
#include "tests/sdk/nat2/nat_session_support.h"
#include "tests/sdk/nat2/nat_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/spare_threads_run.h"
#include "tests/support/test_support.h"

namespace {

// As many as the SDK's start makes.
constexpr int kSpares = 6;

TEST(NatSpares, AfterATraversalWithUpnpOnThreadsStartedDuringALoadBeginDuringIt) {
  qvtest::scoped_netns ns;
  if (!ns.unavailable().empty()) GTEST_SKIP() << ns.unavailable();
  ASSERT_TRUE(ns.ip("link set lo up"));
  // Threads inherit the namespace of the thread that starts them: the
  // spares, the client's threads and the peers' all live in this one.
  qvtest::scoped_netns::enter_t inside(ns);
  ASSERT_TRUE(inside.ok());
  bas::reserve_spare_threads(kSpares);
  ASSERT_TRUE(qvtest::poll_until([] { return bas::idle_spare_threads() >= kSpares; }, 30));

  nat2_settings_t s = natsession::fast_nat_settings();
  s.upnp_enabled = true;
  s.upnp_discover_wait_ms = 100;
  s.upnp_cycle_pause_ms = 200;
  nattest::scoped_settings_t nat_settings(s);
  {
    sessiontest::session_harness_t h(2, sessiontest::fast_settings(), sessiontest::login_t::real);
    natsession::loopback_peers_t peers;
    ASSERT_TRUE(peers.start(h));
    ASSERT_EQ(natsession::login_over_nat(h, "127.0.0.1", peers.server.port()), "");
    EXPECT_TRUE(h.logout());
  }
  // The client's event loop and its UPnP worker go on after the session,
  // on spares. The spares they took come back in the background; without
  // that the count below falls short, so this wait decides nothing itself.
  qvtest::poll_until([] { return bas::idle_spare_threads() >= kSpares; }, 10);
  EXPECT_GE(bas::spare_threads() - bas::idle_spare_threads(), 2)
      << "the client's lasting threads run on spares";

  EXPECT_EQ(qvtest::pj2_threads_begun_during_a_load(QV_SLOW_LOAD_LIB, kSpares), kSpares)
      << "a thread waited for the load to end";
}

}  // namespace
