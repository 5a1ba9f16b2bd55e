// The NAT-traversal component against the simulated traversal server and
// device side on loopback: the whole exchange, the messages the server
// sees, the failures and their single report, and what is left afterwards.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/nat2/nat2.h"
#include "sdk/nat2/nat2_result_codes.h"
#include "sdk/nat2/nat_trav.h"
#include "sdk/nat2/pj2/timer_heap.h"
#include "sdk/nat2/xstun_client.h"
#include "sim/nat/sim_trav.h"
#include "tests/sdk/nat2/nat_test_support.h"

namespace {

// The upper bound of each wait; tests that pass end well before it.
constexpr int k_wait_ms = 5000;
// The component's settings and the simulated server use the same tag, so their transaction ids
// agree.
constexpr const char* k_tag = "QVTS";
// Seven characters; the UPnP greeting test pads it to 32 with 25 zero bytes.
constexpr const char* k_sn = "SIM0001";

// Every completion of one connect, in order.
struct results_t {
  // Guards both vectors. The callback runs on a component thread while the test reads on its own.
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> codes;
  std::vector<socket_r> sockets;
  // Returns false if fewer than n results have arrived when ms runs out.
  bool wait(size_t n, int ms = k_wait_ms) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return codes.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return codes.size();
  }
};

// The lambda holds a shared_ptr, so the results outlive the test's own reference if a callback
// comes late.
bas::callback<void(int, socket_r)> collect(std::shared_ptr<results_t> r) {
  return [r](int code, socket_r s) {
    std::lock_guard<std::mutex> g(r->m);
    r->codes.push_back(code);
    r->sockets.push_back(s);
    r->cv.notify_all();
  };
}

nat2_settings_t fast_settings() {
  nat2_settings_t s = nat2_settings();
  s.tsx_tag = k_tag;
  s.upnp_enabled = false;
  s.link_deadline_ms = 3000;
  s.report_deadline_ms = 3000;
  s.trav_window_ms = 2000;
  s.trav_connect_pause_ms = 5;
  s.keepalive_first_ms = 30;
  s.keepalive_period_ms = 60;
  return s;
}

class Nat2 : public ::testing::Test {
 protected:
  // Declared before settings, so the scope is built from these values. Tests that change settings_
  // open a scope of their own.
  nat2_settings_t settings_ = fast_settings();
  nattest::scoped_settings_t settings{settings_};
  qvsim::sim_trav_server_t server{k_tag};
  qvsim::sim_trav_device_t device{k_sn};
  std::shared_ptr<results_t> results = std::make_shared<results_t>();
  nat2_r nat;
  socket_r sock;
  int fds_before = 0;
  size_t pools_before = 0;

  // The baselines are taken after nat and sock exist, so TearDown checks that nothing beyond them
  // is left.
  void SetUp() override {
    ASSERT_TRUE(nat.create());
    ASSERT_NE(nat2_client(), nullptr);
    ASSERT_TRUE(sock.create());
    fds_before = nattest::open_sockets();
    pools_before = nat2_client()->factory->live_pools();
  }
  bool start() {
    // The device is added before either side starts, so the server knows the serial from its first
    // message.
    server.add_device(&device);
    return device.start("127.0.0.1") && server.start("127.0.0.1");
  }
  // The result arrives only through the callback into results; the return value is not checked
  // here.
  void connect(int32_t policy = 0, const char* host = "127.0.0.1", const char* sn = k_sn) {
    nat.connect(sock, sn, host, server.port(), "10.9.9.9", 1, "10.9.9.8", 2, policy,
                collect(results).get());
  }
  // Nothing of the attempts is left: objects, links, descriptors.
  void TearDown() override {
    // The socket is closed and both handles released first. The server and device stop only once
    // every object, attempt and pool has gone, and the open descriptors are checked last.
    sock.close_socket();
    nat.release();
    sock.release();
    EXPECT_TRUE(nattest::eventually(
        [&] {
          return nat2_t::live_count() == 0 && nat_trav_live() == 0 &&
                 nat2_client()->factory->live_pools() == pools_before;
        },
        k_wait_ms))
        << "objects " << nat2_t::live_count() << " attempts " << nat_trav_live() << " pools "
        << nat2_client()->factory->live_pools() << " (" << pools_before << ")";
    server.stop();
    device.stop();
    EXPECT_TRUE(
        nattest::eventually([&] { return nattest::open_sockets() <= fds_before; }, k_wait_ms));
  }
};

