// The traversal engine against listeners on loopback: which ports the
// predicted connects go to, which socket wins, the UPnP greeting, the
// window running out, and the single report of an attempt.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sdk/nat2/nat_trav.h"
#include "sdk/nat2/xstun_client.h"
#include "tests/sdk/nat2/nat_test_support.h"
#include "tests/support/loopback_peer.h"

namespace {

constexpr int k_wait_ms = 5000;
constexpr const char* k_sn = "SIM0001";

int bound_socket(uint16_t port, bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  pj2::sockaddr_in_init(&a, "127.0.0.1", port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (listening && ::listen(fd, 8) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t port_of(int fd, bool peer = false) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (peer)
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  else
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Listeners at base + each offset, all or none.
struct listeners_t {
  std::vector<int> fds;
  std::vector<int> offsets;
  uint16_t base = 0;
  bool open(const std::vector<int>& offs) {
    std::mt19937 rng(static_cast<unsigned>(pj2::ticks_ms()));
    for (int tries = 0; tries < 50; ++tries) {
      close_all();
      // Below the system's ephemeral range (32768 up), where connections
      // and bind(0) of parallel tests take their ports.
      base = static_cast<uint16_t>(10000 + rng() % 20000);
      bool ok = true;
      for (int o : offs) {
        int fd = bound_socket(static_cast<uint16_t>(base + o), true);
        if (fd < 0) {
          ok = false;
          break;
        }
        fds.push_back(fd);
      }
      if (ok) {
        offsets = offs;
        return true;
      }
    }
    return false;
  }
  // Whether a connection came to the listener at that offset in ms.
  bool got(int offset, int ms) {
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (offsets[i] != offset) continue;
      pollfd p{fds[i], POLLIN, 0};
      if (::poll(&p, 1, ms) != 1) return false;
      int c = ::accept(fds[i], nullptr, nullptr);
      if (c >= 0) ::close(c);
      return c >= 0;
    }
    return false;
  }
  void close_all() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  ~listeners_t() { close_all(); }
};

struct reports_t {
  std::atomic<int> count{0};
  std::atomic<int> status{-1};
};
reports_t* g_reports = nullptr;

void on_result(connecter*, pj2::sock_t sock, trav_status_t status, void*) {
  g_reports->count++;
  g_reports->status = status;
  if (sock >= 0) pj2::sock_close(sock);
}

nat2_settings_t engine_settings(int window_ms, int pause_ms) {
  nat2_settings_t s = nat2_settings();
  s.trav_window_ms = window_ms;
  s.trav_connect_pause_ms = pause_ms;
  return s;
}

class Engine : public ::testing::Test {
 protected:
  reports_t reports;
  xstun_client_t* client = nullptr;
  // A link record standing in for the control link that owns the attempt.
  connecter owner{};
  // The attempt's local port, held for the whole test; the attempt binds
  // its sockets there with the same reuse options.
  qvtest::held_port local_port{true};
  sockaddr_in local{};
  trav_info_t peer{};

  void SetUp() override {
    g_reports = &reports;
    client = xstun_client_create(&on_result, nullptr, false);
    ASSERT_NE(client, nullptr);
    owner.client = client;
    std::strcpy(owner.sn, k_sn);
    ASSERT_NE(local_port.port(), 0);
    pj2::sockaddr_in_init(&local, "127.0.0.1", local_port.port());
    trav_transport_set(&peer.predict, "127.0.0.1", 0);
    trav_transport_set(&peer.upnp, "0.0.0.0", 0);
  }
  void TearDown() override {
    xstun_client_destroy(client);
    g_reports = nullptr;
  }
  // Peer transports as the control link hands them over: host order.
  void predict_at(uint16_t port, int16_t delta) {
    peer.predict.port = port;
    peer.predict_delta = delta;
  }
  void upnp_at(uint16_t port) {
    trav_transport_set(&peer.upnp, "127.0.0.1", 0);
    peer.upnp.port = port;
  }
};

struct delta_case_t {
  int16_t delta;
  std::vector<int> expected;  // offsets from the peer's predict port, in index order
  std::vector<int> never;
};

class EngineDelta : public Engine, public ::testing::WithParamInterface<delta_case_t> {};

TEST_P(EngineDelta, PredictedConnectsGoToThePortsTheDeltaGives) {
  const delta_case_t& c = GetParam();
  nattest::scoped_settings_t s(engine_settings(2000, 0));
  std::vector<int> all = c.expected;
  all.insert(all.end(), c.never.begin(), c.never.end());
  listeners_t l;
  ASSERT_TRUE(l.open(all));
  predict_at(l.base, c.delta);
  nat_trav_t* t = nat_trav_new(client, &peer, &local, &owner);
  ASSERT_NE(t, nullptr);
  int sockets = 0;
  for (pj2::sock_t p : t->predict) sockets += p >= 0;
  EXPECT_EQ(sockets, c.delta == 0 ? 1 : 3);
  EXPECT_EQ(t->upnp, pj2::INVALID_SOCK) << "no UPnP port: no UPnP socket";
  pj2::sock_t winner = nat_trav_start(t);
  ASSERT_GE(winner, 0);
  t->winner = winner;
  EXPECT_EQ(port_of(winner, true), l.base + c.expected[0]) << "the first index wins a tie";
  EXPECT_EQ(port_of(winner), ntohs(local.sin_port)) << "from the link's old local port";
  for (int o : c.expected) EXPECT_TRUE(l.got(o, k_wait_ms)) << "offset " << o;
  for (int o : c.never) EXPECT_FALSE(l.got(o, 50)) << "offset " << o;
  nat_trav_destroy(t);
  pj2::sock_close(winner);
}

INSTANTIATE_TEST_SUITE_P(Deltas, EngineDelta,
                         ::testing::Values(delta_case_t{0, {0}, {1, -1}},
                                           delta_case_t{1, {1, 2, 3}, {0, 4}},
                                           delta_case_t{5, {1, 2, 3}, {0, 5}},
                                           delta_case_t{-2, {-2, -4, -6}, {0, 2, -1}}),
                         [](const auto& info) {
                           int d = info.param.delta;
                           return std::string(d < 0 ? "minus" : "plus") +
                                  std::to_string(d < 0 ? -d : d);
                         });

// Which socket wins when several are ready at once.
struct preference_case_t {
  const char* name;
  bool inbound;
  bool upnp;
  const char* winner;
};

class EnginePreference : public Engine, public ::testing::WithParamInterface<preference_case_t> {};

TEST_P(EnginePreference, AcceptedBeatsUpnpBeatsPredicted) {
  const preference_case_t& c = GetParam();
  // Each predicted connect waits a little: an inbound connection lands
  // meanwhile, so every socket is ready at the first wake-up.
  nattest::scoped_settings_t s(engine_settings(2000, 100));
  listeners_t predicted, upnp;
  ASSERT_TRUE(predicted.open({0}));
  predict_at(predicted.base, 0);
  if (c.upnp) {
    ASSERT_TRUE(upnp.open({0}));
    upnp_at(upnp.base);
  }
  nat_trav_t* t = nat_trav_new(client, &peer, &local, &owner);
  ASSERT_NE(t, nullptr);
  t->sync_mode = NAT_TRAV_SYNC_EACH_CONNECT;
  // The link's own field may change or go: the attempt keeps its copy.
  std::memset(owner.sn, 'X', sizeof owner.sn);

  std::atomic<bool> stop{false};
  int inbound = -1;
  std::thread device;
  if (c.inbound) {
    device = std::thread([&] {
      while (!stop) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
          inbound = fd;
          return;
        }
        ::close(fd);
        pj2::thread_sleep(2);
      }
    });
  }
  pj2::sock_t winner = nat_trav_start(t);
  stop = true;
  if (device.joinable()) device.join();
  ASSERT_GE(winner, 0);
  t->winner = winner;
  const std::string got = winner == t->accepted ? "accepted"
                          : winner == t->upnp   ? "upnp"
                                                : "predicted";
  EXPECT_EQ(got, c.winner);
  if (got == "accepted") {
    EXPECT_EQ(port_of(winner, true), port_of(inbound));
  }
  const int fds_before_destroy = nattest::open_fds();
  int others = 0;
  for (pj2::sock_t p : {t->predict[0], t->upnp, t->listen, t->accepted})
    others += (p >= 0 && p != winner);
  nat_trav_destroy(t);
  EXPECT_EQ(nattest::open_fds(), fds_before_destroy - others) << "every loser is closed";
  if (c.upnp) {
    // The UPnP socket, winner or not, was connected: when it won, the
    // phone's serial field came first on it.
    pollfd p{upnp.fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, k_wait_ms), 1);
    int conn = ::accept(upnp.fds[0], nullptr, nullptr);
    ASSERT_GE(conn, 0);
    if (got == "upnp") {
      char greeting[XSTUN_SN_MAX + 1] = {};
      ASSERT_EQ(::recv(conn, greeting, XSTUN_SN_MAX, MSG_WAITALL), XSTUN_SN_MAX);
      char expected[XSTUN_SN_MAX] = {};
      std::memcpy(expected, k_sn, std::strlen(k_sn));
      EXPECT_EQ(0, std::memcmp(greeting, expected, XSTUN_SN_MAX)) << "32 bytes: serial, zeros";
    }
    ::close(conn);
  }
  pj2::sock_close(winner);
  if (inbound >= 0) ::close(inbound);
}

