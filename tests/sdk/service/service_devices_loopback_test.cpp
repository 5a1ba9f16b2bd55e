// Device list and tree filling against the simulated platform: the full
// refresh, group and device placement, the online rule, channels from the
// Channel text, reconciliation, failures that leave the tree alone, and one
// device's record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/service/service_result_codes.h"
#include "tests/sdk/service/websvc_test_support.h"

namespace {

using qvsim::soap_ok;
using servicetest::flag_t;
using servicetest::SessionTest;

std::string str(const char* t) { return t ? t : "(null)"; }

const node_info* record(device_t* node) {
  void* out = nullptr;
  int size = 0;
  device_r(node).get_device_config(DEVICE_COMMAND_NODE, &out, &size);
  return static_cast<const node_info*>(out);
}
const device_detail_record* detail(device_t* node) {
  return static_cast<const device_detail_record*>(record(node)->detail);
}
const channel_detail_record* channel(device_t* node) {
  return static_cast<const channel_detail_record*>(record(node)->detail);
}
std::string group_name(device_t* node) {
  return str(static_cast<const group_detail_record*>(record(node)->detail)->Name);
}

std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

class DevicesTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    tree = ws.get_tree();
  }
  void TearDown() override {
    tree.release();
    SessionTest::TearDown();
  }

  flag_t refresh() {
    return flag_call([&](callback_m* cb) { ws.get_group_list(cb); });
  }
  flag_t device_list() {
    return flag_call([&](callback_m* cb) { ws.get_device_list(cb); });
  }
  void script_devices(const std::string& devices) {
    platform.script("GetDeviceList", soap_ok("GetDeviceList", devices));
  }
  void script_groups(const std::string& groups) {
    platform.script("GetGroupList", soap_ok("GetGroupList", groups));
  }
  // A snapshot of the tree: "id:type[name](children)" depth-first.
  std::string shape(device_t* node = nullptr) {
    tree.lock();
    if (!node) node = tree.get_root();
    std::string out = std::to_string(record(node)->id) + ":" +
                      std::to_string(record(node)->node_type) +
                      (device_r(node).is_online() ? "+" : "");
    if (!node->children().empty()) {
      out += "(";
      for (device_t* c : node->children()) out += shape(c) + " ";
      out.back() = ')';
    }
    tree.unlock();
    return out;
  }

  device_manager_r tree;
};

std::string device_info(int id, const std::string& more) {
  return element("DeviceInfo", element("ID", std::to_string(id)) + more);
}

TEST_F(DevicesTest, FullRefreshSendsTimeGroupsDevicesAndCompletesOnceAtTheEnd) {
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  servicetest::results_t<int, bool> r;
  std::string seen_in_completion;
  ws.get_group_list(r.make([&](int, bool) { seen_in_completion = shape(); }).get());
  ASSERT_TRUE(r.wait(1));
  // Nothing else is queued that could complete it a second time.
  servicetest::drain(strand);
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r.last(), flag_t(0, true));
  EXPECT_EQ(operations(), (std::vector<std::string>{"AuthenticateV2", "GetUserInfo", "GetTime",
                                                    "GetGroupList", "GetDeviceList"}));
  // The completion already sees the whole tree: groups 7, 8 (with 9 below
  // it), the ungrouped 105 at the top; 103 and 104 with channels.
  EXPECT_EQ(seen_in_completion,
            "0:3(7:3(101:1+ 102:1) 8:3(103:2+(103:4+ 103:4+ 103:4+) 9:3(104:2(0:0 104:4 104:4))) "
            "105:1+)");
  EXPECT_EQ(shape(), seen_in_completion);

  tree.lock();
  EXPECT_EQ(group_name(tree.find_group_by_id(9)), "Back room");
  device_t* door = tree.find_device_by_sn("QV0000000101");
  ASSERT_NE(door, nullptr);
  const device_detail_record* d = detail(door);
  EXPECT_EQ(str(d->GuId), "5f0c1e3a-0101");
  EXPECT_EQ(str(d->Name), "Front door");
  EXPECT_EQ(str(d->URI), "192.168.1.101:8000");
  EXPECT_EQ(str(d->EthernetURI), "10.0.0.101:8000");
  EXPECT_EQ(str(d->LoginKey), "key-101");
  EXPECT_EQ(str(d->Channel), "0:Door");
  EXPECT_EQ(str(d->PowerValue), "464");
  EXPECT_EQ(str(d->Software), "2.1.0");
  EXPECT_EQ(str(d->Description), "Camera at the door");
  EXPECT_EQ(str(d->Screenshot), "(null)");
  EXPECT_EQ(int32_t{d->MediaType}, 1);
  EXPECT_EQ(int32_t{d->Share}, 0);
  // From the account record, for every device.
  EXPECT_EQ(int32_t{d->UseTransferService}, 3);
  // Absent integers read 0.
  const device_detail_record* porch = detail(tree.find_device_by_id(105));
  EXPECT_EQ(int32_t{porch->OpenPrivacy}, 0);
  EXPECT_EQ(int32_t{porch->Upgrade}, 0);
  device_t* till = device_r(tree.find_device_by_id(103)).get_child_at(1);
  EXPECT_EQ(str(channel(till)->Name), "Till");
  EXPECT_EQ(int32_t{record(till)->id}, 103);
  tree.unlock();
}

