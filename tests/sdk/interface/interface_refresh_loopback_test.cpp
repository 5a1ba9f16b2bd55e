// A tree handle against the refreshes of its session (simulated platform,
// device and relay): everything read from a handle stays readable and
// unchanged until the handle is released, while the platform renames, adds
// and removes devices; a new handle shows the refresh; the relay servers
// assigned after sign-in still reach the device through a node of a later
// handle. AddressSanitizer reports what a refresh would free under a
// holder, ThreadSanitizer a reader racing a refresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/device/device_manager.h"
#include "sdk/interface/qvsdk.h"
#include "sim/platform/sim_service.h"
#include "sim/relay/sim_relay.h"
#include "tests/sdk/interface/interface_device_support.h"

namespace {

using qvsim::soap_ok;

std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

struct listed_device {
  int id;
  std::string name, sn, channel;
  std::string uri = "tcp://10.0.0.1:8000";
  std::string last_update = "2024-05-06 07:08:00";  // "": not sent
  std::string power = "";                           // "": not sent
};

std::string device_xml(const listed_device& d) {
  std::string x = element("ID", std::to_string(d.id)) + element("GuId", "guid-" + d.name) +
                  element("SN", d.sn) + element("Name", d.name) + element("URI", d.uri);
  if (!d.last_update.empty()) x += element("LastUpdate", d.last_update);
  if (!d.channel.empty()) x += element("Channel", d.channel);
  if (!d.power.empty()) x += element("PowerValue", d.power);
  return element("DeviceInfo", x);
}

// The account at refresh `round`: group 7 "Shop" holds the recorder 3 and
// every device; the camera 1 is renamed each round, the recorder's channels
// too; camera 2 is there in even rounds only; camera 100 + round is new in
// each round.
std::vector<listed_device> account_at(int round) {
  const std::string r = std::to_string(round);
  std::vector<listed_device> out{
      {1, "Door " + r, "SN1", ""},
      {3, "NVR", "SN3", "0:Front " + r + ",1:Rear " + r},
      {100 + round, "New " + r, "SN-N" + r, ""},
  };
  if (round % 2 == 0) out.push_back({2, "Yard", "SN2", ""});
  return out;
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sdk_init(), SDK_OK);
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    service.install();
    // Each list request is answered from the account as it stands.
    platform.on("GetGroupList", [this](const qvsim::platform_request_t&) {
      std::string ids;
      for (const auto& d : current()) ids += element("int", std::to_string(d.id));
      return soap_ok("GetGroupList",
                     element("GroupInfo", element("ID", "7") + element("Name", "Shop") +
                                              element("ParentID", "0") + element("Devices", ids)));
    });
    platform.on("GetDeviceList", [this](const qvsim::platform_request_t&) {
      std::string xml;
      for (const auto& d : current()) xml += device_xml(d);
      return soap_ok("GetDeviceList", xml);
    });
    ASSERT_TRUE(platform.start());
    server_login_param p{};
    p.host = host;
    p.port = platform.port();
    p.user = const_cast<char*>("alice");
    p.password = const_cast<char*>("alice-Pa55");
    p.plat_type = type;
    p.plat_screen = type;
    p.plat_version = type;
    p.keep_time = 60;
    ASSERT_EQ(server_login(&p, &server, nullptr, 0), SDK_OK);
  }
  void TearDown() override {
    if (server) server_logout(server);
    platform.stop();
  }

  std::vector<listed_device> current() {
    std::lock_guard<std::mutex> l(m);
    return devices ? devices(round) : account_at(round);
  }
  void set_devices(std::function<std::vector<listed_device>(int)> f) {
    std::lock_guard<std::mutex> l(m);
    devices = std::move(f);
  }
  void set_round(int r) {
    std::lock_guard<std::mutex> l(m);
    round = r;
  }
  int refresh(int r) {
    set_round(r);
    return server_get_group_list(server);
  }
  void* take_tree() {
    void* tree = nullptr;
    EXPECT_EQ(server_get_tree(server, &tree), SDK_OK);
    EXPECT_NE(tree, nullptr);
    return tree;
  }

  char host[16] = "127.0.0.1";
  char type[8] = "ios";
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  void* server = nullptr;
  std::mutex m;
  int round = 0;
  std::function<std::vector<listed_device>(int)> devices;
};

std::string name_of(void* node) {
  char* name = nullptr;
  EXPECT_EQ(node_get_name(node, &name), SDK_OK);
  return name ? name : "(null)";
}

void* device_by_sn(void* tree, const char* sn) {
  void* node = nullptr;
  EXPECT_EQ(tree_find_device_by_sn(tree, sn, &node), SDK_OK);
  return node;
}

void* child_at(void* node, int i) {
  void* child = nullptr;
  EXPECT_EQ(node_get_child_at(node, i, &child), SDK_OK);
  return child;
}

