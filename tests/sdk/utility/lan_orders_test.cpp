// LAN orders as they go on the wire, and device replies as they are read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/utility/lan_order.h"
#include "sdk/utility/lan_result_codes.h"
#include "sdk/utility/local_net.h"
#include "tests/sdk/utility/lan_test_support.h"
#include "tests/support/guarded_bytes.h"

namespace {

const std::string k_head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n";
const std::string k_tail = "</Message>\n";

std::string line(const std::string& name, const std::string& text) {
  return "    <" + name + ">" + text + "</" + name + ">\n";
}
std::string empty(const std::string& name) { return "    <" + name + " />\n"; }

// A fixed phone network, so the multicast and reset orders below carry a known IP, MASK and
// GATEWAY.
_LOCAL_NET_INFO phone_net() {
  _LOCAL_NET_INFO n{};
  strcpy(n.ip, "192.168.1.23");
  strcpy(n.mask, "255.255.255.0");
  strcpy(n.gateway, "192.168.1.1");
  return n;
}

struct LanOrders : ::testing::Test {
  // A fixed salt and clock make the time text and key reproducible: the clock reads 2014-03-05
  // 09:30:07, which the orders write as 20140305093007.
  device_search_settings_t s = [] {
    device_search_settings_t v = device_search_settings();
    v.key_salt = "0123456789";
    v.clock = [] { return lantest::local_seconds(2014, 3, 5, 9, 30, 7); };
    return v;
  }();
  lantest::settings_guard guard{s};
  lan_reset_fields_t reset;
  lan_config_fields_t config;
};

TEST_F(LanOrders, SearchOrdersDifferByServerKind) {
  // A broadcast search order holds only the Order element, while a multicast one also carries the
  // phone's own IP, MASK and GATEWAY from phone_net().
  EXPECT_EQ(make_lan_order(LAN_ORDER_SEARCH, LAN_SERVER_BROADCAST, phone_net(), reset, config),
            k_head + line("Order", "DevConfig") + k_tail);
  EXPECT_EQ(make_lan_order(LAN_ORDER_SEARCH, LAN_SERVER_MULTICAST, phone_net(), reset, config),
            k_head + line("Order", "DevConfig") + line("IP", "192.168.1.23") +
                line("MASK", "255.255.255.0") + line("GATEWAY", "192.168.1.1") + k_tail);
}

TEST_F(LanOrders, ResetOrderCarriesBothAddressSetsAndEmptyElementsForNullTexts) {
  _RESET_IP_INL r{"SN0001", "192.168.1.64", "192.168.1.99", "255.255.255.0", nullptr};
  // The record is copied into the reset fields; its null gateway becomes the self-closing
  // SETGATEWAY element below.
  reset.assign(r);
  const std::string want = k_head + line("Order", "DevConfig") + line("IP", "192.168.1.23") +
                           line("MASK", "255.255.255.0") + line("GATEWAY", "192.168.1.1") +
                           line("SN", "SN0001") + line("CONFLICTIP", "192.168.1.64") +
                           line("SETIP", "192.168.1.99") + line("SETMASK", "255.255.255.0") +
                           empty("SETGATEWAY") + k_tail;
  // The reset order is the same for both kinds of server.
  EXPECT_EQ(make_lan_order(LAN_ORDER_RESET_IP, LAN_SERVER_BROADCAST, phone_net(), reset, config),
            want);
  EXPECT_EQ(make_lan_order(LAN_ORDER_RESET_IP, LAN_SERVER_MULTICAST, phone_net(), reset, config),
            want);
}

// The item type picks the elements between WifiMac and Time: 0 gives SN and DevKey, 1 gives Lot, 2
// gives UpdateType, UpdateFile and an empty Md5 for the null text, and an unknown type such as 7
// gives none, yet Time and Key still follow.
TEST_F(LanOrders, ConfigurationOrdersCarryTheirItemThenTimeAndKey) {
  const std::string head = k_head + line("Order", "SetConfig") + line("IP", "192.168.1.64") +
                           line("Mac", "00:11:22:33:44:55") + line("WifiMac", "66:77:88:99:AA:BB");
  const std::string time_key =
      line("Time", "20140305093007") + line("Key", "8E48D1FD70F4C84E0A1B04989E144A8F");
  struct case_t {
    int32_t item;
    std::string items;
  } cases[] = {
      {0, line("SN", "NEWSN") + line("DevKey", "K&lt;1&gt;")},
      {1, line("Lot", "LOT-7")},
      {2, line("UpdateType", "3") + line("UpdateFile", "fw.bin") + empty("Md5")},
      {7, ""},
  };
  for (const case_t& c : cases) {
    _CONFIG_SN_LOT_UPDATE_INFO info{"192.168.1.64",
                                    "00:11:22:33:44:55",
                                    "66:77:88:99:AA:BB",
                                    c.item,
                                    "NEWSN",
                                    "K<1>",
                                    "LOT-7",
                                    3,
                                    "fw.bin",
                                    nullptr};
    config.assign(info);
    EXPECT_EQ(
        make_lan_order(LAN_ORDER_SET_CONFIG, LAN_SERVER_BROADCAST, phone_net(), reset, config),
        head + c.items + time_key + k_tail)
        << "item type " << c.item;
  }
}

TEST_F(LanOrders, TimeTextAndKeyFollowTheClock) {
  mem_text t = make_time_text();
  EXPECT_STREQ(t.get(), "20140305093007");
  EXPECT_EQ(make_key("192.168.1.64", t.get()), "8E48D1FD70F4C84E0A1B04989E144A8F");
  // Within the same second the key repeats; a second later it changes.
  EXPECT_EQ(make_key("192.168.1.64", make_time_text().get()), "8E48D1FD70F4C84E0A1B04989E144A8F");
  // s is the fixture's copy, so a new clock takes effect only once it is passed to
  // set_device_search_settings.
  s.clock = [] { return lantest::local_seconds(2014, 3, 5, 9, 30, 8); };
  set_device_search_settings(s);
  mem_text later = make_time_text();
  EXPECT_STREQ(later.get(), "20140305093008");
  EXPECT_EQ(make_key("192.168.1.64", later.get()), "59E2094587BD233FEFE7D43A8392B522");
  // A missing address counts as empty; the salt decides the key.
  EXPECT_EQ(make_key(nullptr, t.get()), "44B120F45863BB77AC8467A3C385D8F1");
  s.key_salt = "abcdefghij";
  set_device_search_settings(s);
  EXPECT_NE(make_key("192.168.1.64", t.get()), "8E48D1FD70F4C84E0A1B04989E144A8F");
}

// Replies are written without the encoding and newlines that orders carry, so parsing cannot rely
// on that layout.
std::string reply(const std::string& children) {
  return "<?xml version=\"1.0\"?><Message>" + children + "</Message>";
}

// Each case lists the expected result code and every checked field; fields the text does not name
// must stay as zero-initialised.
TEST(LanReplies, ParseReplyTable) {
  const std::string long_name(80, 'n');
  const std::string long_host = "1234567890.1234567890.1234567890.1234567890";
  struct case_t {
    const char* what;
    std::string text;
    int code;
    uint16_t port;
    std::string ip;
    std::string dev_name;
    std::string dev_key;
    uint32_t update;
    uint32_t video_channel;
    int32_t ip_status;
  } cases[] = {
      {"full Url", reply("<Url>x://192.168.1.64:8000/</Url>"), 0, 8000, "192.168.1.64", "", "", 0,
       0, 0},
      {"no trailing slash", reply("<Url>x://192.168.1.64:8000</Url>"), 0, 8000, "192.168.1.64", "",
       "", 0, 0, 0},
      {"no port", reply("<Url>x://192.168.1.64/</Url>"), 0, 0, "192.168.1.64/", "", "", 0, 0, 0},
      {"port digits then junk", reply("<Url>http://h:80ab/</Url>"), 0, 80, "h", "", "", 0, 0, 0},
      {"port wraps like a u16", reply("<Url>x://h:65617/</Url>"), 0, 81, "h", "", "", 0, 0, 0},
      {"long host cut to the field", reply("<Url>x://" + long_host + ":1/</Url>"), 0, 1,
       long_host.substr(0, 31), "", "", 0, 0, 0},
      // The port is read before the host fails; what follows Url stays empty.
      {"slash is the last character",
       reply("<DevName>cam</DevName><Url>abc:1/</Url><Update>3</Update>"), 1, 1, "", "cam", "", 0,
       0, 0},
      {"empty text is 0", reply("<DevName></DevName>"), 0, 0, "", "0", "", 0, 0, 0},
      {"long name cut to 63", reply("<DevName>" + long_name + "</DevName>"), 0, 0, "",
       long_name.substr(0, 63), "", 0, 0, 0},
      {"DevKey replaces KEY", reply("<KEY>ABCDEFGH</KEY><DevKey>XYZ</DevKey>"), 0, 0, "", "", "XYZ",
       0, 0, 0},
      {"KEY alone", reply("<KEY>ABCDEFGH</KEY>"), 0, 0, "", "", "ABCDEFGH", 0, 0, 0},
      {"empty Update is 10", reply("<Update/><VideoChannel/><IPStatus/>"), 0, 0, "", "", "", 10, 0,
       0},
      {"numbers", reply("<Update>2</Update><VideoChannel>16</VideoChannel><IPStatus>-1</IPStatus>"),
       0, 0, "", "", "", 2, 16, -1},
      {"any root name", "<Reply><DevName>r</DevName></Reply>", 0, 0, "", "r", "", 0, 0, 0},
      {"nested elements do not count", reply("<X><DevName>deep</DevName></X>"), 0, 0, "", "", "", 0,
       0, 0},
      {"not XML", "garbage text", 1, 0, "", "", "", 0, 0, 0},
  };
  // Each case starts from a zeroed record, so a field left unset reads as an empty string or 0.
  for (const case_t& c : cases) {
    _DEVICE_SEARCH_RES_INL r{};
    EXPECT_EQ(parse_reply(c.text.c_str(), &r), c.code) << c.what;
    // Packed fields are copied out before they are compared.
    const uint16_t port = r.port;
    // The copies are needed because EXPECT_EQ binds its arguments by reference, and a reference
    // cannot bind to a packed member.
    const uint32_t update = r.update, video_channel = r.video_channel;
    const int32_t ip_status = r.ip_status;
    EXPECT_EQ(port, c.port) << c.what;
    EXPECT_EQ(std::string(r.ip), c.ip) << c.what;
    EXPECT_EQ(std::string(r.dev_name), c.dev_name) << c.what;
    EXPECT_EQ(std::string(r.dev_key), c.dev_key) << c.what;
    EXPECT_EQ(update, c.update) << c.what;
    EXPECT_EQ(video_channel, c.video_channel) << c.what;
    EXPECT_EQ(ip_status, c.ip_status) << c.what;
  }
}

// Each of the eleven text fields gets 300 characters, more than any field holds.
TEST(LanReplies, EveryTextFieldIsFilledAndCutToItsCapacity) {
  const std::string big(300, 'z');
  std::string children;
  for (const char* name : {"DevName", "DevType", "SN", "Mac", "WifiMac", "Lot", "Ver", "MUrl",
                           "Upnp", "ChannelName", "DevKey"})
    children += std::string("<") + name + ">" + big + "</" + name + ">";
  _DEVICE_SEARCH_RES_INL r{};
  ASSERT_EQ(parse_reply(reply(children).c_str(), &r), LAN_REPLY_PARSED);
  struct field_t {
    const char* text;
    size_t capacity;
  } fields[] = {{r.dev_name, 64}, {r.dev_type, 64},      {r.sn, 64},     {r.mac, 20},
                {r.wifi_mac, 20}, {r.lot, 40},           {r.ver, 40},    {r.murl, 40},
                {r.upnp, 40},     {r.channel_name, 260}, {r.dev_key, 64}};
  // A field of capacity N keeps its first N-1 characters and room for the terminator, for example
  // 19 characters of Mac.
  for (const field_t& f : fields) EXPECT_EQ(std::string(f.text), big.substr(0, f.capacity - 1));
  // parse_reply is given only the text, so the sender's address field stays empty.
  EXPECT_EQ(r.from_ip[0], '\0');
}

TEST(LanReplies, ReplyEndingInALeadByteIsNotReadPastItsEnd) {
  // The reply stops inside DevName on a lone UTF-8 lead byte with no continuation byte after it.
  const std::string text = "<?xml ?><Message><DevName>\xe5";
  // The copy includes the terminator, so the lead byte sits directly before the end of the buffer
  // the parser may read.
  qvtest::guarded_bytes reply_text(std::string_view(text.c_str(), text.size() + 1));
  _DEVICE_SEARCH_RES_INL r{};
  EXPECT_EQ(parse_reply(reply_text.data(), &r), LAN_REPLY_FAILED);
  EXPECT_STREQ(r.dev_name, "");
}

TEST(LanReplies, DatagramsAreReadWithinTheTextBuffer) {
  // A datagram as large as the receive buffer is not read past the text
  // buffer, and is no device.
  std::string body = reply("<DevName>big</DevName>");
  // The padding makes the datagram exactly 8192 bytes, the size of the receive buffer.
  std::string datagram = body + std::string(8192 - body.size(), 'x');
  _DEVICE_SEARCH_RES_INL r{};
  EXPECT_EQ(read_reply(datagram.data(), datagram.size(), &r), LAN_REPLY_FAILED);
  EXPECT_STREQ(r.dev_name, "");
  // Only the last space goes: here the one inside the name.
  _DEVICE_SEARCH_RES_INL spaced{};
  // The name holds two spaces; the expected a bc shows that only the later one is dropped.
  std::string text = "<Message> <DevName>a b c</DevName></Message>";
  read_reply(text.data(), text.size(), &spaced);
  EXPECT_STREQ(spaced.dev_name, "a bc");
}

TEST(LanNet, DirectedBroadcastAddresses) {
  struct case_t {
    const char* address;
    const char* mask;
    const char* want;
  } cases[] = {
      {"192.168.1.23", "255.255.255.0", "192.168.1.255"},
      {"192.168.8.77", "255.255.252.0", "192.168.11.255"},
      {"10.0.0.5", "255.0.0.0", "10.255.255.255"},
      {"172.16.4.4", "255.255.255.255", "172.16.4.4"},
      {"192.168.1.23", "not a mask", ""},
      {"", "255.255.255.0", ""},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(directed_broadcast(c.address, c.mask), c.want) << c.address << "/" << c.mask;
}

// Routes are read as lines of the kernel's IPv4 route table in text form, with the first line
// taken as the column header.
TEST(LanNet, DefaultRouteFromTheRouteTable) {
  const std::string head =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  // Gateways in the table's byte order: 10.0.0.1 and 192.168.1.1 and
  // 172.16.0.1.
  const std::string via10 = "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string via192 = "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  // The destination is not 00000000, so this line is not a default route and must be passed over.
  const std::string net_route = "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n";
  // The flags 0002 lack the up bit 0001, so this default route does not count.
  const std::string down = "eth1\t00000000\t010010AC\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  default_route_t r;
  ASSERT_TRUE(parse_default_route(head + net_route + via10, &r));
  EXPECT_EQ(r.gateway, "10.0.0.1");
  EXPECT_EQ(r.interface_name, "eth0");
  // With two default routes up, the later line is the one reported, here wlan0.
  ASSERT_TRUE(parse_default_route(head + via10 + via192 + net_route, &r));
  EXPECT_EQ(r.gateway, "192.168.1.1");
  EXPECT_EQ(r.interface_name, "wlan0");
  default_route_t none;
  EXPECT_FALSE(parse_default_route(head + net_route + down, &none));
  EXPECT_FALSE(parse_default_route(head + "broken line\n", &none));
  // An empty text, a header with a broken line, or a table with no default route that is up all
  // return false.
  EXPECT_FALSE(parse_default_route("", &none));
}

}  // namespace
