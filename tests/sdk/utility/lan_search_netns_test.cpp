// The LAN search against the simulated device, in two network namespaces
// of the test's own joined by a veth pair: the phone at 10.201.1.77/22, the
// device at 10.201.2.10/22, each the other's default gateway (no
// 192.168.x.x network anywhere). The SDK's workers and this thread live in
// the phone's namespace for the length of a test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/utility/device_search.h"
#include "sdk/utility/lan_result_codes.h"
#include "sim/device/sim_lan.h"
#include "tests/sdk/utility/lan_netns_fixture.h"
#include "tests/support/netns.h"

namespace {

using qvsim::sim_lan_device_t;

using lantest::k_device_ip;
using lantest::k_mask;
using lantest::k_phone_ip;
using lantest::k_unit_ms;
constexpr const char* k_salt = "TESTSALT01";
constexpr int k_wait_ms = 5000;

const std::string k_head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n";
std::string line(const std::string& name, const std::string& text) {
  return "    <" + name + ">" + text + "</" + name + ">\n";
}

// Replies as the callback receives them.
struct replies_t {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<_DEVICE_SEARCH_RES_INL, int>> got;

  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return got.size();
  }
  // Waits for a reply whose address field is `ip`.
  bool wait_ip(const std::string& ip, _DEVICE_SEARCH_RES_INL* out = nullptr) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(k_wait_ms), [&] {
      for (const auto& [r, code] : got)
        if (code == 0 && ip == r.ip) {
          if (out) *out = r;
          return true;
        }
      return false;
    });
  }
};

// A socket that holds a port of the phone's address, so the search cannot
// bind it.
int hold_port(const char* address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

struct LanSearch : lantest::lan_netns_fixture {
  std::shared_ptr<replies_t> replies = std::make_shared<replies_t>();
  utility::search_result_cb cb{[r = replies](_DEVICE_SEARCH_RES_INL res, int code) {
    std::lock_guard<std::mutex> g(r->m);
    r->got.emplace_back(res, code);
    r->cv.notify_all();
  }};
  device_search_r search;

  void SetUp() override {
    rig_up(k_salt);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(search.create());
  }

  void TearDown() override {
    if (!search.empty()) {
      search.uninit();
      search.release();
    }
    rig_down();
  }

  _DEVICE_SEARCH_PARAM_INL param(uint32_t mode, uint32_t period = 0) {
    return {mode, nullptr, nullptr, nullptr, period, cb.get()};
  }

  // The search's orders that have reached the device, all of them: a
  // marker sent now to each of the device's ports queues behind every
  // datagram sent before it, so once both markers are in, nothing sent
  // earlier is still on its way.
  size_t orders_so_far() {
    const std::string marker = "marker " + std::to_string(++markers_);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    for (uint16_t port : {sim_lan_device_t::k_broadcast_port, sim_lan_device_t::k_order_port}) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      inet_pton(AF_INET, k_device_ip, &to.sin_addr);
      EXPECT_EQ(sendto(fd, marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
                static_cast<ssize_t>(marker.size()));
    }
    if (fd >= 0) close(fd);
    auto is_marker = [](const qvsim::lan_order_seen_t& o) {
      return o.text.rfind("marker ", 0) == 0;
    };
    auto markers_in = [&] {
      int n = 0;
      for (const auto& o : sim->orders()) n += o.text == marker;
      return n;
    };
    for (int i = 0; i < k_wait_ms && markers_in() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(markers_in(), 2) << marker;
    size_t n = 0;
    for (const auto& o : sim->orders()) n += !is_marker(o);
    return n;
  }

 private:
  int markers_ = 0;
};

TEST_F(LanSearch, BroadcastFindsTheDevice) {
  ASSERT_EQ(search.init(param(1)), 0);
  EXPECT_EQ(search.init(param(1)), LAN_ERR_STATE);
  ASSERT_EQ(search.search(), 0);
  _DEVICE_SEARCH_RES_INL r{};
  ASSERT_TRUE(replies->wait_ip(k_device_ip, &r));
  EXPECT_STREQ(r.sn, "SIMLAN000042");
  EXPECT_STREQ(r.from_ip, k_device_ip);
  EXPECT_STREQ(r.dev_name, "Simulated camera");
  EXPECT_STREQ(r.dev_key, "SIMKEY");
  const uint16_t port = r.port;
  EXPECT_EQ(port, 80);
  // The order left the phone's own address and port for the subnet's
  // broadcast address (10.201.3.255), byte for byte.
  auto orders = sim->orders_on(sim_lan_device_t::k_broadcast_port);
  ASSERT_FALSE(orders.empty());
  EXPECT_EQ(orders[0].text, k_head + line("Order", "DevConfig") + "</Message>\n");
  EXPECT_EQ(orders[0].from, k_phone_ip);
  EXPECT_EQ(orders[0].from_port, sim_lan_device_t::k_broadcast_port);
  settle(3);
  EXPECT_TRUE(sim->orders_on(sim_lan_device_t::k_order_port).empty());
}

TEST_F(LanSearch, MulticastFindsTheDevice) {
  ASSERT_EQ(search.init(param(2)), 0);
  ASSERT_EQ(search.search(), 0);
  ASSERT_TRUE(replies->wait_ip(k_device_ip));
  auto orders = sim->orders_on(sim_lan_device_t::k_order_port);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].text, k_head + line("Order", "DevConfig") + line("IP", k_phone_ip) +
                                line("MASK", k_mask) + line("GATEWAY", k_device_ip) +
                                "</Message>\n");
  EXPECT_EQ(orders[0].from, k_phone_ip);
  EXPECT_EQ(orders[0].from_port, sim_lan_device_t::k_order_port);
  // Multicast sends once per search and never broadcasts.
  settle(12);
  EXPECT_EQ(sim->orders_on(sim_lan_device_t::k_order_port).size(), 1u);
  EXPECT_TRUE(sim->orders_on(sim_lan_device_t::k_broadcast_port).empty());
}