// "name(children)" of the whole tree below the root, in list order.
std::string shape(void* node) {
  int n = 0;
  EXPECT_EQ(node_get_children_count(node, &n), SDK_OK);
  std::string out;
  for (int i = 0; i < n; ++i) {
    void* c = child_at(node, i);
    if (!c) return out + "?";
    out += (i ? " " : "") + name_of(c);
    int below = 0;
    node_get_children_count(c, &below);
    if (below > 0) out += "(" + shape(c) + ")";
  }
  return out;
}

// What a host keeps of a handle: pointers into it, read once.
struct kept_reads {
  void* door = nullptr;
  void* yard = nullptr;
  void* channel = nullptr;
  const char* door_name = nullptr;
  const char* door_sn = nullptr;
  const char* door_address = nullptr;
  const char* door_guid = nullptr;
  const char* yard_name = nullptr;
  const channel_detail_record* channel_record = nullptr;
  std::string shape;

  explicit kept_reads(void* tree) {
    void* root = nullptr;
    EXPECT_EQ(tree_get_root(tree, &root), SDK_OK);
    shape = ::shape(root);
    door = device_by_sn(tree, "SN1");
    yard = device_by_sn(tree, "SN2");
    void* nvr = device_by_sn(tree, "SN3");
    if (!door || !yard || !nvr) return;
    channel = child_at(nvr, 0);
    char* t = nullptr;
    EXPECT_EQ(node_get_name(door, &t), SDK_OK);
    door_name = t;
    EXPECT_EQ(node_get_sn(door, &t), SDK_OK);
    door_sn = t;
    EXPECT_EQ(node_get_address(door, &t), SDK_OK);
    door_address = t;
    void* first = nullptr;
    EXPECT_EQ(node_get_detail_first(door, &first), SDK_OK);
    door_guid = static_cast<const char*>(first);
    EXPECT_EQ(node_get_name(yard, &t), SDK_OK);
    yard_name = t;
    void* record = nullptr;
    EXPECT_EQ(node_get_channel_detail(channel, &record), SDK_OK);
    channel_record = static_cast<const channel_detail_record*>(record);
  }
};

