// Relay services and relay assignments written into the device tree, and
// the value-added service operations, against the simulated platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_relay.h"
#include "tests/sdk/service/websvc_test_support.h"

namespace {

using qvsim::soap_ok;
using servicetest::flag_t;
using servicetest::SessionTest;

// Turns a null C string into "(null)", so an absent field compares as an ordinary string in
// EXPECT_EQ and prints readably when a check fails.
std::string str(const char* t) { return t ? t : "(null)"; }

// Builds one element with its text inserted unescaped; callers nest the results to compose reply
// bodies, e.g. element("ID", "101") gives "<ID>101</ID>".
std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

// One DeviceTransferConfig record for a scripted GetDeviceTransferConfig reply, with its children
// in the order DeviceID, ServiceID, UseTransferService.
std::string assignment(int device, const char* service, int use) {
  return element("DeviceTransferConfig", element("DeviceID", std::to_string(device)) +
                                             element("ServiceID", service) +
                                             element("UseTransferService", std::to_string(use)));
}

// What a device node holds of its relay assignment.
struct relay_view_t {
  // The detail record's UseTransferService flag; the address and port fields below come from the
  // node's relay record instead.
  int use = 0;
  std::string nat1, nat2, relay;
  int port1 = 0, port2 = 0, relay_port = 0;
  // The defaulted comparison lets a test check a whole view in one EXPECT_EQ; the operator<< below
  // prints both sides when that check fails.
  bool operator==(const relay_view_t&) const = default;
};
std::ostream& operator<<(std::ostream& o, const relay_view_t& v) {
  return o << "use " << v.use << " " << v.nat1 << ":" << v.port1 << " " << v.nat2 << ":" << v.port2
           << " " << v.relay << ":" << v.relay_port;
}

class RelayTest : public SessionTest {
 protected:
  // Each test starts signed in as alice with the group list loaded, so devices 101, 102, 103 and
  // 105 are nodes in the tree before any relay data is written to them.
  void SetUp() override {
    SessionTest::SetUp();
    tree = ws.get_tree();
    ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
    ASSERT_EQ(flag_call([&](callback_m* cb) { ws.get_group_list(cb); }), flag_t(0, true));
  }
  // The fixture's tree reference is released before the base class ends the session.
  void TearDown() override {
    tree.release();
    SessionTest::TearDown();
  }

  // Besides GetTransferServiceInfoEx, this call also sends GetDeviceTransferConfig for all devices
  // before it completes, as the first test checks.
  flag_t transfer_info() {
    return flag_call([&](callback_m* cb) { ws.get_transfer_service_info_ex(cb); });
  }

  // Reads the node's relay config under the tree lock and copies every field into the view before
  // unlocking, so the result does not depend on the node after the lock is released. The id must
  // name a device in the tree: the node, its detail and its relay pointers are dereferenced
  // without checks.
  relay_view_t relay_of(int id) {
    tree.lock();
    void* out = nullptr;
    int size = 0;
    device_r(tree.find_device_by_id(id)).get_device_config(DEVICE_COMMAND_NODE_RELAY, &out, &size);
    const auto* info = static_cast<const node_info*>(out);
    const auto* d = static_cast<const device_detail_record*>(info->detail);
    const device_relay_record* r = info->relay;
    relay_view_t v{d->UseTransferService, str(r->NATServerIP1), str(r->NATServerIP2),
                   str(r->RelayServerIP), r->NATServerPort1,    r->NATServerPort2,
                   r->RelayServerPort};
    tree.unlock();
    return v;
  }

  // Taken in SetUp and released in TearDown; relay_of and the tests lock it around every read.
  device_manager_r tree;
};

// What a node holds after being assigned TS-A (east) or TS-B (west) by the default replies: use
// flag, the two NAT addresses and ports, and the relay address and port.
const relay_view_t k_east{1, "127.0.0.11", "127.0.0.12", "127.0.0.13", 7001, 7002, 7003};
const relay_view_t k_west{2, "127.0.0.21", "127.0.0.22", "127.0.0.23", 8001, 8002, 8003};

TEST_F(RelayTest, ServicesAndAssignmentsReachTheDeviceNodes) {
  // Counting from the current size leaves out the requests SetUp sent.
  size_t before = platform.requests().size();
  EXPECT_EQ(transfer_info(), flag_t(0, true));
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), before + 2);
  EXPECT_EQ(reqs[before].operation, "GetTransferServiceInfoEx");
  EXPECT_EQ(reqs[before + 1].operation, "GetDeviceTransferConfig");
  // A device id of -1 asks for the assignments of every device at once.
  EXPECT_NE(reqs[before + 1].body.find("<deviceID>-1</deviceID>"), std::string::npos);

  // The service without an id is dropped; the others stay in reply order.
  const std::vector<transfer_service_info*>& list = *ws.transfer_info_list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(str(list[0]->TransferServiceID), "TS-A");
  EXPECT_EQ(str(list[0]->ServiceName), "Relay East");
  EXPECT_EQ(str(list[0]->ServiceTimeEnd), "2025-01-01");
  EXPECT_EQ(str(list[0]->ServerSN), "RS-A");
  EXPECT_EQ(int32_t{list[0]->RelayServerPort}, 7003);
  EXPECT_EQ(str(list[1]->TransferServiceID), "TS-B");
  // An element missing from the reply leaves the field null, which str prints as "(null)".
  EXPECT_EQ(str(list[1]->ServiceTimeStart), "(null)");

  // The first assignment names device 999, which the account no longer
  // has: the others are applied all the same.
  EXPECT_EQ(relay_of(101), k_east);
  EXPECT_EQ(relay_of(103), k_west);
  // An unknown service: the flag is set, the relay record left alone.
  EXPECT_EQ(relay_of(105), (relay_view_t{1, "(null)", "(null)", "(null)", 0, 0, 0}));
  // Not assigned: the account's flag from the device list.
  EXPECT_EQ(relay_of(102).use, 3);
}