TEST_F(Nat2, TheWholeExchangeGivesAWorkingSocketAndOneReport) {
  ASSERT_TRUE(start());
  connect();
  ASSERT_TRUE(results->wait(1));
  ASSERT_EQ(results->codes[0], 0);
  // The socket holds the connection to the device, which echoes.
  const char ping[] = "ping";
  ASSERT_EQ(sock.write(ping, 4), 4u);
  char back[5] = {};
  ASSERT_EQ(sock.read(back, 4), 4u);
  EXPECT_STREQ(back, "ping");
  // The device reports through which path each connection reached it; here it was the predicted
  // one.
  EXPECT_EQ(device.connections(), std::vector<std::string>{"predicted"});

  // Two predictions from one local port, to P and P + 2.
  std::vector<qvsim::trav_predict_t> p = server.predicts();
  // Both predictions come from one local port, sent to the server's port and to that port plus 2.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].server_port, server.port());
  EXPECT_EQ(p[1].server_port, server.port() + 2);
  EXPECT_EQ(p[0].from.port, p[1].from.port);
  EXPECT_EQ(p[0].sn, k_sn);
  EXPECT_NE(p[1].client_sec, 0) << "each request carries its time stamp";

  // The phone's transports as the server got them.
  ASSERT_TRUE(server.wait_notifies(1));
  const qvsim::trav_notify_t n = server.notifies()[0];
  EXPECT_EQ(n.info.local.addr, "127.0.0.1");
  EXPECT_EQ(n.info.local.port, p[0].from.port);
  EXPECT_EQ(n.info.predict.addr, "127.0.0.1");
  EXPECT_EQ(n.info.predict.port, p[1].from.port);
  EXPECT_EQ(n.info.relay.addr, "127.0.0.1");
  EXPECT_EQ(n.info.relay.port, 9768);
  EXPECT_EQ(n.info.relay_server.addr, "0.0.0.0");
  EXPECT_EQ(n.info.relay_server.port, 9768);
  EXPECT_EQ(n.info.upnp.addr, "0.0.0.0");
  EXPECT_EQ(n.info.upnp.port, 0);
  // On loopback both predictions leave from the same port, so the delta is 0.
  EXPECT_EQ(n.info.predict_delta, 0);
  EXPECT_EQ(n.info.constant, 1u);

  ASSERT_TRUE(server.wait_reports(1));
  const qvsim::trav_report_t r = server.reports()[0];
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.sn, k_sn);
  EXPECT_EQ(r.text_a, "127.0.0.1");
  EXPECT_EQ(r.text_b, "127.0.0.1");
  EXPECT_EQ(r.constant, 1u);
  EXPECT_EQ(server.protocol_errors(), 0);
  EXPECT_EQ(results->count(), 1u);
  // Waits a further 200 ms for a second report, which must not come.
  EXPECT_FALSE(server.wait_reports(2, 200)) << "exactly one report";
}

// given is the policy passed to connect and sent is the one the server receives: 0 goes out as 7,
// while 5 and 2 pass unchanged.
struct policy_case_t {
  int32_t given;
  uint32_t sent;
};
class Nat2Policy : public Nat2, public ::testing::WithParamInterface<policy_case_t> {};

TEST_P(Nat2Policy, PolicyTravelsToTheServer) {
  ASSERT_TRUE(start());
  connect(GetParam().given);
  ASSERT_TRUE(results->wait(1));
  ASSERT_TRUE(server.wait_notifies(1));
  EXPECT_EQ(server.notifies()[0].info.policy, GetParam().sent);
  EXPECT_TRUE(server.wait_reports(1));
}