INSTANTIATE_TEST_SUITE_P(
    Order, EnginePreference,
    ::testing::Values(preference_case_t{"all", true, true, "accepted"},
                      preference_case_t{"upnp_and_predicted", false, true, "upnp"},
                      preference_case_t{"predicted_only", false, false, "predicted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, NothingConnectsWithinTheWindowEndsWithNoReportAndNoDescriptorLeft) {
  const int window = 300;
  nattest::scoped_settings_t s(engine_settings(window, 0));
  // The device's predicted port refuses, its UPnP mapping is absent.
  int refusing = bound_socket(0, false);
  ASSERT_GE(refusing, 0);
  // Delta 0: the one predicted connect goes to the refusing port itself, never
  // to a neighbour another process may be listening on.
  predict_at(port_of(refusing), 0);
  const int fds_before = nattest::open_fds();
  nat_trav_t* t = nat_trav_new(client, &peer, &local, &owner);
  ASSERT_NE(t, nullptr);
  connecter_hold(&owner);
  const int64_t began = pj2::ticks_ms();
  ASSERT_EQ(nat_trav_start_thread(t), 0);
  ASSERT_TRUE(nattest::eventually([] { return nat_trav_live() == 0; }, k_wait_ms));
  const int64_t took = pj2::ticks_ms() - began;
  EXPECT_GE(took, window - 20);
  EXPECT_EQ(reports.count, 0);
  EXPECT_EQ(owner.held, 0);
  EXPECT_EQ(nattest::open_fds(), fds_before);
  ::close(refusing);
}

TEST_F(Engine, AWinnerIsReportedOnceWithStatusZero) {
  nattest::scoped_settings_t s(engine_settings(2000, 0));
  listeners_t l;
  ASSERT_TRUE(l.open({0}));
  predict_at(l.base, 0);
  nat_trav_t* t = nat_trav_new(client, &peer, &local, &owner);
  ASSERT_NE(t, nullptr);
  connecter_hold(&owner);
  ASSERT_EQ(nat_trav_start_thread(t), 0);
  ASSERT_TRUE(nattest::eventually([] { return nat_trav_live() == 0; }, k_wait_ms));
  EXPECT_EQ(reports.count, 1);
  EXPECT_EQ(reports.status, TRAV_STATUS_CONNECTED);
  EXPECT_EQ(owner.reported, 1);
}

TEST_F(Engine, AWinnerAfterTheLinkReportedIsClosed) {
  nattest::scoped_settings_t s(engine_settings(2000, 0));
  listeners_t l;
  ASSERT_TRUE(l.open({0}));
  predict_at(l.base, 0);
  const int fds_before = nattest::open_fds();
  nat_trav_t* t = nat_trav_new(client, &peer, &local, &owner);
  ASSERT_NE(t, nullptr);
  owner.reported = 1;  // the link's deadline came first
  connecter_hold(&owner);
  ASSERT_EQ(nat_trav_start_thread(t), 0);
  ASSERT_TRUE(nattest::eventually([] { return nat_trav_live() == 0; }, k_wait_ms));
  EXPECT_EQ(reports.count, 0);
  EXPECT_TRUE(l.got(0, k_wait_ms)) << "the device was reached";
  EXPECT_EQ(nattest::open_fds(), fds_before) << "and the late winner closed";
}

}  // namespace