// Each of these, read from the handle of round 0, reads the same after
// the later refreshes.
void expect_round_zero(const kept_reads& k, const std::string& when) {
  SCOPED_TRACE(when);
  ASSERT_NE(k.door, nullptr);
  ASSERT_NE(k.channel_record, nullptr);
  struct {
    const char* what;
    std::string now, expected;
  } cases[] = {
      {"door's name text", k.door_name, "Door 0"},
      {"door's serial number text", k.door_sn, "SN1"},
      {"door's address text", k.door_address, "tcp://10.0.0.1:8000"},
      {"door's first record text", k.door_guid, "guid-Door 0"},
      {"door's name read again", name_of(k.door), "Door 0"},
      {"dropped device's name text", k.yard_name, "Yard"},
      {"dropped device's name read again", name_of(k.yard), "Yard"},
      {"channel record's name", k.channel_record->Name, "Front 0"},
      {"channel's name read again", name_of(k.channel), "Front 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.now, c.expected) << c.what;
  int number = -1;
  std::memcpy(&number, &k.channel_record->Number, sizeof number);
  EXPECT_EQ(number, 0);
  bool online = false;
  EXPECT_EQ(node_is_online(k.yard, &online), SDK_OK);
  EXPECT_TRUE(online);
}

TEST_F(RefreshTest, WhatAHandleGaveStaysUntilItIsReleasedAndANewHandleShowsTheRefresh) {
  ASSERT_EQ(refresh(0), SDK_OK);
  void* first = take_tree();
  const kept_reads k(first);
  EXPECT_EQ(k.shape, "Shop(Door 0 NVR(Front 0 Rear 0) New 0 Yard)");

  // One refresh, then many, each with a handle of its own that is kept a
  // while and read after the next refreshes.
  std::vector<std::pair<int, void*>> held;
  for (int r = 1; r <= 8; ++r) {
    ASSERT_EQ(refresh(r), SDK_OK);
    expect_round_zero(k, "after refresh " + std::to_string(r));
    void* tree = take_tree();
    void* root = nullptr;
    ASSERT_EQ(tree_get_root(tree, &root), SDK_OK);
    ASSERT_EQ(tree_sort(tree, nullptr, SORT_MODE_DEFAULT), SDK_OK);
    const std::string rs = std::to_string(r);
    // Sorted by name bytes: "NVR" before "New".
    EXPECT_EQ(shape(root), "Shop(Door " + rs + " NVR(Front " + rs + " Rear " + rs + ") New " + rs +
                               (r % 2 == 0 ? " Yard" : "") + ")");
    held.emplace_back(r, tree);
    if (held.size() > 3) {
      EXPECT_EQ(tree_release(held.front().second), SDK_OK);
      held.erase(held.begin());
    }
    for (const auto& [hr, h] : held) {
      void* door = device_by_sn(h, "SN1");
      ASSERT_NE(door, nullptr);
      EXPECT_EQ(name_of(door), "Door " + std::to_string(hr));
    }
  }
  // The first handle was never sorted through: it reads as it did.
  void* root = nullptr;
  ASSERT_EQ(tree_get_root(first, &root), SDK_OK);
  EXPECT_EQ(shape(root), k.shape);
  expect_round_zero(k, "at the end");
  EXPECT_EQ(tree_release(first), SDK_OK);
  for (const auto& [hr, h] : held) EXPECT_EQ(tree_release(h), SDK_OK);
}

// Online states are carried into the next state when a refresh cannot
// compute them (no report time from the platform).
TEST_F(RefreshTest, OnlineStatesStayWhenARefreshCannotComputeThem) {
  ASSERT_EQ(refresh(0), SDK_OK);
  set_devices([](int round) {
    auto out = account_at(round);
    for (auto& d : out) d.last_update.clear();
    return out;
  });
  ASSERT_EQ(refresh(2), SDK_OK);
  void* tree = take_tree();
  struct {
    const char* sn;
    bool online;
  } cases[] = {
      {"SN1", true},
      {"SN2", true},
      {"SN3", true},
      {"SN-N2", false},  // new in this refresh: no state to keep
  };
  for (const auto& c : cases) {
    void* node = device_by_sn(tree, c.sn);
    ASSERT_NE(node, nullptr) << c.sn;
    bool online = !c.online;
    EXPECT_EQ(node_is_online(node, &online), SDK_OK);
    EXPECT_EQ(online, c.online) << c.sn;
  }
  EXPECT_EQ(tree_release(tree), SDK_OK);
}

// The relay servers the platform assigned once after sign-in are still the
// way to the device through a node of a handle taken after a refresh, and
// through the node of the handle taken before it.
TEST_F(RefreshTest, LoginByNodeThroughTheRelayAfterARefresh) {
  ifacetest::scoped_timings timings;
  ifacetest::sim_camera cam(2);
  qvsim::sim_relay_t relay(ifacetest::k_login_salt);
  relay.set_credentials("guest", "");
  relay.accept("<Message><Ver>2.0</Ver></Message>",
               qvsim::relay_target_t{"127.0.0.1", cam.dev.port()});
  ASSERT_TRUE(relay.start());
  // No direct address: only the relay reaches the camera.
  set_devices([](int round) {
    return std::vector<listed_device>{
        {1, "Cam " + std::to_string(round), ifacetest::k_sn, "", "tcp://:0"}};
  });
  const std::string service_xml =
      element("TransferServiceInfoEx",
              element("NATServerIP1", "127.0.0.1") + element("NATServerPort1", "1") +
                  element("RelayServerIP", "127.0.0.1") +
                  element("RelayServerPort", std::to_string(relay.port())) +
                  element("TransferServiceID", "TS-1"));
  platform.script("GetTransferServiceInfoEx", soap_ok("GetTransferServiceInfoEx", service_xml));
  platform.script(
      "GetDeviceTransferConfig",
      soap_ok("GetDeviceTransferConfig",
              element("DeviceTransferConfig",
                      element("DeviceID", "1") + element("DeviceSN", ifacetest::k_sn) +
                          element("UseTransferService", "1") + element("ServiceID", "TS-1"))));

  ASSERT_EQ(refresh(0), SDK_OK);
  ASSERT_EQ(server_get_transfer_service_info(server), SDK_OK);
  void* before = take_tree();
  void* old_node = device_by_sn(before, ifacetest::k_sn);
  ASSERT_NE(old_node, nullptr);
  char* old_name = nullptr;
  ASSERT_EQ(node_get_name(old_node, &old_name), SDK_OK);
  // The app's refresh: the group list alone.
  ASSERT_EQ(refresh(1), SDK_OK);
  void* after = take_tree();
  void* node = device_by_sn(after, ifacetest::k_sn);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(name_of(node), "Cam 1");

  constexpr int relay_only[3] = {0, 4, CONNECT_PATH_RELAY};
  for (void* n : {node, old_node}) {
    void* s = nullptr;
    ASSERT_EQ(pu_login_by_node(n, relay_only, &s), SDK_OK);
    int type = 0;
    EXPECT_EQ(pu_get_connect_type(s, &type), SDK_OK);
    EXPECT_EQ(type, PU_CONNECT_RELAY);
    EXPECT_EQ(pu_logout(s, 0), SDK_OK);
  }
  ASSERT_EQ(relay.logins().size(), 2u);
  for (const auto& l : relay.logins()) {
    EXPECT_TRUE(l.digest_ok);
    EXPECT_EQ(l.sn, ifacetest::k_sn);
  }
  EXPECT_STREQ(old_name, "Cam 0");
  EXPECT_EQ(tree_release(before), SDK_OK);
  EXPECT_EQ(tree_release(after), SDK_OK);
  EXPECT_TRUE(relay.wait_all_closed());
  EXPECT_TRUE(ifacetest::sessions_gone());
}

// One thread walks handles while another refreshes: each walk sees one
// whole state, and what it read stays readable until it lets the handle go.
TEST_F(RefreshTest, AReaderWalksWhileAnotherThreadRefreshes) {
  ASSERT_EQ(refresh(0), SDK_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> walks{0};
  std::thread reader([&] {
    void* kept = nullptr;
    std::vector<const char*> kept_names;
    while (!stop.load() || walks.load() < 3) {
      void* tree = nullptr;
      if (server_get_tree(server, &tree) != SDK_OK) break;
      void* root = nullptr;
      tree_get_root(tree, &root);
      int devices = 0;
      tree_get_all_device_count(tree, &devices);
      std::vector<const char*> names;
      for (int i = 0; i < devices; ++i) {
        void* d = nullptr;
        tree_get_all_device_at(tree, i, &d);
        EXPECT_NE(d, nullptr);
        char* name = nullptr;
        // A device the group list placed has no name until the device list.
        if (d && node_get_name(d, &name) == SDK_OK && name) names.push_back(name);
      }
      const std::string walked = shape(root);
      // A round holds 3 devices, and Yard in even rounds; between the two
      // steps of a refresh the new round's device is there already.
      EXPECT_TRUE(devices >= 3 && devices <= 5) << walked;
      EXPECT_EQ(walked.find('?'), std::string::npos) << walked;
      int online = 0, total = 0;
      node_group_statistics(root, &online, &total);
      EXPECT_EQ(total, devices + 1) << walked;  // the recorder counts by its 2 channels
      // The previous handle's texts are read once more, then it goes.
      for (const char* n : kept_names) EXPECT_NE(std::strlen(n), 0u);
      if (kept) tree_release(kept);
      kept = tree;
      kept_names = names;
      ++walks;
    }
    if (kept) tree_release(kept);
  });
  for (int r = 1; r <= 40; ++r) ASSERT_EQ(refresh(r), SDK_OK);
  stop = true;
  reader.join();
  EXPECT_GE(walks.load(), 3);
}

void* root_of(void* tree) {
  void* root = nullptr;
  EXPECT_EQ(tree_get_root(tree, &root), SDK_OK);
  return root;
}

// The shop group every round puts the devices in.
void* shop_of(void* tree) { return child_at(root_of(tree), 0); }

TEST_F(RefreshTest, HandlesTakenBetweenRefreshesShareOneStateAndEachKeepsItsOwnAcrossARefresh) {
  // Listed against the sort's order, so that a sort shows.
  set_devices([](int round) {
    std::vector<listed_device> d = account_at(round);
    return std::vector<listed_device>(d.rbegin(), d.rend());
  });
  ASSERT_EQ(refresh(0), SDK_OK);
  void* first = take_tree();
  void* second = take_tree();
  // One state: the same nodes, no copy.
  EXPECT_EQ(root_of(first), root_of(second));
  EXPECT_EQ(device_by_sn(first, "SN1"), device_by_sn(second, "SN1"));
  // Handed out as the platform listed it; a sort through one handle
  // reorders what that handle reads, never what the other reads.
  const std::string round_zero = shape(root_of(second));
  EXPECT_EQ(round_zero, "Shop(Yard New 0 NVR(Front 0 Rear 0) Door 0)");
  const std::string sorted = "Shop(Door 0 NVR(Front 0 Rear 0) New 0 Yard)";
  ASSERT_EQ(tree_sort(first, shop_of(first), 0), SDK_OK);
  ASSERT_EQ(tree_sort(first, nullptr, 0), SDK_OK);
  EXPECT_EQ(shape(root_of(first)), sorted);
  EXPECT_EQ(shape(root_of(second)), round_zero);

  ASSERT_EQ(refresh(1), SDK_OK);
  void* third = take_tree();
  void* fourth = take_tree();
  EXPECT_NE(root_of(third), root_of(first));
  EXPECT_EQ(root_of(third), root_of(fourth));
  // Each handle shows the state it was taken in.
  EXPECT_EQ(shape(root_of(first)), sorted);
  EXPECT_EQ(shape(root_of(second)), round_zero);
  EXPECT_EQ(name_of(device_by_sn(first, "SN1")), "Door 0");
  EXPECT_NE(device_by_sn(first, "SN2"), nullptr);
  EXPECT_EQ(name_of(device_by_sn(third, "SN1")), "Door 1");
  EXPECT_EQ(device_by_sn(third, "SN2"), nullptr);
  // The old state lives on with its last handle, the new one with its own.
  ASSERT_EQ(tree_release(first), SDK_OK);
  EXPECT_EQ(shape(root_of(second)), round_zero);
  ASSERT_EQ(tree_release(second), SDK_OK);
  ASSERT_EQ(tree_release(third), SDK_OK);
  EXPECT_EQ(name_of(device_by_sn(fourth, "SN1")), "Door 1");
  ASSERT_EQ(tree_release(fourth), SDK_OK);
}

// Sorts through one handle of a state that another handle of it walks, on
// two threads at once: the first moves the handle to a sorted copy of its
// own (the two race to make it), the rest sort that copy, under its lock.
// The walked handle's lists never move (AddressSanitizer and
// ThreadSanitizer report a list freed or changed under a walk).
TEST_F(RefreshTest, ASortThroughOneHandleWhileAnotherOfTheSameStateIsWalked) {
  set_devices([](int round) {
    std::vector<listed_device> d = account_at(round);
    return std::vector<listed_device>(d.rbegin(), d.rend());
  });
  ASSERT_EQ(refresh(0), SDK_OK);
  void* sorted = take_tree();
  void* walked = take_tree();
  ASSERT_EQ(root_of(sorted), root_of(walked));
  const std::string expected = shape(root_of(walked));
  std::atomic<int> sorting{2};
  auto sorter = [&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(tree_sort(sorted, i % 2 ? nullptr : shop_of(sorted), 0), SDK_OK);
    }
    --sorting;
  };
  std::thread sorters[2] = {std::thread(sorter), std::thread(sorter)};
  int walks = 0;
  while (sorting.load() > 0 || walks < 3) {
    void* root = root_of(walked);
    EXPECT_EQ(shape(root), expected);
    int online = 0, total = 0;
    EXPECT_EQ(node_group_statistics(root, &online, &total), SDK_OK);
    EXPECT_EQ(total, 5);
    ++walks;
  }
  for (auto& t : sorters) t.join();
  EXPECT_EQ(shape(root_of(sorted)), "Shop(Door 0 NVR(Front 0 Rear 0) New 0 Yard)");
  EXPECT_NE(root_of(sorted), root_of(walked));
  EXPECT_EQ(shape(root_of(walked)), expected);
  tree_release(sorted);
  tree_release(walked);
}

// Every node below `node` in list order, the node first; false when a
// child the count promised is missing.
bool collect(void* node, std::vector<void*>& out) {
  out.push_back(node);
  int n = 0;
  EXPECT_EQ(node_get_children_count(node, &n), SDK_OK);
  for (int i = 0; i < n; ++i) {
    void* c = child_at(node, i);
    if (!c || !collect(c, out)) return false;
  }
  return true;
}

// A refresher, a sorter and two walkers, the recorder's channels with gaps
// in their numbers: the sorter and the walkers take the session's latest
// state each round, so they meet on one state while the refresher makes
// the next. A walk finds every child it counted, and each node of the
// state a walker held last reads as a node with a record until the walker
// lets that state go (AddressSanitizer reports one freed under it).
TEST_F(RefreshTest, ARefresherASorterAndTwoWalkersOnTheStatesOfOneSession) {
  set_devices([](int round) {
    std::vector<listed_device> out = account_at(round);
    const std::string r = std::to_string(round);
    out[1].channel = "1:Front " + r + ",3:Rear " + r;
    return out;
  });
  ASSERT_EQ(refresh(0), SDK_OK);
  std::atomic<bool> refreshing{true};
  auto latest = [&](void*& held) {
    void* tree = nullptr;
    EXPECT_EQ(server_get_tree(server, &tree), SDK_OK);
    if (held) {
      EXPECT_EQ(tree_release(held), SDK_OK);
    }
    held = tree;
    return tree;
  };
  std::thread sorter([&] {
    void* held = nullptr;
    for (int i = 0; refreshing.load() || i < 3; ++i) {
      void* tree = latest(held);
      EXPECT_EQ(tree_sort(tree, i % 2 ? nullptr : device_by_sn(tree, "SN3"), 0), SDK_OK);
    }
    if (held) tree_release(held);
  });
  auto walker = [&] {
    void* held = nullptr;
    std::vector<void*> kept;
    for (int i = 0; refreshing.load() || i < 3; ++i) {
      // The nodes of the state held last, read once more before it goes.
      for (void* n : kept) {
        int type = -1;
        EXPECT_EQ(node_get_type(n, &type), SDK_OK);
        EXPECT_NE(type, NODE_TYPE_NONE);
      }
      void* tree = latest(held);
      std::vector<void*> nodes;
      EXPECT_TRUE(collect(root_of(tree), nodes)) << shape(root_of(tree));
      kept = nodes;
    }
    if (held) tree_release(held);
  };
  std::thread walkers[2] = {std::thread(walker), std::thread(walker)};
  for (int r = 1; r <= 30; ++r) EXPECT_EQ(refresh(r), SDK_OK);
  refreshing = false;
  sorter.join();
  for (auto& w : walkers) w.join();
}

// The children of a node as a holder reads them, in list order.
std::vector<void*> children_of(void* node) {
  int n = 0;
  EXPECT_EQ(node_get_children_count(node, &n), SDK_OK);
  std::vector<void*> out;
  for (int i = 0; i < n; ++i) out.push_back(child_at(node, i));
  return out;
}

// A state handed from one thread to another: the handle, now the
// receiver's, and every node below its root with its list as the receiver
// first read it.
struct handed_list_t {
  void* node;
  std::vector<void*> listed;
};
struct handed_state_t {
  void* tree = nullptr;
  std::vector<handed_list_t> lists;
};

std::string names_of(const std::vector<void*>& list) {
  std::string out;
  for (void* n : list) {
    char at[32];
    std::snprintf(at, sizeof at, "@%p", n);
    out += (out.empty() ? "" : ", ") + name_of(n) + at;
  }
  return "[" + out + "]";
}

// The names of a node's children, in list order.
std::string list_of(void* node) {
  std::string out;
  for (void* c : children_of(node)) out += (out.empty() ? "" : " ") + name_of(c);
  return out;
}

// Two handles of one state, every list of the second read as a holder
// reads it (by index), then sorts through the first: of the whole tree, of
// one node, or of every node (nodes the second handle gave). No list of the
// second moves, and the first reads its lists sorted. The rows list the
// devices or channels against the sort's order, and one recorder has lost
// its channel text since the state before (a device now, its channels
// kept), which a whole tree's sort does not reach.
TEST_F(RefreshTest, NoSortThroughOneHandleMovesAListAnotherHandleOfTheStateReads) {
  enum class sorts { whole_tree, recorder, every_node };
  const struct {
    const char* name;
    const char* channels[2];  // the recorder's channel text in rounds 0, 1
    sorts how;
    const char* listed;  // the recorder's list as the platform filled it
    const char* sorted;  // and as the sorting handle reads it
  } rows[] = {
      {"devices, the whole tree", {"0:Front 0,1:Rear 0", "0:Rear 1,1:Front 1"}, sorts::whole_tree,
       "Rear 1 Front 1", "Front 1 Rear 1"},
      {"channels, the recorder", {"0:Side 0,1:Rear 0,2:Front 0", "0:Side 1,1:Rear 1,2:Front 1"},
       sorts::recorder, "Side 1 Rear 1 Front 1", "Front 1 Rear 1 Side 1"},
      {"lost channel text, the whole tree then the recorder",
       {"0:Side 0,1:Rear 0,2:Front 0", ""}, sorts::recorder, "Side 0 Rear 0 Front 0",
       "Front 0 Rear 0 Side 0"},
      {"lost channel text, every node", {"0:Side 0,1:Rear 0,2:Front 0", "0:Side 1"},
       sorts::every_node, "Side 0 Rear 0 Front 0", "Front 0 Rear 0 Side 0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    set_devices([&r](int round) {
      std::vector<listed_device> d = account_at(round);
      d[1].channel = r.channels[round];
      return std::vector<listed_device>(d.rbegin(), d.rend());
    });
    ASSERT_EQ(refresh(0), SDK_OK);
    ASSERT_EQ(refresh(1), SDK_OK);
    void* sorted = take_tree();
    void* read = take_tree();
    ASSERT_EQ(root_of(sorted), root_of(read));
    std::vector<void*> nodes;
    ASSERT_TRUE(collect(root_of(read), nodes));
    std::vector<std::vector<void*>> lists;
    for (void* n : nodes) lists.push_back(children_of(n));
    EXPECT_EQ(list_of(device_by_sn(read, "SN3")), r.listed);
    // A refresh keeps the listed devices in their places, the new one last.
    EXPECT_EQ(list_of(shop_of(read)), "NVR Door 1 New 1");

    ASSERT_EQ(tree_sort(sorted, nullptr, 0), SDK_OK);
    if (r.how == sorts::recorder) {
      ASSERT_EQ(tree_sort(sorted, device_by_sn(sorted, "SN3"), 0), SDK_OK);
    }
    if (r.how == sorts::every_node) {
      for (void* n : nodes) ASSERT_EQ(tree_sort(sorted, n, 0), SDK_OK);
    }
    for (size_t i = 0; i < nodes.size(); ++i)
      EXPECT_EQ(names_of(children_of(nodes[i])), names_of(lists[i]))
          << "the list of " << (i ? name_of(nodes[i]) : "the root");
    EXPECT_EQ(list_of(device_by_sn(sorted, "SN3")), r.sorted);
    EXPECT_EQ(list_of(shop_of(sorted)), "Door 1 NVR New 1");
    EXPECT_EQ(tree_release(sorted), SDK_OK);
    EXPECT_EQ(tree_release(read), SDK_OK);
  }
}

// Four threads on the states of one session: a refresher whose recorder's
// channel list comes and goes (none, two with gaps, three), a sorter of the
// latest state, a sharer that hands each new state to a short-lived thread
// of its own, which reads every list of it as it was handed, and a walker
// that reads every list of each state it was handed five times more before
// it lets the state go. No list may change while the state is held,
// whatever the sorter sorts meanwhile. The walker meets channels only.
TEST_F(RefreshTest, AHeldStatesListsNeverChangeWhileItIsRefreshedSortedAndHandedOn) {
  set_devices([](int round) {
    std::vector<listed_device> out = account_at(round);
    const std::string r = std::to_string(round);
    const char* channels[] = {"", "3:Rear %,1:Front %", "0:Side %,1:Rear %,2:Front %"};
    out[1].channel = channels[round % 3];
    for (size_t at; (at = out[1].channel.find('%')) != std::string::npos;)
      out[1].channel.replace(at, 1, r);
    // Listed against the sort's order, so that a sort reorders.
    return std::vector<listed_device>(out.rbegin(), out.rend());
  });
  ASSERT_EQ(refresh(0), SDK_OK);
  std::atomic<bool> refreshing{true};
  std::mutex m;
  std::condition_variable changed;
  std::vector<handed_state_t> handed;
  bool sharing = true;

  std::thread sorter([&] {
    void* held = nullptr;
    for (int i = 0; refreshing.load() || i < 3; ++i) {
      void* tree = nullptr;
      EXPECT_EQ(server_get_tree(server, &tree), SDK_OK);
      if (held) {
        EXPECT_EQ(tree_release(held), SDK_OK);
      }
      held = tree;
      EXPECT_EQ(tree_sort(tree, i % 2 ? nullptr : device_by_sn(tree, "SN3"), 0), SDK_OK);
    }
    if (held) tree_release(held);
  });
  int states_handed = 0;
  std::thread sharer([&] {
    std::vector<std::thread> receivers;
    void* last_root = nullptr;
    // One more round once the refreshes are done: the last state is handed.
    for (bool last = false; !last;) {
      last = !refreshing.load();
      void* tree = nullptr;
      EXPECT_EQ(server_get_tree(server, &tree), SDK_OK);
      void* root = root_of(tree);
      if (root == last_root) {
        EXPECT_EQ(tree_release(tree), SDK_OK);
        continue;
      }
      last_root = root;
      ++states_handed;
      receivers.emplace_back([&, tree] {
        handed_state_t state{tree, {}};
        std::vector<void*> nodes;
        EXPECT_TRUE(collect(root_of(tree), nodes));
        for (void* n : nodes) state.lists.push_back({n, children_of(n)});
        std::lock_guard<std::mutex> l(m);
        handed.push_back(std::move(state));
        changed.notify_all();
      });
    }
    for (auto& t : receivers) t.join();
    std::lock_guard<std::mutex> l(m);
    sharing = false;
    changed.notify_all();
  });
  int lists_changed = 0, placeholders_met = 0, states_walked = 0;
  std::string first_change;
  std::thread walker([&] {
    for (;;) {
      handed_state_t state;
      {
        std::unique_lock<std::mutex> l(m);
        // The sharer hands on at least the last state, and says when it is
        // done; this bound is only against a sharer that stopped.
        if (!changed.wait_for(l, std::chrono::minutes(2),
                              [&] { return !handed.empty() || !sharing; })) {
          ADD_FAILURE() << "the sharer neither handed a state on nor ended within 2 minutes";
          return;
        }
        if (handed.empty()) return;
        state = std::move(handed.front());
        handed.erase(handed.begin());
      }
      for (int pass = 0; pass < 5; ++pass)
        for (const auto& list : state.lists) {
          const std::vector<void*> now = children_of(list.node);
          if (now != list.listed) {
            if (!lists_changed++)
              first_change = "the list of " + name_of(list.node) + " on pass " +
                             std::to_string(pass) + ": " + names_of(list.listed) + " became " +
                             names_of(now);
          }
          for (void* c : now) {
            int type = -1;
            EXPECT_EQ(node_get_type(c, &type), SDK_OK);
            if (type == NODE_TYPE_NONE) ++placeholders_met;
          }
        }
      EXPECT_EQ(tree_release(state.tree), SDK_OK);
      ++states_walked;
    }
  });
  for (int r = 1; r <= 40; ++r) EXPECT_EQ(refresh(r), SDK_OK);
  refreshing = false;
  sorter.join();
  sharer.join();
  walker.join();
  EXPECT_EQ(lists_changed, 0) << "first: " << first_change;
  EXPECT_EQ(placeholders_met, 0);
  EXPECT_GE(states_handed, 1);
  EXPECT_EQ(states_walked, states_handed);
  std::printf("states handed on and walked: %d\n", states_walked);
}

// A node of another state is refused: sorting it would reorder a list
// under a lock its own readers do not take.
TEST_F(RefreshTest, TreeSortRefusesANodeOfAnotherHandlesState) {
  ASSERT_EQ(refresh(0), SDK_OK);
  void* old_state = take_tree();
  ASSERT_EQ(refresh(1), SDK_OK);
  void* state = take_tree();
  void* same_state = take_tree();
  void* old_shop = shop_of(old_state);
  void* old_nvr = device_by_sn(old_state, "SN3");
  const std::string old_shape = shape(root_of(old_state));
  std::atomic<bool> sorting{true};
  std::thread reader([&] {
    while (sorting.load()) EXPECT_EQ(shape(root_of(old_state)), old_shape);
  });
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(tree_sort(state, old_shop, 0), SDK_ERR_ARGUMENT);
    EXPECT_EQ(tree_sort(state, old_nvr, 0), SDK_ERR_ARGUMENT);
    EXPECT_EQ(tree_sort(state, root_of(old_state), 0), SDK_ERR_ARGUMENT);
  }
  sorting = false;
  reader.join();
  // Nodes of the handle's own state, whichever handle they came from.
  EXPECT_EQ(tree_sort(state, shop_of(same_state), 0), SDK_OK);
  EXPECT_EQ(tree_sort(state, device_by_sn(same_state, "SN3"), 0), SDK_OK);
  EXPECT_EQ(tree_sort(state, root_of(state), 0), SDK_OK);
  EXPECT_EQ(tree_sort(state, nullptr, 0), SDK_OK);
  EXPECT_EQ(tree_sort(old_state, old_shop, 0), SDK_OK);
  tree_release(old_state);
  tree_release(state);
  tree_release(same_state);
}