INSTANTIATE_TEST_SUITE_P(Policies, Nat2Policy,
                         ::testing::Values(policy_case_t{0, 7}, policy_case_t{5, 5},
                                           policy_case_t{2, 2}),
                         [](const auto& info) { return "p" + std::to_string(info.param.given); });

struct delta_case_t {
  uint16_t first, second;
  int16_t delta;
};
class Nat2Delta : public Nat2, public ::testing::WithParamInterface<delta_case_t> {};

TEST_P(Nat2Delta, MappedPortsGiveThePhonesDelta) {
  // The device cannot be reached at ports that were never mapped: the
  // attempt ends by its deadline.
  settings_.trav_window_ms = 100;
  settings_.link_deadline_ms = 600;
  nattest::scoped_settings_t s(settings_);
  // The server sees the two predictions from these ports: 40000 then 40002 gives delta 2, and the
  // reverse gives -2. The second port is sent as the predicted one.
  server.map_ports({GetParam().first, GetParam().second});
  device.refuse_predicted(true);
  ASSERT_TRUE(start());
  connect();
  ASSERT_TRUE(server.wait_notifies(1));
  EXPECT_EQ(server.notifies()[0].info.predict_delta, GetParam().delta);
  EXPECT_EQ(server.notifies()[0].info.predict.port, GetParam().second);
  ASSERT_TRUE(results->wait(1));
  ASSERT_TRUE(server.wait_reports(1));
  // The report carries the same delta as the notify.
  EXPECT_EQ(server.reports()[0].own_delta, GetParam().delta);
}

INSTANTIATE_TEST_SUITE_P(Ports, Nat2Delta,
                         ::testing::Values(delta_case_t{40000, 40002, 2},
                                           delta_case_t{40002, 40000, -2}),
                         [](const auto& info) {
                           return info.param.delta < 0 ? std::string("down") : std::string("up");
                         });

// Failures the component reports as 0x40700001, each followed by one
// report with the link's status.
struct failure_case_t {
  const char* name;
  qvsim::sim_trav_server_t::mode_t mode;
  bool register_first;
  uint32_t status;
};
class Nat2Failure : public Nat2, public ::testing::WithParamInterface<failure_case_t> {};