TEST_F(DevicesTest, AnEmptyAccountEmptiesTheTree) {
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  ASSERT_EQ(refresh(), flag_t(0, true));
  script_groups("");
  script_devices("");
  EXPECT_EQ(refresh(), flag_t(0, true));
  EXPECT_EQ(shape(), "0:3");
}

TEST_F(DevicesTest, OnlineWithinNineHundredSecondsOfTheServerTime) {
  struct row {
    const char* last_update;  // null: no LastUpdate element
    bool before;              // the state the node had
    bool online;
  } rows[] = {
      {"2024-05-06 06:53:10", false, true},  // 899 s before
      {"2024-05-06 06:53:09", true, false},  // 900 s before
      {"2024-05-06 07:30:00", false, true},  // ahead of the server
      {"2024-05-01 00:00:00", true, false},  // days before
      {nullptr, true, true},                 // kept
      {nullptr, false, false},               // kept
  };
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  service.set_server_time("2024-05-06 07:08:09.500");
  ASSERT_EQ(flag_call([&](callback_m* cb) { ws.get_server_time(cb); }), flag_t(0, true));
  for (const row& r : rows) {
    SCOPED_TRACE(str(r.last_update));
    script_devices(device_info(50, r.last_update ? element("LastUpdate", r.last_update) : "") +
                   device_info(51, element("LastUpdate", r.last_update ? r.last_update : "x") +
                                       element("Channel", "0:A,1:B")));
    tree.lock();
    device_t* n = tree.find_device_by_id(50);
    if (n) device_r(n).set_online(r.before);
    if (device_t* m = tree.find_device_by_id(51)) device_r(m).set_online(r.before);
    tree.unlock();
    ASSERT_EQ(device_list(), flag_t(0, true));
    tree.lock();
    EXPECT_EQ(device_r(tree.find_device_by_id(50)).is_online(), r.online);
    // Channels take their device's state.
    device_r multi(tree.find_device_by_id(51));
    if (r.last_update) {
      EXPECT_EQ(multi.is_online(), r.online);
      EXPECT_EQ(device_r(multi.get_child_at(1)).is_online(), r.online);
    }
    tree.unlock();
  }
}

TEST_F(DevicesTest, WithoutAServerTimeNoOnlineStateIsComputed) {
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  script_devices(device_info(50, element("LastUpdate", "2024-05-06 07:08:09")));
  ASSERT_EQ(device_list(), flag_t(0, true));
  tree.lock();
  EXPECT_FALSE(device_r(tree.find_device_by_id(50)).is_online());
  tree.unlock();
  EXPECT_EQ(operations().back(), "GetDeviceList");
  EXPECT_EQ(ws.server_time(), nullptr);
}

