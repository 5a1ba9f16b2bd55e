// Device session functions against the simulated device and relay: the
// login by address and by tree node, the device's description with its
// channel table, the connection type, logout, and the login deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "sdk/interface/qvsdk.h"
#include "sdk/interface/session_login.h"
#include "sdk/protocol/device_info_command.h"
#include "sim/relay/sim_relay.h"
#include "tests/sdk/device/tree_test_support.h"
#include "tests/sdk/interface/interface_device_support.h"
#include "tests/support/test_support.h"

using namespace ifacetest;
using treetest::text;

namespace {

// The answer to 0x0502 of a device with `channels` channels, each
// element Channel<i> described.
std::string device_info_answer(int total, int described) {
  // TotalChannel announces `total` channels, but only the first `described` get a Channel<i>
  // element, so a caller can announce more channels than it describes, or a negative count.
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n"
      "<DevName>sim camera</DevName><DevType>NVR-4</DevType><SN>SIM0001</SN>"
      "<TotalChannel>" +
      std::to_string(total) +
      "</TotalChannel><AlarmInCount>2</AlarmInCount><AlarmOutCount>1</AlarmOutCount>"
      "<Sensor>3</Sensor><AudioMix>1</AudioMix><WebPort>80</WebPort>";
  for (int i = 0; i < described; ++i) {
    const std::string n = std::to_string(i);
    // The traits vary by index so each slot can be told apart: even channels have audio, only
    // channel 0 can talk, only channel 1 has PTZ, and the sample rate is 8000*(i+1). For example,
    // i=2 gives audio "1", talk "0", PTZ "0" and Sample "24000".
    s += "<Channel" + n + "><Video Support=\"1\" Name=\"video" + n + "\"/><Audio Support=\"" +
         (i % 2 ? "0" : "1") + "\" Type=\"2\" Sample=\"" + std::to_string(8000 * (i + 1)) +
         "\" AudioChannel=\"1\"/><Talk Support=\"" + (i == 0 ? "1" : "0") + "\"/><Ptz Support=\"" +
         (i == 1 ? "1" : "0") + "\"/><Channel Name=\"cam" + n + "\"/></Channel" + n + ">";
  }
  // The answer ends with one NUL byte that counts in the string's length; the hand-written answer
  // in EmptyNameAndRefusalLeaveTheRecord ends the same way.
  return s + "</Message>\n" + std::string(1, '\0');
}

// A device info record whose every byte is `fill` (channel slots too).
_DEVICE_INFO filled_record(unsigned char fill) {
  // Every byte is filled, including the pointer slots of the channel table, so a test can later
  // tell which slots the call wrote and which it left alone.
  _DEVICE_INFO r;
  std::memset(&r, fill, sizeof r);
  return r;
}

// Frees only the first total_channel slots, so it depends on the call having set total_channel to
// the number of slots it filled. A count of 0 frees nothing.
void free_channels(_DEVICE_INFO& info) {
  for (int i = 0; i < info.total_channel; ++i) EXPECT_EQ(SDK_OK, sdk_free(+info.channel[i]));
}

// The parameter is passed to sim_camera's constructor; the suite runs with 1 and 2 and names the
// cases v1 and v2.
class SessionByAddress : public ::testing::TestWithParam<int> {};

TEST_P(SessionByAddress, LoginReadsTheDeviceAndLogsOut) {
  scoped_timings t;
  sim_camera cam(GetParam());
  cam.dev.answer(net::NET_CMD_DEVICE_INFO, 0, device_info_answer(4, 4));
  void* s = guest_login(cam);
  ASSERT_NE(nullptr, s);
  // The device records each login it saw. Exactly one is expected, with a matching digest and the
  // serial number given to guest_login.
  ASSERT_EQ(1u, cam.dev.logins().size());
  EXPECT_TRUE(cam.dev.logins()[0].digest_ok);
  EXPECT_EQ(k_sn, cam.dev.logins()[0].sn);
  int ct = -1;
  ASSERT_EQ(SDK_OK, pu_get_connect_type(s, &ct));
  // The address is reached the way the relay path reaches a relay.
  EXPECT_EQ(PU_CONNECT_RELAY, ct);

  // Prefilled with 0x5A so that the loop after the channel checks can prove the call leaves slots
  // 4 to 63 with their fill bytes.
  _DEVICE_INFO info = filled_record(0x5A);
  ASSERT_EQ(SDK_OK, pu_get_device_info(s, &info));
  EXPECT_STREQ("sim camera", +info.dev_name);
  EXPECT_STREQ("NVR-4", +info.dev_type);
  EXPECT_STREQ(k_sn, +info.sn);
  EXPECT_EQ(4, +info.total_channel);
  EXPECT_EQ(2, +info.alarm_in_count);
  EXPECT_EQ(1, +info.alarm_out_count);
  EXPECT_EQ(3, +info.sensor_count);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const _CHANNEL_CAPACITY* c = info.channel[i];
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("cam" + std::to_string(i), +c->channel_name);
    EXPECT_EQ("video" + std::to_string(i), +c->video_name);
    EXPECT_TRUE(+c->video);
    // Audio follows the answer's alternating Support flag: channels 0 and 2 true, 1 and 3 false.
    EXPECT_EQ(i % 2 == 0, +c->audio);
    EXPECT_EQ(i == 0, +c->talk);
    EXPECT_EQ(i == 1, +c->ptz);
    EXPECT_EQ(2, +c->audio_type);
    EXPECT_EQ(8000 * (i + 1), +c->audio_sample);
    EXPECT_EQ(1, +c->audio_channel);
  }
  _DEVICE_INFO untouched = filled_record(0x5A);
  // The table has 64 slots. Each slot past the announced four must still hold the 0x5A pointer
  // pattern that an untouched record holds.
  for (int i = 4; i < 64; ++i) EXPECT_EQ(+untouched.channel[i], +info.channel[i]) << i;
  free_channels(info);