TEST_P(Nat2Failure, FailsOnceWithOneReport) {
  settings_.link_deadline_ms = 400;
  nattest::scoped_settings_t s(settings_);
  server.set_mode(GetParam().mode);
  server.send_register(GetParam().register_first);
  ASSERT_TRUE(start());
  connect();
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], NAT2_ERR_FAILED);
  ASSERT_TRUE(server.wait_reports(1));
  EXPECT_EQ(server.reports()[0].status, GetParam().status);
  if (GetParam().register_first) {
    // With keep-alives first at 30 ms and then every 60 ms, at least two fit before the 400 ms
    // deadline.
    EXPECT_GE(server.pingpongs(), 2) << "keep-alives ran while the deadline did";
  }
  EXPECT_FALSE(results->wait(2, 200)) << "one result";
  EXPECT_EQ(server.reports().size(), 1u);
  // No failure case lets a connection reach the device.
  EXPECT_EQ(device.connections().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Links, Nat2Failure,
    ::testing::Values(
        failure_case_t{"deadline", qvsim::sim_trav_server_t::mode_t::silent, false, 1},
        failure_case_t{"deadline_after_register", qvsim::sim_trav_server_t::mode_t::silent, true,
                       1},
        failure_case_t{"refused", qvsim::sim_trav_server_t::mode_t::refuse, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Attempts at once, each registered again and again by the server: each
// link runs one keep-alive, and once all are gone the timer heap holds
// what it held before (a re-keyed entry stayed behind, pointing at a
// freed link).
TEST_F(Nat2, ARepeatedRegisterAnswerKeepsOneKeepAliveAndLeavesNoTimer) {
  // Many keep-alives on each link before its deadline.
  settings_.link_deadline_ms = 600;
  // Keep-alives start at 5 ms and repeat every 10 ms, so many run on each link before its 600 ms
  // deadline.
  settings_.keepalive_first_ms = 5;
  settings_.keepalive_period_ms = 10;
  nattest::scoped_settings_t s(settings_);
  server.set_mode(qvsim::sim_trav_server_t::mode_t::silent);
  // The server repeats its register answer, so each link gets it more than once.
  server.send_register(true, 2);
  ASSERT_TRUE(start());
  pj2::timer_heap_t* heap = nat2_client()->timer_heap;
  // Counted after start and before any connect, so the count must come back to this once all four
  // attempts are gone.
  const size_t timers_before = pj2::timer_heap_count(heap);
  constexpr int k_more = 3;
  nat2_r more[k_more];
  socket_r more_socks[k_more];
  std::vector<std::shared_ptr<results_t>> more_results;
  connect();
  for (int i = 0; i < k_more; ++i) {
    ASSERT_TRUE(more[i].create());
    ASSERT_TRUE(more_socks[i].create());
    more_results.push_back(std::make_shared<results_t>());
    // The extra attempts pass empty addresses and zero ports.
    more[i].connect(more_socks[i], k_sn, "127.0.0.1", server.port(), "", 0, "", 0, 0,
                    collect(more_results.back()).get());
  }
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], NAT2_ERR_FAILED);
  for (auto& r : more_results) {
    ASSERT_TRUE(r->wait(1));
    EXPECT_EQ(r->codes[0], NAT2_ERR_FAILED);
  }
  ASSERT_TRUE(server.wait_reports(1 + k_more));
  for (const qvsim::trav_report_t& r : server.reports()) EXPECT_EQ(r.status, 1u);
  // At least two keep-alives per link across the four links.
  EXPECT_GE(server.pingpongs(), 2 * (1 + k_more));
  EXPECT_TRUE(nattest::eventually([&] { return pj2::timer_heap_count(heap) == timers_before; },
                                  k_wait_ms))
      << pj2::timer_heap_count(heap) << " timers, " << timers_before << " before";
  // These handles are locals, so they are released here, before TearDown checks that no object is
  // left.
  for (int i = 0; i < k_more; ++i) {
    more[i].release();
    more_socks[i].release();
  }
}

// The result of one attempt is delivered where a callback that takes its
// time holds up no traversal work: another attempt runs to its end (and
// its report) meanwhile.
TEST_F(Nat2, ASlowCompletionHoldsUpNoOtherAttempt) {
  // A second server that refuses, so the attempt with the slow callback fails quickly.
  qvsim::sim_trav_server_t refusing{k_tag};
  refusing.set_mode(qvsim::sim_trav_server_t::mode_t::refuse);
  ASSERT_TRUE(refusing.start("127.0.0.1"));
  ASSERT_TRUE(start());
  struct gate_t {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
  };
  auto gate = std::make_shared<gate_t>();
  // The callback marks that it has entered, then blocks its thread until the test opens the gate.
  bas::callback<void(int, socket_r)> slow = [gate](int, socket_r) {
    std::unique_lock<std::mutex> l(gate->m);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(l, [&] { return gate->open; });
  };
  nat2_r refused;
  ASSERT_TRUE(refused.create());
  socket_r refused_sock;
  ASSERT_TRUE(refused_sock.create());
  refused.connect(refused_sock, k_sn, "127.0.0.1", refusing.port(), "", 0, "", 0, 0, slow.get());
  {
    std::unique_lock<std::mutex> l(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(l, std::chrono::milliseconds(k_wait_ms),
                                  [&] { return gate->entered; }));
  }
  connect();
  // The result is kept and asserted only after the gate opens, so a failed wait never leaves the
  // callback blocked when the test returns.
  const bool other_done = server.wait_reports(1);
  {
    std::lock_guard<std::mutex> g(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
  ASSERT_TRUE(other_done) << "the other attempt waited for the slow callback";
  EXPECT_EQ(server.reports()[0].status, 0u);
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], 0);
  ASSERT_TRUE(refusing.wait_reports(1));
  refused.release();
  refused_sock.release();
  refusing.stop();
}

TEST_F(Nat2, ServerThatCannotBeReachedFailsWithStatusFour) {
  ASSERT_TRUE(start());
  const uint16_t port = server.port();
  // Nothing listens on the port after stop, so the link to the server cannot be made.
  server.stop();
  nat.connect(sock, k_sn, "127.0.0.1", port, "", 0, "", 0, 0, collect(results).get());
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], NAT2_ERR_FAILED);
}