TEST_F(DevicesTest, ChannelTextTable) {
  struct row {
    const char* channel;
    int type;
    // Every child in list order: "number:name", "-" for a placeholder.
    std::vector<std::string> children;
  } rows[] = {
      {"0:Front,1:Rear", 2, {"0:Front", "1:Rear"}},
      // A comment inside the text cuts nothing: still a recorder.
      {"0:Fr<!-- c -->ont,1:Re<!-- c -->ar", 2, {"0:Front", "1:Rear"}},
      {"1:Front,2:Rear", 2, {"-", "1:Front", "2:Rear"}},
      // One channel or a leading comma: a single device, children kept.
      {"1:Front", 1, {"-", "1:Front", "2:Rear"}},
      {",x", 1, {"-", "1:Front", "2:Rear"}},
      {"0:A,,1:B,", 2, {"0:A", "1:B"}},
      {"0:A,3", 2, {"0:A", "-", "-", "3:"}},
      {"x:a:b,1:B", 2, {"0:ab", "1:B"}},
      // The number is read from four characters: channel 1234 lies beyond
      // what a device can have.
      {"12345:Long,1:B", 2, {"-", "1:B"}},
  };
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  for (const row& r : rows) {
    SCOPED_TRACE(r.channel);
    script_devices(device_info(60, element("SN", "QV60") + element("Channel", r.channel)));
    ASSERT_EQ(device_list(), flag_t(0, true));
    tree.lock();
    device_t* dev = tree.find_device_by_id(60);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(record(dev)->node_type, r.type);
    std::vector<std::string> children;
    for (device_t* c : dev->children()) {
      const node_info* i = record(c);
      if (i->node_type == NODE_TYPE_NONE) {
        children.push_back("-");
        continue;
      }
      EXPECT_EQ(i->node_type, NODE_TYPE_CHANNEL);
      EXPECT_EQ(i->id, 60);
      children.push_back(std::to_string(channel(c)->Number) + ":" + str(channel(c)->Name));
    }
    tree.unlock();
    EXPECT_EQ(children, r.children);
  }
}

TEST_F(DevicesTest, AParentGroupThatArrivesAfterItsChildIsPlacedByTheNextRefresh) {
  ASSERT_EQ(sign_in("bob", "bob-Pa55"), flag_t(0, true));
  std::string groups = element("GroupInfo", element("ID", "20") + element("Name", "Child") +
                                                element("ParentID", "21") +
                                                element("Devices", element("int", "70"))) +
                       element("GroupInfo", element("ID", "21") + element("Name", "Parent") +
                                                element("ParentID", "0") + "<Devices/>");
  std::string devices = device_info(70, "");
  script_groups(groups);
  script_devices(devices);
  ASSERT_EQ(refresh(), flag_t(0, true));
  // The child's group is unknown yet: its device waits at the top.
  EXPECT_EQ(shape(), "0:3(70:1 21:3)");
  script_groups(groups);
  script_devices(devices);
  ASSERT_EQ(refresh(), flag_t(0, true));
  EXPECT_EQ(shape(), "0:3(21:3(20:3(70:1)))");
  tree.lock();
  EXPECT_EQ(group_name(tree.find_group_by_id(20)), "Child");
  tree.unlock();
}

TEST_F(DevicesTest, PlacementAndReconciliation) {
  ASSERT_EQ(sign_in("bob", "bob-Pa55"), flag_t(0, true));
  // Group 0 places nothing of its own, but its devices go under the root;
  // 72 is listed under 7 but the device list lacks it; 73 is in no group;
  // elements without an id or with id 0 or below never reach the tree.
  script_groups(
      element("GroupInfo", element("ID", "7") + element("Name", "Home") +
                               element("Devices", element("int", "71") + element("int", "72") +
                                                      element("int", "-4") + element("int", ""))) +
      element("GroupInfo", element("ID", "0") + element("Name", "Root?") +
                               element("Devices", element("int", "74"))));
  script_devices(device_info(71, "") + device_info(73, "") + device_info(74, "") +
                 element("DeviceInfo", element("Name", "no id")) + device_info(0, "") +
                 device_info(-3, ""));
  ASSERT_EQ(refresh(), flag_t(0, true));
  EXPECT_EQ(shape(), "0:3(7:3(71:1) 74:1 73:1)");
  tree.lock();
  EXPECT_EQ(record(tree.get_root())->node_type, NODE_TYPE_GROUP);
  EXPECT_EQ(group_name(tree.get_root()), "(null)");
  tree.unlock();
  // A group no longer listed goes; its listed device moves to the new one.
  script_groups(element("GroupInfo", element("ID", "8") + element("Name", "Shop") +
                                         element("Devices", element("int", "71"))));
  script_devices(device_info(71, "") + device_info(73, ""));
  ASSERT_EQ(refresh(), flag_t(0, true));
  EXPECT_EQ(shape(), "0:3(73:1 8:3(71:1))");
}