TEST_F(LanSearch, TheBroadcastRepeatsEveryPeriod) {
  constexpr uint32_t k_period = 3;
  ASSERT_EQ(search.init(param(3, k_period)), 0);
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  ASSERT_EQ(search.search(), 0);
  ASSERT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_broadcast_port, 4));
  auto orders = sim->orders_on(sim_lan_device_t::k_broadcast_port);
  // Each re-send is armed only after the one before it left, so re-send k
  // never arrives before k full periods; gaps between arrivals alone would
  // jitter with the receiving thread.
  for (size_t k = 0; k < orders.size(); ++k)
    EXPECT_GE(orders[k].received_ms - before, static_cast<int64_t>(k * k_period * k_unit_ms))
        << "order " << k;
  EXPECT_EQ(sim->orders_on(sim_lan_device_t::k_order_port).size(), 1u);
  // Each answer to each re-send is reported.
  std::unique_lock<std::mutex> g(replies->m);
  EXPECT_TRUE(replies->cv.wait_for(g, std::chrono::milliseconds(k_wait_ms),
                                   [&] { return replies->got.size() >= 4; }));
}

TEST_F(LanSearch, ResetAndConfigurationOrdersReachTheDevice) {
  ASSERT_EQ(search.init(param(3)), 0);
  _RESET_IP_INL reset{"SIMLAN000042", k_device_ip, "10.201.2.20", k_mask, nullptr};
  ASSERT_EQ(search.reset_ip(reset), 0);
  ASSERT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_broadcast_port, 1));
  ASSERT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_order_port, 1));
  auto orders = sim->orders();
  const std::string want =
      k_head + line("Order", "DevConfig") + line("IP", k_phone_ip) + line("MASK", k_mask) +
      line("GATEWAY", k_device_ip) + line("SN", "SIMLAN000042") + line("CONFLICTIP", k_device_ip) +
      line("SETIP", "10.201.2.20") + line("SETMASK", k_mask) + "    <SETGATEWAY />\n</Message>\n";
  EXPECT_EQ(orders[0].text, want);
  EXPECT_TRUE(orders[0].applied);
  EXPECT_EQ(sim->identity().address, "10.201.2.20");
  // The device answers with its new address.
  ASSERT_TRUE(replies->wait_ip("10.201.2.20"));

  _CONFIG_SN_LOT_UPDATE_INFO config{"10.201.2.20",
                                    "00:11:22:33:44:55",
                                    "00:11:22:33:44:56",
                                    1,
                                    nullptr,
                                    nullptr,
                                    "LOT-7",
                                    0,
                                    nullptr,
                                    nullptr};
  ASSERT_EQ(search.config_info(config), 0);
  ASSERT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_order_port, 2));
  EXPECT_EQ(sim->identity().lot, "LOT-7");
  for (const auto& o : sim->orders()) {
    if (o.fields.count("Order") && o.fields.at("Order") == "SetConfig") {
      EXPECT_TRUE(o.applied);
    }
  }

  // A key made with another salt is refused.
  device_search_settings_t s = device_search_settings();
  s.key_salt = "OTHERSALT9";
  set_device_search_settings(s);
  config.lot = "LOT-8";
  ASSERT_EQ(search.config_info(config), 0);
  ASSERT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_order_port, 3));
  EXPECT_FALSE(sim->orders_on(sim_lan_device_t::k_order_port).back().applied);
  EXPECT_EQ(sim->identity().lot, "LOT-7");
}