TEST_F(RelayTest, EachAssignmentReplyReplacesTheLastOne) {
  ASSERT_EQ(transfer_info(), flag_t(0, true));
  // A new device list gives every device the account's flag again; an
  // assignment reply without 101 must not bring its old assignment back.
  ASSERT_EQ(flag_call([&](callback_m* cb) { ws.get_device_list(cb); }), flag_t(0, true));
  // This reply assigns only device 103, moving it to TS-A with flag 4.
  platform.script("GetDeviceTransferConfig",
                  soap_ok("GetDeviceTransferConfig", assignment(103, "TS-A", 4)));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_device_transfer_config(103, cb); }),
            flag_t(0, true));
  // A request for one device carries that device's id instead of -1.
  EXPECT_NE(platform.requests().back().body.find("<deviceID>103</deviceID>"), std::string::npos);
  EXPECT_EQ(relay_of(101).use, 3);
  // The device list reset only the flag; the relay addresses from TS-A are still on node 101.
  EXPECT_EQ(relay_of(101).relay, "127.0.0.13") << "the relay record stays until written again";
  // 103 now has TS-A's addresses, which are k_east's, with the new flag 4.
  relay_view_t moved = k_east;
  moved.use = 4;
  EXPECT_EQ(relay_of(103), moved);
}

TEST_F(RelayTest, IdsThatNameNoDeviceAreSkipped) {
  ASSERT_EQ(transfer_info(), flag_t(0, true));
  // Group 7's 102 is gone from the device list: the refresh deletes it and
  // it stays among the placed ids.
  platform.script("GetDeviceList",
                  soap_ok("GetDeviceList", element("DeviceInfo", element("ID", "101"))));
  ASSERT_EQ(flag_call([&](callback_m* cb) { ws.get_group_list(cb); }), flag_t(0, true));
  // Five records: device 0 and the deleted 102 name no node, one has no DeviceID, 101 gets TS-B
  // with flag 2, and a last 101 record with an empty service id must not overwrite it.
  platform.script("GetDeviceTransferConfig",
                  soap_ok("GetDeviceTransferConfig",
                          assignment(0, "TS-B", 9) + assignment(102, "TS-B", 9) +
                              element("DeviceTransferConfig", element("ServiceID", "TS-B")) +
                              assignment(101, "TS-B", 2) + assignment(101, "", 5)));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_device_transfer_config(-1, cb); }),
            flag_t(0, true));
  EXPECT_EQ(relay_of(101), k_west) << "a record without a service id is dropped";
  tree.lock();
  EXPECT_EQ(tree.find_device_by_id(102), nullptr);
  // After 102 is gone the root has two children left.
  EXPECT_EQ(tree.get_root()->children().size(), 2u);
  tree.unlock();
}