  EXPECT_EQ(SDK_OK, pu_logout(s, 0));
  // A second logout on the same handle value is expected to report SDK_ERR_EMPTY_HANDLE, not to
  // act a second time.
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, pu_logout(s, 0));
  // The device is expected to see its connection close after the logout.
  EXPECT_TRUE(cam.dev.wait_closed(1));
  EXPECT_TRUE(sessions_gone());
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionByAddress, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST(SessionDeviceInfo, ChannelCountsAreBoundedToTheTable) {
  scoped_timings t;
  sim_camera cam(2);
  void* s = guest_login(cam);
  ASSERT_NE(nullptr, s);
  // Each row gives the announced total, how many channels the answer describes, and how many slots
  // the call should fill. 100 is cut to 64, -3 becomes 0, and 3 announced with 1 described still
  // fills 3.
  struct row {
    const char* what;
    int total, described, filled;
  } rows[] = {
      {"more channels than slots", 100, 70, 64},
      {"negative count", -3, 2, 0},
      {"announced but not described", 3, 1, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The same session is reused for every row; only the scripted answer changes between rows.
    cam.dev.answer(net::NET_CMD_DEVICE_INFO, 0, device_info_answer(r.total, r.described));
    // Zero-filled this time, so the slots past the filled count must read as null.
    _DEVICE_INFO info = filled_record(0);
    ASSERT_EQ(SDK_OK, pu_get_device_info(s, &info));
    EXPECT_EQ(r.filled, +info.total_channel);
    for (int i = 0; i < r.filled; ++i) ASSERT_NE(nullptr, +info.channel[i]);
    for (int i = r.filled; i < 64; ++i) EXPECT_EQ(nullptr, +info.channel[i]);
    // Only the third row has exactly 3 filled slots. Channels 1 and 2 are undescribed there, yet
    // each still gets its own block.
    if (r.filled == 3) {
      // A channel the answer does not describe is an empty block.
      EXPECT_STREQ("cam0", +info.channel[0]->channel_name);
      EXPECT_STREQ("", +info.channel[2]->channel_name);
      EXPECT_FALSE(+info.channel[2]->video);
    }
    free_channels(info);
  }
  EXPECT_EQ(SDK_OK, pu_logout(s, 0));
}

TEST(SessionDeviceInfo, EmptyNameAndRefusalLeaveTheRecord) {
  scoped_timings t;
  sim_camera cam(1);
  void* s = guest_login(cam);
  ASSERT_NE(nullptr, s);
  cam.dev.answer(
      net::NET_CMD_DEVICE_INFO, 0,
      std::string("<Message><DevName></DevName><TotalChannel>0</TotalChannel></Message>") + '\0');
  _DEVICE_INFO info = filled_record(0);
  // The record keeps a name from before; the answer's empty DevName must not overwrite it, though
  // the call still succeeds.
  std::strcpy(info.dev_name, "kept");
  ASSERT_EQ(SDK_OK, pu_get_device_info(s, &info));
  EXPECT_STREQ("kept", +info.dev_name);

  // The device refuses with code 0x40000007 and an empty body. The call is expected to return 0x7
  // and leave every byte of the record as it was before the call.
  cam.dev.answer(net::NET_CMD_DEVICE_INFO, 0x40000007, "");
  const _DEVICE_INFO before = filled_record(0x33);
  info = before;
  EXPECT_EQ(0x7, pu_get_device_info(s, &info));
  EXPECT_EQ(0, std::memcmp(&before, &info, sizeof info));
  EXPECT_EQ(SDK_OK, pu_logout(s, 0));
}

TEST(SessionByAddress, AccessKeyInPlaceOfUser) {
  scoped_timings t;
  // The camera is built with the key text. The login passes a null user and puts the key in the
  // password position, and the digest is expected to match.
  sim_camera cam(2, "KEY-17");
  void* s = nullptr;
  ASSERT_EQ(SDK_OK, pu_login("127.0.0.1", cam.dev.port(), k_sn, nullptr, "KEY-17", 0, &s));
  EXPECT_TRUE(cam.dev.logins()[0].digest_ok);
  EXPECT_EQ(SDK_OK, pu_logout(s, 0));
}

TEST(SessionByAddress, RefusedLoginLeavesNoSession) {
  scoped_timings t;
  sim_camera cam(2, "someone else");
  // s starts as a non-null value, so the check after the call shows the failed login clears it.
  void* s = &s;
  const int rc = pu_login("127.0.0.1", cam.dev.port(), k_sn, "guest", "", 0, &s);
  // The login path's failure code, masked, well before the deadline.
  EXPECT_EQ(sdk_component_code(PU_ERR_LOGIN_FAILED), rc);
  EXPECT_EQ(nullptr, s);
  EXPECT_TRUE(sessions_gone());
}

TEST(SessionByAddress, LoginThatNeverConnectsEndsAtTheDeadline) {
  constexpr int k_deadline_ms = 300;
  // The deadline is handed to scoped_timings, so a login that never completes should give up after
  // this many milliseconds.
  scoped_timings t(k_deadline_ms);
  sim_camera cam(2);
  qvsim::sim_device_t::login_answer_t silent;
  silent.silent = true;
  // The device is told to stay silent on login, so the login can only end when the deadline
  // passes.
  cam.dev.answer_login(silent);
  const auto start = std::chrono::steady_clock::now();
  void* s = nullptr;
  EXPECT_EQ(SDK_LOGIN_DEADLINE, pu_login("127.0.0.1", cam.dev.port(), k_sn, "guest", "", 0, &s));
  const auto took = std::chrono::steady_clock::now() - start;
  // The elapsed time is at least the deadline, so the call did not end early.
  EXPECT_GE(took, std::chrono::milliseconds(k_deadline_ms));
  EXPECT_EQ(nullptr, s);
  // After giving up, the SDK is expected to close the connection it opened, and no session may
  // remain.
  EXPECT_TRUE(cam.dev.wait_closed(1));
  EXPECT_TRUE(sessions_gone());
}

// Logins whose texts are checked before anything connects: the scripted
// authentication records what reached it and reports nothing.
struct scripted_login {
  // Members start in declaration order: the timings, then the script, then the swap of the auth
  // factory that uses the script, so `old` must stay below `script`.
  scoped_timings t{100};
  std::shared_ptr<qvsim::auth_script_t> script = qvsim::auth_script_t::make();
  session_auth_factory_t old = set_session_auth_factory(script->factory());
  // The destructor puts back the factory that was set before, so later tests get it again.
  ~scripted_login() { set_session_auth_factory(old); }
};

TEST(SessionByAddress, TextLimits) {
  scripted_login l;
  // Lengths are chosen in pairs around each limit. An address of 99 passes and one of 100 fails; a
  // serial number of 13 passes and one of 14 fails; a key of 33 fails and an empty key passes.
  const std::string ip99(99, 'h'), ip100(100, 'h'), ip101(101, 'h');
  const std::string sn13(13, '1'), sn14(14, '1'), sn15(15, '1');
  const std::string user256(256, 'u'), pass50(50, 'p'), key33(33, 'k'), key256(256, 'k');
  struct row {
    const char* what;
    const char *ip, *sn, *user, *password;
    int result;
  } rows[] = {
      {"ip of 101", ip101.c_str(), k_sn, "guest", "", SDK_ERR_ARGUMENT},
      {"ip of 100", ip100.c_str(), k_sn, "guest", "", SDK_ERR_ARGUMENT},
      {"ip null", nullptr, k_sn, "guest", "", SDK_ERR_ARGUMENT},
      {"sn of 15", "127.0.0.1", sn15.c_str(), "guest", "", SDK_ERR_ARGUMENT},
      {"sn of 14", "127.0.0.1", sn14.c_str(), "guest", "", SDK_ERR_ARGUMENT},
      {"sn null", "127.0.0.1", nullptr, "guest", "", SDK_ERR_ARGUMENT},
      {"no user, no password", "127.0.0.1", k_sn, nullptr, nullptr, SDK_ERR_ARGUMENT},
      {"user of 256", "127.0.0.1", k_sn, user256.c_str(), "", SDK_ERR_ARGUMENT},
      {"password of 50", "127.0.0.1", k_sn, "guest", pass50.c_str(), SDK_ERR_ARGUMENT},
      {"key of 33", "127.0.0.1", k_sn, nullptr, key33.c_str(), SDK_ERR_ARGUMENT},
      {"key of 256", "127.0.0.1", k_sn, nullptr, key256.c_str(), SDK_ERR_ARGUMENT},
      // Texts that fit reach the login, which here never connects.
      {"ip of 99, sn of 13", ip99.c_str(), sn13.c_str(), "guest", "", SDK_LOGIN_DEADLINE},
      {"empty key", "127.0.0.1", k_sn, nullptr, "", SDK_LOGIN_DEADLINE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // s starts pointing at itself, so every row, accepted or refused, must leave it null.
    void* s = &s;
    // Port 9 is never dialled: the scripted authentication records the target and reports nothing.
    EXPECT_EQ(r.result, pu_login(r.ip, 9, r.sn, r.user, r.password, 0, &s));
    EXPECT_EQ(nullptr, s);
  }
  // A null out-parameter is refused, even when every text fits.
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_login("127.0.0.1", 9, k_sn, "guest", "", 0, nullptr));
  // The last login that got through: the address in the relay slot, the
  // login by address's connect type, parallel manager and relay path only.
  const connect_info_t c = l.script->last_target();
  EXPECT_STREQ("127.0.0.1", c.relay_server.host);
  EXPECT_EQ(9, c.relay_server.port);
  EXPECT_FALSE(c.device_addr.present());
  EXPECT_EQ(CONNECT_TYPE_LAN_LOGIN, +c.connect_type);
  EXPECT_EQ(CONNECT_MANAGER_MULTI_PATH, +c.manager_kind);
  EXPECT_EQ(CONNECT_PATH_RELAY, +c.path_mask);
  // Only the two rows at the end of the table got as far as starting a login; the null-out call
  // and every refused row started none.
  EXPECT_EQ(2, l.script->started());
  EXPECT_TRUE(sessions_gone());
}

// ---------------------------------------------------------------------------
// Login by tree node

TEST(SessionNodeAddress, Table) {
  // Rows show that any scheme works, the host may be empty, the port must be digits from 0 to
  // 65535, and both "://" and ":port" are required.
  struct row {
    const char* uri;
    bool ok;
    const char* host;
    int port;
  } rows[] = {
      {"tcp://10.0.0.5:8080", true, "10.0.0.5", 8080},
      {"anything://cam.example:1", true, "cam.example", 1},
      {"tcp://:8080", true, "", 8080},
      {"tcp://10.0.0.5:0", true, "10.0.0.5", 0},
      {"tcp://10.0.0.5:65535", true, "10.0.0.5", 65535},
      {"tcp://10.0.0.5:65536", false, "", 0},
      {"tcp://10.0.0.5:99999999999", false, "", 0},
      {"tcp://10.0.0.5:", false, "", 0},
      {"tcp://10.0.0.5:80x", false, "", 0},
      {"tcp://10.0.0.5:-1", false, "", 0},
      {"tcp://10.0.0.5", false, "", 0},
      {"10.0.0.5:8080", false, "", 0},
      {"tcp:/10.0.0.5:8080", false, "", 0},
      {"://", false, "", 0},
      {"", false, "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.uri);
    // These starting values are checked only on success rows, where the parse must replace them.
    std::string host = "unchanged";
    uint16_t port = 7;
    ASSERT_EQ(r.ok, parse_node_address(r.uri, &host, &port));
    if (!r.ok) continue;
    EXPECT_EQ(r.host, host);
    EXPECT_EQ(r.port, port);
  }
  std::string host;
  uint16_t port = 0;
  // A null URI is refused rather than parsed.
  EXPECT_FALSE(parse_node_address(nullptr, &host, &port));
}

// A device node of a small tree, with the records the platform fills.
struct device_node {
  treetest::tree_builder tree;
  device_t* node;
  device_node(const char* uri, const char* key, const char* relay_host, int relay_port) {
    node = tree.device(7, tree.root(), "Door", k_sn);
    device_detail_record d{};
    d.URI = text(uri);
    d.SN = text(k_sn);
    d.LoginKey = text(key);
    d.Name = text("Door");
    device_relay_record r{};
    r.NATServerIP1 = text("127.0.0.2");
    r.NATServerPort1 = 7000;
    r.RelayServerIP = text(relay_host);
    r.RelayServerPort = relay_port;
    // One node_info carries both records and is passed under both commands. It points at d and r,
    // which are locals of this constructor.
    node_info rec{7, NODE_TYPE_DEVICE, &d, &r};
    device_r(node).set_device_config(DEVICE_COMMAND_NODE, &rec, sizeof rec);
    device_r(node).set_device_config(DEVICE_COMMAND_NODE_RELAY, &rec, sizeof rec);
  }
};

// Three-int connect parameters. SessionByNodeSlots shows the second element reaching the login as
// connect_type (4 here, 9 there) and the third reaching it as the path mask, with 0 read as all
// paths.
constexpr int k_app_connect_param[3] = {0, 4, 7};
constexpr int k_relay_only[3] = {0, 4, CONNECT_PATH_RELAY};

struct NodeLoginCase {
  const char* name;
  const char* key;  // null: the guest login
};

class SessionByNode : public ::testing::TestWithParam<NodeLoginCase> {};

TEST_P(SessionByNode, ThroughTheRelayToTheDevice) {
  scoped_timings t;
  const bool keyed = GetParam().key != nullptr;
  sim_camera cam(2);
  cam.dev.answer(net::NET_CMD_DEVICE_INFO, 0, device_info_answer(1, 1));
  qvsim::sim_relay_t relay(k_login_salt);
  // The relay checks either the login key or the guest credentials, matching how the node is built
  // below.
  if (keyed)
    relay.set_login_key(GetParam().key);
  else
    relay.set_credentials("guest", "");
  // The relay answers the login with the version message and is given the camera's address as its
  // target.
  relay.accept("<Message><Ver>2.0</Ver></Message>",
               qvsim::relay_target_t{"127.0.0.1", cam.dev.port()});
  ASSERT_TRUE(relay.start());
  // No direct address: the relay is the way.
  device_node n("tcp://:0", GetParam().key, "127.0.0.1", relay.port());

  void* s = nullptr;
  ASSERT_EQ(SDK_OK, pu_login_by_node(n.node, k_relay_only, &s));
  // The digest and serial number are checked at the relay, which is where this login
  // authenticates.
  ASSERT_EQ(1u, relay.logins().size());
  EXPECT_TRUE(relay.logins()[0].digest_ok);
  EXPECT_EQ(k_sn, relay.logins()[0].sn);
  int ct = 0;
  ASSERT_EQ(SDK_OK, pu_get_connect_type(s, &ct));
  EXPECT_EQ(PU_CONNECT_RELAY, ct);
  _DEVICE_INFO info{};
  ASSERT_EQ(SDK_OK, pu_get_device_info(s, &info));
  EXPECT_STREQ("sim camera", +info.dev_name);
  free_channels(info);
  EXPECT_EQ(SDK_OK, pu_logout(s, 0));
  EXPECT_TRUE(relay.wait_all_closed());
  EXPECT_TRUE(sessions_gone());
}

INSTANTIATE_TEST_SUITE_P(Logins, SessionByNode,
                         ::testing::Values(NodeLoginCase{"guest", nullptr},
                                           NodeLoginCase{"key", "K3Y-0042"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionByNodeDirect, DirectAddressOfTheNode) {
  scoped_timings t;
  sim_camera cam(1);
  // The node's URI points straight at the camera, and the node has no relay, so the direct-only
  // mask is the only way.
  const std::string uri = "tcp://127.0.0.1:" + std::to_string(cam.dev.port());
  device_node n(uri.c_str(), nullptr, nullptr, 0);
  void* s = nullptr;
  const int direct_only[3] = {0, 4, CONNECT_PATH_DIRECT};
  ASSERT_EQ(SDK_OK, pu_login_by_node(n.node, direct_only, &s));
  int ct = 0;
  ASSERT_EQ(SDK_OK, pu_get_connect_type(s, &ct));
  EXPECT_EQ(PU_CONNECT_DIRECT, ct);
  EXPECT_TRUE(cam.dev.logins()[0].digest_ok);
  EXPECT_EQ(SDK_OK, pu_logout(s, 0));
}

TEST(SessionByNodeSlots, AddressAndServersReachTheLogin) {
  scripted_login l;
  struct row {
    const char* uri;
    // A row expects an empty host and port 0 when the URI gives no usable direct address: either
    // the host is empty or the port is 0.
    const char* host;  // "" : no direct address
    int port;
  } rows[] = {
      {"rtsp://10.0.0.5:8080", "10.0.0.5", 8080},
      {"tcp://:8080", "", 0},
      {"tcp://10.0.0.5:0", "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.uri);
    device_node n(r.uri, "K3Y", "127.0.0.3", 7100);
    void* s = &s;
    // The scripted authentication reports nothing, so each login ends at the deadline; only the
    // recorded target and auth are checked.
    EXPECT_EQ(SDK_LOGIN_DEADLINE, pu_login_by_node(n.node, k_app_connect_param, &s));
    EXPECT_EQ(nullptr, s);
    const connect_info_t c = l.script->last_target();
    EXPECT_STREQ(r.host, c.device_addr.host);
    EXPECT_EQ(r.port, c.device_addr.port);
    EXPECT_FALSE(c.device_addr2.present());
    EXPECT_STREQ("127.0.0.2", c.nat_server.host);
    EXPECT_EQ(7000, c.nat_server.port);
    EXPECT_FALSE(c.nat_server2.present());
    EXPECT_STREQ("127.0.0.3", c.relay_server.host);
    EXPECT_EQ(7100, c.relay_server.port);
    EXPECT_STREQ(k_sn, +c.sn);
    EXPECT_EQ(4, +c.connect_type);
    // k_app_connect_param's third element, 7, reaches the login as CONNECT_PATH_ALL.
    EXPECT_EQ(CONNECT_PATH_ALL, +c.path_mask);
    EXPECT_STREQ("K3Y", l.script->last_auth().login_key);
  }
  // Mask 0 keeps all paths; the guest login without a key.
  device_node n("tcp://10.0.0.5:1", nullptr, "127.0.0.3", 7100);
  // The second element, 9, becomes the connect type, and a mask of 0 becomes CONNECT_PATH_ALL.
  const int mask0[3] = {0, 9, 0};
  void* s = nullptr;
  EXPECT_EQ(SDK_LOGIN_DEADLINE, pu_login_by_node(n.node, mask0, &s));
  EXPECT_EQ(CONNECT_PATH_ALL, l.script->last_target().path_mask);
  EXPECT_EQ(9, l.script->last_target().connect_type);
  EXPECT_STREQ("guest", l.script->last_auth().user);
  EXPECT_STREQ("", l.script->last_auth().login_key);
  EXPECT_TRUE(sessions_gone());
}

TEST(SessionByNodeArguments, NodesThatAreNoDeviceOrHaveNoAddress) {
  scripted_login l;
  treetest::tree_builder tree;
  device_t* group = tree.group(3, tree.root(), "Shop");
  device_t* nvr = tree.device(4, group, "NVR", "SN4", true, NODE_TYPE_DEVICE_CHANNELS);
  device_t* channel = tree.channel(nvr, 0, "ch0");
  device_node bad_uri("10.0.0.5:80", nullptr, nullptr, 0);
  // A key of 33 characters is one longer than pu_login accepts in TextLimits, and the node login
  // refuses it too.
  device_node long_key("tcp://10.0.0.5:80", std::string(33, 'k').c_str(), nullptr, 0);
  // Built with no detail record, so the node carries no URI.
  device_t* no_uri = tree.device(5, group, "Bare", "SN5");  // a record without URI
  struct row {
    const char* what;
    void* node;
  } rows[] = {
      {"group", group},
      {"channel", channel},
      {"no address", no_uri},
      {"recorder without address", nvr},
      {"address of another form", bad_uri.node},
      {"key too long", long_key.node},
      {"fresh node", treetest::new_node()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    void* s = &s;
    // Every row is refused before a login starts, and the preset s must come back null.
    EXPECT_EQ(SDK_ERR_ARGUMENT, pu_login_by_node(r.node, k_app_connect_param, &s));
    EXPECT_EQ(nullptr, s);
  }
  // Row 6 is the node from treetest::new_node(), which the test releases itself.
  device_r(static_cast<device_t*>(rows[6].node)).release();
  void* s = nullptr;
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_login_by_node(nullptr, k_app_connect_param, &s));
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_login_by_node(bad_uri.node, nullptr, &s));
  EXPECT_EQ(SDK_ERR_ARGUMENT, pu_login_by_node(bad_uri.node, k_app_connect_param, nullptr));
  // No case in this test started a login, not even the null-argument calls.
  EXPECT_EQ(0, l.script->started());
  EXPECT_TRUE(sessions_gone());
}

}  // namespace