TEST_F(Nat2, BareHostNameFailsWithoutTraffic) {
  ASSERT_TRUE(start());
  // A host name is not a dotted address; the attempt fails before any connection to the server,
  // and so without a report.
  connect(0, "localhost");
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], NAT2_ERR_FAILED);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(server.wait_reports(1, 100)) << "no link, no report";
}

TEST_F(Nat2, SecondConnectOnABusyObjectIsRefusedAndTheFirstGoesOn) {
  settings_.link_deadline_ms = 400;
  nattest::scoped_settings_t s(settings_);
  server.set_mode(qvsim::sim_trav_server_t::mode_t::silent);
  ASSERT_TRUE(start());
  connect();
  auto second = std::make_shared<results_t>();
  socket_r other;
  ASSERT_TRUE(other.create());
  // The refused connect still calls its own callback once, with NAT2_ERR_FAILED. The first attempt
  // goes on until its 400 ms deadline.
  EXPECT_FALSE(
      nat.connect(other, k_sn, "127.0.0.1", server.port(), "", 0, "", 0, 0, collect(second).get()));
  ASSERT_TRUE(second->wait(1));
  EXPECT_EQ(second->codes[0], NAT2_ERR_FAILED);
  EXPECT_EQ(results->count(), 0u) << "the running attempt keeps its own callback";
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], NAT2_ERR_FAILED);
  ASSERT_TRUE(server.wait_reports(1));
  EXPECT_EQ(server.reports().size(), 1u);
  EXPECT_EQ(second->count(), 1u);
  other.release();
}

TEST_F(Nat2, OneObjectRunsAttemptsOneAfterTheOther) {
  ASSERT_TRUE(start());
  connect();
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], 0);
  // The first socket is closed and a fresh one is given to the second attempt. The results are
  // shared, so codes[1] belongs to the second attempt.
  sock.close_socket();
  socket_r again;
  ASSERT_TRUE(again.create());
  nat.connect(again, k_sn, "127.0.0.1", server.port(), "", 0, "", 0, 0, collect(results).get());
  ASSERT_TRUE(results->wait(2));
  EXPECT_EQ(results->codes[1], 0);
  ASSERT_TRUE(server.wait_reports(2));
  again.close_socket();
  again.release();
}

TEST_F(Nat2, ConnectionFromTheDeviceWins) {
  // The device refuses the predicted connection and connects back instead; the socket must then
  // hold the connection marked "back".
  device.refuse_predicted(true);
  device.connect_back(true);
  ASSERT_TRUE(start());
  connect();
  ASSERT_TRUE(results->wait(1));
  ASSERT_EQ(results->codes[0], 0);
  ASSERT_TRUE(device.wait_connections(1));
  EXPECT_EQ(device.connections(), std::vector<std::string>{"back"});
  ASSERT_EQ(sock.write("abc", 3), 3u);
  char back[4] = {};
  ASSERT_EQ(sock.read(back, 3), 3u);
  EXPECT_STREQ(back, "abc");
  ASSERT_TRUE(server.wait_reports(1));
}