TEST_F(DevicesTest, CommentsNamedLikeElementsAreNoElements) {
  ASSERT_EQ(sign_in("bob", "bob-Pa55"), flag_t(0, true));
  script_groups(
      "<!--GroupInfo-->" +
      element("GroupInfo",
              element("ID", "7") + "<!--Name-->" + element("Name", "Home") +
                  element("Devices", "<!--int-->" + element("int", "71") + "<!--int-->" +
                                         element("int", "7<!-- c -->2"))) +
      "<!--GroupInfo-->" +
      element("GroupInfo", element("ID", "8") + element("Devices", element("int", "73"))));
  script_devices("<!--DeviceInfo-->" + device_info(71, "") + "<!--DeviceInfo-->" +
                 device_info(72, "") + device_info(73, ""));
  ASSERT_EQ(refresh(), flag_t(0, true));
  EXPECT_EQ(shape(), "0:3(7:3(71:1 72:1) 8:3(73:1))");
  tree.lock();
  EXPECT_EQ(group_name(tree.find_group_by_id(7)), "Home");
  tree.unlock();
}

TEST_F(DevicesTest, FailedOrForeignRepliesLeaveTheTreeAlone) {
  struct row {
    const char* what;
    const char* operation;
    qvsim::platform_reply_t reply;
    flag_t expected;
    std::vector<std::string> sent;  // after the refresh starts
  } rows[] = {
      {"group list fault",
       "GetGroupList",
       qvsim::soap_fault("down"),
       flag_t(static_cast<int>(SVC_ERR_HTTP), false),
       {"GetTime", "GetGroupList"}},
      {"group list portal page",
       "GetGroupList",
       qvsim::http_reply(200, "OK", "<html><body>Sign in to the Wi-Fi</body></html>"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false),
       {"GetTime", "GetGroupList"}},
      {"group list without response",
       "GetGroupList",
       qvsim::http_reply(200, "OK", "<soap:Envelope><soap:Body/></soap:Envelope>"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false),
       {"GetTime", "GetGroupList"}},
      {"device list not parsable",
       "GetDeviceList",
       qvsim::http_reply(200, "OK", "<soap:Envelope><soap:Body><GetDeviceListResp"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false),
       {"GetTime", "GetGroupList", "GetDeviceList"}},
      {"device list with a record that does not parse",
       "GetDeviceList",
       qvsim::soap_ok("GetDeviceList", device_info(101, element("Name", "Gone")) +
                                           "<DeviceInfo><ID>102</ID><Name>x</Nam></DeviceInfo>"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false),
       {"GetTime", "GetGroupList", "GetDeviceList"}},
      {"device list with a record left open",
       "GetDeviceList",
       qvsim::http_reply(200, "OK",
                         qvsim::soap_response_envelope("GetDeviceList", device_info(101, "")) +
                             "<DeviceInfo><ID>106</ID>"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false),
       {"GetTime", "GetGroupList", "GetDeviceList"}},
      {"device list fault",
       "GetDeviceList",
       qvsim::soap_fault("down"),
       flag_t(static_cast<int>(SVC_ERR_HTTP), false),
       {"GetTime", "GetGroupList", "GetDeviceList"}},
  };
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  ASSERT_EQ(refresh(), flag_t(0, true));
  const std::string before = shape();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    size_t sent_before = platform.requests().size();
    platform.script(r.operation, r.reply);
    EXPECT_EQ(refresh(), r.expected);
    servicetest::drain(strand);
    std::vector<std::string> ops = operations();
    EXPECT_EQ(std::vector<std::string>(ops.begin() + sent_before, ops.end()), r.sent);
    EXPECT_EQ(shape(), before);
  }
}