// The sign-in's rights walk: the devices from index 0, the first with a
// rights value gives the account's rights. A handle no sort went through
// walks in the order the platform listed the devices, whatever sorts went
// through other handles of its state before or after it was taken, and
// whatever change had to go into the shared state for want of memory for a
// copy. A sort that needs a copy it cannot make is refused, moving nothing.
TEST_F(RefreshTest, TheRightsWalkOfAFreshHandleFollowsThePlatformsOrder) {
  // Listed against the name order; the first has no rights value.
  set_devices([](int) {
    std::vector<listed_device> d{{5, "Zoo gate", "SN5", ""},
                                 {6, "Yard", "SN6", ""},
                                 {7, "Attic", "SN7", ""}};
    d[1].power = "12582928";  // 0xC00010: alarms, adding devices, PTZ
    d[2].power = "3";
    return d;
  });
  const std::string platform_order = "Zoo gate, Yard, Attic";
  struct walk_t {
    std::string names;
    uint64_t rights = 0;
  };
  auto walk = [](void* tree) {
    walk_t w;
    int count = 0;
    EXPECT_EQ(tree_get_all_device_count(tree, &count), SDK_OK);
    for (int i = 0; i < count; ++i) {
      void* node = nullptr;
      EXPECT_EQ(tree_get_all_device_at(tree, i, &node), SDK_OK);
      if (!node) continue;
      w.names += (w.names.empty() ? "" : ", ") + name_of(node);
      uint64_t value = 0;
      if (!w.rights && node_get_power_value(node, &value) == SDK_OK) w.rights = value;
    }
    return w;
  };
  enum class before_t { nothing, sort_alone, sort_beside, change_without_copy, refused_alone,
                        refused_beside };
  const struct {
    const char* name;
    before_t before;
  } rows[] = {
      {"a fresh state", before_t::nothing},
      {"taken after a sort through the one handle that read the state", before_t::sort_alone},
      {"taken before a sort through another handle of the state", before_t::sort_beside},
      {"a change went into the shared state (no copy)", before_t::change_without_copy},
      {"taken after a sort refused for want of the session's copy", before_t::refused_alone},
      {"taken before a sort refused for want of its handle's copy", before_t::refused_beside},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(refresh(0), SDK_OK);
    void* other = take_tree();
    void* fresh = nullptr;
    switch (r.before) {
      case before_t::nothing:
        break;
      case before_t::sort_alone:
        ASSERT_EQ(tree_sort(other, nullptr, 0), SDK_OK);
        ASSERT_EQ(walk(other).names, "Attic, Yard, Zoo gate");
        break;
      case before_t::sort_beside:
        fresh = take_tree();
        ASSERT_EQ(tree_sort(other, nullptr, 0), SDK_OK);
        ASSERT_EQ(walk(other).names, "Attic, Yard, Zoo gate");
        break;
      case before_t::change_without_copy:
        device_tree_fail_copies_for_tests(1000);
        ASSERT_EQ(refresh(1), SDK_OK);
        device_tree_fail_copies_for_tests(0);
        break;
      case before_t::refused_alone:
        device_tree_fail_copies_for_tests(1);
        EXPECT_EQ(tree_sort(other, nullptr, 0), SDK_ERR_SORT);
        device_tree_fail_copies_for_tests(0);
        EXPECT_EQ(walk(other).names, platform_order);
        break;
      case before_t::refused_beside:
        fresh = take_tree();
        device_tree_fail_copies_for_tests(1);
        EXPECT_EQ(tree_sort(other, nullptr, 0), SDK_ERR_SORT);
        device_tree_fail_copies_for_tests(0);
        EXPECT_EQ(walk(other).names, platform_order);
        break;
    }
    if (!fresh) fresh = take_tree();
    const walk_t w = walk(fresh);
    EXPECT_EQ(w.names, platform_order);
    EXPECT_EQ(w.rights, 0xC00010u);
    EXPECT_EQ(tree_release(fresh), SDK_OK);
    EXPECT_EQ(tree_release(other), SDK_OK);
  }
}

}  // namespace