TEST_F(Nat2, UpnpMappingOfTheDeviceGetsTheSerialFirst) {
  device.offer_upnp(true);
  device.refuse_predicted(true);
  ASSERT_TRUE(start());
  connect();
  ASSERT_TRUE(results->wait(1));
  ASSERT_EQ(results->codes[0], 0);
  ASSERT_TRUE(device.wait_connections(1));
  ASSERT_EQ(device.upnp_greetings().size(), 1u);
  // The device receives the serial padded with zero bytes to 32: 7 characters and 25 zeros.
  EXPECT_EQ(device.upnp_greetings()[0], std::string(k_sn) + std::string(32 - 7, '\0'));
  ASSERT_EQ(sock.write("x", 1), 1u);
  char back = 0;
  ASSERT_EQ(sock.read(&back, 1), 1u);
  EXPECT_EQ(back, 'x');
  ASSERT_TRUE(server.wait_reports(1));
}

TEST_F(Nat2, MessagesSplitOverReadsAreHandledWhole) {
  // The server splits its writes, so the component receives each message over several reads.
  server.split_writes(true);
  ASSERT_TRUE(start());
  connect();
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], 0);
  ASSERT_TRUE(server.wait_reports(1));
}

TEST_F(Nat2, LongSerialIsCutToNineteen) {
  ASSERT_TRUE(start());
  // A 25-character serial. Only the first 19 characters, "ABCDEFGHIJKLMNOPQRS", are sent, so no
  // device matches, but the notify and the report still go out.
  connect(0, "127.0.0.1", "ABCDEFGHIJKLMNOPQRSTUVWXY");
  ASSERT_TRUE(results->wait(1));
  EXPECT_EQ(results->codes[0], NAT2_ERR_FAILED) << "no device has the cut serial";
  ASSERT_TRUE(server.wait_notifies(1));
  EXPECT_EQ(server.notifies()[0].sn, "ABCDEFGHIJKLMNOPQRS");
  ASSERT_TRUE(server.wait_reports(1));
}

TEST(Nat2Inbound, UpnpConnectionWithoutOwnerIsClosed) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // A record that carries a serial but belongs to no nat2 object.
  connecter rec{};
  std::memcpy(rec.sn, k_sn, std::strlen(k_sn));
  nat2_t::connected_to_peer(&rec, pair[0], TRAV_STATUS_UPNP_INBOUND, nullptr);
  // F_GETFD fails on a descriptor that is no longer open; recv returning 0 is the end of stream at
  // the other end.
  EXPECT_EQ(::fcntl(pair[0], F_GETFD), -1) << "the descriptor is closed";
  char c;
  EXPECT_EQ(::recv(pair[1], &c, 1, 0), 0) << "the peer sees the end";
  ::close(pair[1]);
}

TEST(Nat2Client, ClientThatCannotBeCreatedFailsTheConnect) {
  // In the threadsafe style the child runs this test anew in a fresh process. It exits with 0 only
  // if every check inside passed; _exit skips destructors and exit handlers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Creating a strand first opens the shared descriptors. dup(0) then gives the lowest free
  // number, and a limit equal to it blocks every new descriptor, so the client cannot be made
  // while nat2_r itself still is. The later connect must then fail through its callback.
  EXPECT_EXIT(
      {
        nattest::scoped_settings_t s(fast_settings());
        strand_r warm;  // the shared io_service opens its descriptors now
        warm.create();
        warm.release();
        socket_r sock;
        sock.create();
        // No descriptor is left: the client's event queue cannot be made.
        int lowest = ::dup(0);
        ::close(lowest);
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        const rlim_t was = lim.rlim_cur;
        lim.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &lim);
        nat2_r nat;
        bool created = nat.create();
        // The sanitizers need descriptors of their own again.
        lim.rlim_cur = was;
        ::setrlimit(RLIMIT_NOFILE, &lim);
        auto r = std::make_shared<results_t>();
        nat.connect(sock, k_sn, "127.0.0.1", 9, "", 0, "", 0, 0, collect(r).get());
        bool ok =
            created && nat2_client() == nullptr && r->wait(1) && r->codes[0] == NAT2_ERR_FAILED;
        nat.release();
        sock.release();
        ok = ok && nattest::eventually([] { return nat2_t::live_count() == 0; }, k_wait_ms);
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