TEST_F(LanSearch, NothingArrivesAfterUninit) {
  ASSERT_EQ(search.init(param(3, 1)), 0);
  ASSERT_EQ(search.search(), 0);
  ASSERT_TRUE(replies->wait_ip(k_device_ip));
  ASSERT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_broadcast_port, 2));
  ASSERT_EQ(search.uninit(), 0);
  const size_t seen = replies->count();
  // An order already on its way may still land; none is sent later, though
  // ten periods pass.
  const size_t sent = orders_so_far();
  settle(10);
  EXPECT_EQ(replies->count(), seen);
  EXPECT_EQ(orders_so_far(), sent);
  EXPECT_EQ(search.uninit(), LAN_ERR_STATE);
  // The same component searches again after a new init.
  const size_t on_order_port = sim->orders_on(sim_lan_device_t::k_order_port).size();
  ASSERT_EQ(search.init(param(2)), 0);
  ASSERT_EQ(search.search(), 0);
  ASSERT_TRUE(sim->wait_orders_on(sim_lan_device_t::k_order_port, on_order_port + 1));
  std::unique_lock<std::mutex> g(replies->m);
  EXPECT_TRUE(replies->cv.wait_for(g, std::chrono::milliseconds(k_wait_ms),
                                   [&] { return replies->got.size() > seen; }));
}

TEST_F(LanSearch, AServerThatCannotBindSendsNothingAndTriesAgainOnTheNextStart) {
  struct case_t {
    uint32_t mode;
    const char* address;
    uint16_t port;
    uint16_t order_port;
  } cases[] = {
      {1, k_phone_ip, sim_lan_device_t::k_broadcast_port, sim_lan_device_t::k_broadcast_port},
      {2, "0.0.0.0", sim_lan_device_t::k_reply_port, sim_lan_device_t::k_order_port},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.mode);
    int blocker = hold_port(c.address, c.port);
    ASSERT_GE(blocker, 0);
    ASSERT_EQ(search.init(param(c.mode, 1)), 0);
    ASSERT_EQ(search.search(), 0);
    settle(5);
    EXPECT_TRUE(sim->orders_on(c.order_port).empty());
    close(blocker);
    ASSERT_EQ(search.search(), 0);
    EXPECT_TRUE(sim->wait_orders_on(c.order_port, 1));
    EXPECT_TRUE(replies->wait_ip(k_device_ip));
    ASSERT_EQ(search.uninit(), 0);
    sim->stop();
    qvtest::scoped_netns::enter_t in_device(device);
    sim = std::make_unique<sim_lan_device_t>(sim->identity());
    sim->set_key_salt(k_salt);
    ASSERT_TRUE(sim->start());
    std::lock_guard<std::mutex> g(replies->m);
    replies->got.clear();
  }
}

}  // namespace