// The device list is read record by record; what counts as a record is
// what a walk over the whole document finds: the result's own DeviceInfo
// children, whatever markup stands around and inside them.
TEST_F(DevicesTest, DeviceRecordsAreTheResultsOwnChildrenWhateverMarkupSurroundsThem) {
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  platform.script("GetGroupList", soap_ok("GetGroupList", ""));
  const std::string result = "<!-- <DeviceInfo><ID>150</ID></DeviceInfo> -->" +
                             device_info(151, element("Name", "<![CDATA[a<b></DeviceInfo>]]>")) +
                             "<Other><DeviceInfo><ID>152</ID></DeviceInfo></Other>" +
                             "<DeviceInfo note=\"a>b\" other='</DeviceInfo>'>" +
                             element("ID", "153") + element("Name", "&#x4E2D;&#x95E8;") +
                             "</DeviceInfo>" + "<DeviceInfo/>" +
                             "<![CDATA[<DeviceInfo><ID>154</ID></DeviceInfo>]]>" + "<?note x?>" +
                             device_info(156, "") + "\n";
  std::string reply = qvsim::soap_response_envelope("GetDeviceList", result);
  // A second result in the response, and a second response, are not read.
  reply.insert(reply.find("</GetDeviceListResponse>"),
               element("GetDeviceListResult", device_info(157, "")));
  reply.insert(
      reply.find("</soap:Body>"),
      element("GetDeviceListResponse", element("GetDeviceListResult", device_info(158, ""))));
  platform.script("GetDeviceList", qvsim::http_reply(200, "OK", reply));
  ASSERT_EQ(refresh(), flag_t(0, true));
  EXPECT_EQ(shape(), "0:3(151:1 153:1 156:1)");
  tree.lock();
  EXPECT_EQ(str(detail(tree.find_device_by_id(151))->Name), "a<b></DeviceInfo>");
  // The record is read in the reply's declared encoding.
  EXPECT_EQ(str(detail(tree.find_device_by_id(153))->Name), "\xE4\xB8\xAD\xE9\x97\xA8");
  tree.unlock();
}