TEST_F(RelayTest, FailuresAndMissingElements) {
  ASSERT_EQ(transfer_info(), flag_t(0, true));
  // Each row scripts one failing reply and states how many requests the call sends and how many
  // services the list holds afterwards.
  struct row {
    const char* what;
    const char* operation;
    qvsim::platform_reply_t reply;
    flag_t expected;
    size_t requests;  // sent by the call
    size_t services;  // in the list afterwards
  } rows[] = {
      {"services fault", "GetTransferServiceInfoEx", qvsim::soap_fault("down"),
       flag_t(static_cast<int>(SVC_ERR_HTTP), false), 1, 0},
      {"services without result", "GetTransferServiceInfoEx",
       qvsim::http_reply(200, "OK",
                         "<soap:Envelope><soap:Body><GetTransferServiceInfoExResponse/>"
                         "</soap:Body></soap:Envelope>"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false), 1, 0},
      {"services portal page", "GetTransferServiceInfoEx", qvsim::html_page(200, "OK"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false), 1, 0},
      {"assignments fault", "GetDeviceTransferConfig", qvsim::soap_fault("down"),
       flag_t(static_cast<int>(SVC_ERR_HTTP), false), 2, 2},
      {"assignments without result", "GetDeviceTransferConfig", qvsim::html_page(200, "OK"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false), 2, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    size_t before = platform.requests().size();
    platform.script(r.operation, r.reply);
    EXPECT_EQ(transfer_info(), r.expected);
    // Drains the strand so any work the failed call queued has finished before the request count
    // is checked.
    servicetest::drain(strand);
    // A failure in the services step stops before the assignment request (1 request); a failure in
    // the assignment step comes after both were sent (2).
    EXPECT_EQ(platform.requests().size(), before + r.requests);
    // A failed services reply empties the list; a failed assignment reply keeps the two services
    // already parsed.
    EXPECT_EQ(ws.transfer_info_list()->size(), r.services);
    // What the tree holds stays.
    EXPECT_EQ(relay_of(101), k_east);
  }
}

// A port element with no text parses as -1, an absent one as 0, and 65535 is kept as it is.
TEST_F(RelayTest, PortsWithoutTextReadMinusOneAndAbsentOnesZero) {
  platform.script(
      "GetTransferServiceInfoEx",
      soap_ok("GetTransferServiceInfoEx",
              element("TransferServiceInfoEx", element("TransferServiceID", "T1") +
                                                   "<NATServerPort1></NATServerPort1>" +
                                                   element("RelayServerPort", "65535"))));
  ASSERT_EQ(transfer_info(), flag_t(0, true));
  ASSERT_EQ(ws.transfer_info_list()->size(), 1u);
  const transfer_service_info* t = ws.transfer_info_list()->front();
  EXPECT_EQ(int32_t{t->NATServerPort1}, -1);
  EXPECT_EQ(int32_t{t->NATServerPort2}, 0);
  EXPECT_EQ(int32_t{t->RelayServerPort}, 65535);
  EXPECT_EQ(str(t->NATServerIP1), "(null)");
}

TEST_F(RelayTest, ValueAddedServiceRequests) {
  EXPECT_EQ(flag_call([&](callback_m* cb) {
              // Argument order is device SN, start, end, time length, flow; the body lists Flow
              // (7) before TimeLong (9), and the first argument is not sent at all.
              ws.set_vas_detail_record("unsent", "QV1", 100, 200, 9, 7, "relay", "10.1.1.1", "dst",
                                       cb);
            }),
            flag_t(0, true));
  EXPECT_EQ(flag_call([&](callback_m* cb) {
              ws.get_vas_detail_record("QV1", "10.1.1.1", "p2p", 100, 200, 3, cb);
            }),
            flag_t(0, true));
  auto reqs = platform.requests();
  ASSERT_GE(reqs.size(), 2u);
  // Checks that each part occurs after the end of the previous match, so both presence and order
  // are tested; a failure names the missing part and shows the body.
  auto in_order = [](const std::string& body, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
      size_t found = body.find(p, at);
      if (found == std::string::npos) return testing::AssertionFailure() << p << " in " << body;
      at = found + p.size();
    }
    return testing::AssertionSuccess();
  };
  // The Set request is the second to last one sent and the Get request is the last.
  const std::string& set = reqs[reqs.size() - 2].body;
  EXPECT_TRUE(in_order(
      set, {"<SetVASDetailRecord", "<DeviceSN>QV1</DeviceSN>", "<StartTime>100</StartTime>",
            "<EndTime>200</EndTime>", "<Flow>7</Flow>", "<TimeLong>9</TimeLong>",
            "<Ip>10.1.1.1</Ip>", "<LoginWay>relay</LoginWay>", "<Destination>dst</Destination>"}));
  EXPECT_EQ(set.find("unsent"), std::string::npos);
  EXPECT_TRUE(in_order(reqs.back().body,
                       {"<GetVASDetailRecord", "<DeviceSN>QV1</DeviceSN>",
                        "<StartTime>100</StartTime>", "<EndTime>200</EndTime>", "<Ip>10.1.1.1</Ip>",
                        "<LoginWay>p2p</LoginWay>", "<nextPageNum>3</nextPageNum>"}));

  // Nothing of the user reply is read: never a success, the record zero.
  std::memset(impl()->vas_user.bytes, 0x5a, sizeof(impl()->vas_user.bytes));
  // Even a successful reply completes with false.
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_vas_user_info(cb); }), flag_t(0, false));
  EXPECT_EQ(platform.requests().back().operation, "GetVASUserinfo");
  for (unsigned char c : ws.vas_user_info()->bytes) EXPECT_EQ(c, 0);
  platform.script("GetVASUserinfo", qvsim::soap_fault("down"));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_vas_user_info(cb); }),
            flag_t(static_cast<int>(SVC_ERR_HTTP), false));
  // A result of "false" completes with code 0 and a false flag, and nothing is added to the VAS
  // info list.
  platform.script("SetVASDetailRecord", soap_ok("SetVASDetailRecord", "false"));
  EXPECT_EQ(flag_call([&](callback_m* cb) {
              ws.set_vas_detail_record(nullptr, "QV1", 0, 0, 0, 0, "", "", "", cb);
            }),
            flag_t(0, false));
  EXPECT_TRUE(ws.vas_info_list()->empty());
}

}  // namespace