// Replies whose markup a reader that lexes otherwise than TinyXML would
// cut into other records: the refresh reads exactly the devices a parse of
// the whole reply holds, in the encoding that parse uses.
TEST_F(DevicesTest, OddMarkupReadsAsTheWholeReplyParsesIt) {
  const std::string three = device_info(161, "") + device_info(162, "") + device_info(163, "");
  const std::string list = qvsim::soap_response_envelope("GetDeviceList", three);
  auto replace = [](std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
  };
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  // A name given by references: a UTF-8 reader gives U+6444 U+00E9.
  const std::string named = qvsim::soap_response_envelope(
      "GetDeviceList", device_info(161, element("Name", "&#x6444;&#xE9;")) +
                           device_info(162, "") + device_info(163, ""));
  const std::string utf8_name = "\xE6\x91\x84\xC3\xA9";
  // The account's groups, and the three devices at the top.
  const char* const k_read = "0:3(7:3 8:3(9:3) 161:1 162:1 163:1)";
  struct row {
    const char* what;
    std::string body;
    const char* shape;
    std::string name_161;  // empty: not looked at
  } rows[] = {
      {"a processing instruction holding '>' and a record between records",
       qvsim::soap_response_envelope(
           "GetDeviceList",
           device_info(161, "") +
               "<?xml-stylesheet version=\"a>b<DeviceInfo><ID>160</ID></DeviceInfo>\"?>" +
               device_info(162, "") + device_info(163, "")),
       k_read,
       ""},
      {"stray end tags before and after the root",
       "</x>" + replace(list, "</soap:Envelope>", "</soap:Envelope></y>"),
       k_read, ""},
      {"unknown markup between records",
       qvsim::soap_response_envelope("GetDeviceList", device_info(161, "") + "< x>" +
                                                          device_info(162, "") + "<2>" +
                                                          device_info(163, "")),
       k_read, ""},
      {"names ended by a form feed and a vertical tab",
       qvsim::soap_response_envelope(
           "GetDeviceList", device_info(161, "") + "<DeviceInfo\f><ID>162</ID></DeviceInfo\v>" +
                                device_info(163, "")),
       k_read, ""},
      {"the body's name ended by a vertical tab", replace(list, "<soap:Body>", "<soap:Body\v>"),
       k_read, ""},
      {"a lead byte before a comment in a name",
       qvsim::soap_response_envelope(
           "GetDeviceList",
           "<DeviceInfo><ID>161</ID><Name>a\xE4<!--</Name></DeviceInfo>"
           "<DeviceInfo><ID>162</ID><Name>--></Name></DeviceInfo>" +
               device_info(163, "")),
       k_read, "a\xE4<!--"},
      {"a byte-order mark before the declaration", "\xEF\xBB\xBF" + named,
       k_read, utf8_name},
      {"a byte-order mark and no declaration", "\xEF\xBB\xBF" + replace(named, declaration, ""),
       k_read, utf8_name},
      {"a declaration longer than a platform sends",
       replace(named, "version=\"1.0\"", "version=\"1.0\"" + std::string(200, ' ')),
       k_read, utf8_name},
      {"a declaration in upper case",
       replace(named, "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
               "<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\"?>"),
       k_read, utf8_name},
      {"a declaration after a comment", "<!-- platform -->" + named, k_read,
       utf8_name},
      {"a declaration naming another encoding",
       replace(named, "encoding=\"utf-8\"", "encoding=\"ISO-8859-1\""),
       k_read, "D\xE9"},
  };
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Another tree first, so that every device read shows.
    script_devices(device_info(170, ""));
    ASSERT_EQ(refresh(), flag_t(0, true));
    platform.script("GetDeviceList", qvsim::http_reply(200, "OK", r.body));
    EXPECT_EQ(refresh(), flag_t(0, true));
    EXPECT_EQ(shape(), r.shape);
    if (!r.name_161.empty()) {
      tree.lock();
      device_t* d = tree.find_device_by_id(161);
      EXPECT_EQ(d ? str(detail(d)->Name) : "(none)", r.name_161);
      tree.unlock();
    }
  }
}

// A device list whose nesting only a reader lexing like TinyXML sees, deep
// enough to exhaust a stack: refused before any parse of it, the tree left
// alone.
TEST_F(DevicesTest, NestingHiddenInADeviceListIsRefused) {
  const struct {
    const char* what;
    std::string piece;
  } rows[] = {
      {"a lead byte before an end tag", "<x>\xE4</x>"},
      {"a declaration inside a text", "<a><?xml version=\"x>\"</a>"},
      {"unknown markup around the nesting", ""},
      {"a reference holding an end tag", "<a>&#x</a>x;"},
  };
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  ASSERT_EQ(refresh(), flag_t(0, true));
  const std::string before = shape();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string pieces;
    if (r.piece.empty()) {
      pieces = "<r><1 '>";
      for (int i = 0; i < 40000; ++i) pieces += "<a>";
      for (int i = 0; i < 40000; ++i) pieces += "</a>";
      pieces += "'></r>";
    } else {
      for (int i = 0; i < 40000; ++i) pieces += r.piece;
    }
    script_devices(device_info(161, "") + pieces);
    EXPECT_EQ(refresh(), flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false));
    EXPECT_EQ(shape(), before);
  }
}

TEST_F(DevicesTest, OneDevicesRecordByItsId) {
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  ASSERT_EQ(refresh(), flag_t(0, true));
  tree.lock();
  device_r multi(tree.find_device_by_id(103));
  tree.unlock();
  platform.script(
      "GetDeviceInfoByIDNew",
      soap_ok("GetDeviceInfoByIDNew", element("ID", "guid-103") + element("SN", "QV0000000103") +
                                          element("Name", "Renamed") + element("MediaType", "") +
                                          element("Channel", "0:A,1:B")));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_device_info("103", &multi, cb); }),
            flag_t(0, true));
  EXPECT_NE(platform.requests().back().body.find("<did>103</did>"), std::string::npos);
  tree.lock();
  const node_info* i = record(multi.get());
  EXPECT_EQ(i->id, 103);
  EXPECT_EQ(i->node_type, NODE_TYPE_DEVICE);
  EXPECT_EQ(str(detail(multi.get())->GuId), "guid-103");
  EXPECT_EQ(str(detail(multi.get())->Name), "Renamed");
  EXPECT_EQ(int32_t{detail(multi.get())->MediaType}, -1);
  EXPECT_EQ(int32_t{detail(multi.get())->UseTransferService}, 0);
  EXPECT_EQ(multi.get()->children().size(), 3u) << "children untouched";
  EXPECT_TRUE(multi.is_online()) << "online state untouched";
  tree.unlock();

  // From the fixture, a null node, a failure and a foreign page.
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_device_info("101", &multi, cb); }),
            flag_t(0, true));
  EXPECT_EQ(str(detail(multi.get())->SN), "QV0000000101");
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_device_info("101", nullptr, cb); }),
            flag_t(0, false));
  platform.script("GetDeviceInfoByIDNew", qvsim::soap_fault("down"));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_device_info("101", &multi, cb); }),
            flag_t(static_cast<int>(SVC_ERR_HTTP), false));
  platform.script("GetDeviceInfoByIDNew", qvsim::html_page(200, "OK"));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_device_info("101", &multi, cb); }),
            flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false));
  EXPECT_EQ(str(detail(multi.get())->SN), "QV0000000101");
}

// A handed-out state stays as its holders see it: the next change goes to
// a copy, and a record for a node of the state goes to the copy's device.
TEST_F(DevicesTest, ChangesAfterAStateIsHandedOutGoToACopy) {
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  ASSERT_EQ(refresh(), flag_t(0, true));
  device_manager_r state = ws.share_tree();
  device_manager_r again = ws.share_tree();
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(state.h, again.h);
  state.lock();
  device_r door(state.find_device_by_id(101));
  state.unlock();
  ASSERT_FALSE(door.empty());
  platform.script("GetDeviceInfoByIDNew",
                  soap_ok("GetDeviceInfoByIDNew", element("Name", "Renamed")));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_device_info("101", &door, cb); }),
            flag_t(0, true));
  device_manager_r working = ws.get_tree();
  EXPECT_NE(working.h, state.h);
  state.lock();
  EXPECT_EQ(str(detail(door.get())->Name), "Front door");
  state.unlock();
  working.lock();
  EXPECT_EQ(str(detail(working.find_device_by_id(101))->Name), "Renamed");
  working.unlock();
  // The working tree is shared again only when handed out again.
  device_manager_r next = ws.share_tree();
  EXPECT_EQ(next.h, working.h);
  for (device_manager_r* m : {&state, &again, &working, &next}) m->release();
}

// The device list queued ahead of the request removes the node; the
// request holds a reference of its own, so the reply still writes a live
// node (AddressSanitizer reports a write into a freed one), which goes
// when the request is done with it.
TEST_F(DevicesTest, OneDevicesRecordForANodeAListReplyRemovesFirst) {
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  ASSERT_EQ(refresh(), flag_t(0, true));
  script_devices(device_info(101, element("Name", "Front door")));
  platform.script(
      "GetDeviceInfoByIDNew",
      soap_ok("GetDeviceInfoByIDNew", element("SN", "QV0000000103") + element("Name", "Renamed")));
  servicetest::results_t<int, bool> list, info;
  {
    // The tree stays locked until both requests are made: the list reply
    // waits for it, so the node is alive when the request is made and the
    // request's own reference is the only one left when the reply comes.
    tree.lock();
    device_r node(tree.find_device_by_id(103));
    if (!node.empty()) {
      ws.get_device_list(list.make().get());
      ws.get_device_info("103", &node, info.make().get());
    }
    tree.unlock();
    ASSERT_FALSE(node.empty());
  }
  ASSERT_TRUE(list.wait(1));
  ASSERT_TRUE(info.wait(1));
  EXPECT_EQ(list.last(), flag_t(0, true));
  EXPECT_EQ(info.last(), flag_t(0, true));
  tree.lock();
  EXPECT_EQ(tree.find_device_by_id(103), nullptr);
  tree.unlock();
  EXPECT_EQ(operations().back(), "GetDeviceInfoByIDNew");
}

}  // namespace
