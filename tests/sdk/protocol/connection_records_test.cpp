/*
 * Checks two connection records. auth_info_t and connect_info_t start zeroed, apart from a path
 * mask on connect_info_t that allows every path. Their setters take texts up to each field's
 * limit; a longer text is refused and leaves the record byte-for-byte unchanged, while a null text
 * leaves its field as it was. The flow statistics setter cuts long texts instead of refusing them,
 * and field_text never reads past its array.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/protocol/connect_info.h"

namespace {

std::string text_of(size_t n, char c = 'a') { return std::string(n, c); }

// Compares every byte of the object, padding included.
bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(Records, NewRecordsAreZeroAndAllowEveryPath) {
  auth_info_t a;
  EXPECT_TRUE(all_zero(&a, sizeof a));
  connect_info_t c;
  EXPECT_EQ(c.path_mask, CONNECT_PATH_ALL);
  c.path_mask = 0;
  // With the mask cleared the record is all zero, so path_mask is the only nonzero default.
  EXPECT_TRUE(all_zero(&c, sizeof c));
}

// Each text field: the longest text that fits is taken whole, one more
// character is refused and leaves the whole record untouched.
struct limit_case {
  const char* field;
  size_t limit;  // characters that fit
};

TEST(Records, AuthTextsAtTheirLimits) {
  for (limit_case p : {limit_case{"user", 255}, limit_case{"password", 49}, limit_case{"sn", 13},
                       limit_case{"login_key", 32}}) {
    std::string field = p.field;
    // The four-argument form sets user, password and sn; the three-argument form sets login_key
    // and sn.
    auto set = [&](auth_info_t& a, const std::string& t) {
      if (field == "user") return a.set_auth_info(t.c_str(), "pw", "SN1", AUTH_TYPE_DEFAULT);
      if (field == "password") return a.set_auth_info("u", t.c_str(), "SN1", AUTH_TYPE_DEFAULT);
      if (field == "sn") return a.set_auth_info("u", "pw", t.c_str(), AUTH_TYPE_DEFAULT);
      return a.set_auth_info(t.c_str(), "SN1", AUTH_TYPE_DEFAULT);  // login_key
    };
    auto read = [&](const auth_info_t& a) -> std::string {
      if (field == "user") return std::string(field_text(a.user));
      if (field == "password") return std::string(field_text(a.password));
      if (field == "sn") return std::string(field_text(a.sn));
      return std::string(field_text(a.login_key));
    };

    auth_info_t a;
    ASSERT_TRUE(set(a, text_of(p.limit, 'x'))) << field;
    EXPECT_EQ(read(a), text_of(p.limit, 'x')) << field;

    auth_info_t before = a;
    EXPECT_FALSE(set(a, text_of(p.limit + 1, 'y'))) << field;
    // Compares the whole record, so a refused call that wrote any part of a field would show.
    EXPECT_EQ(0, std::memcmp(&a, &before, sizeof a)) << field << ": a refused call changes nothing";
  }
}

TEST(Records, NullTextsLeaveTheirFieldsAndFormsWriteOnlyTheirFields) {
  auth_info_t a;
  ASSERT_TRUE(a.set_auth_info("alice", "secret", "SN0001", static_cast<AUTH_TYPE_>(5)));
  ASSERT_TRUE(a.set_auth_info(nullptr, nullptr, nullptr, AUTH_TYPE_DEFAULT));
  EXPECT_EQ(field_text(a.user), "alice");
  EXPECT_EQ(field_text(a.password), "secret");
  EXPECT_EQ(field_text(a.sn), "SN0001");
  // The type is replaced even though every text was null.
  EXPECT_EQ(a.auth_type, AUTH_TYPE_DEFAULT);

  // The key form leaves user and password alone.
  ASSERT_TRUE(a.set_auth_info("KEY", "SN0002", AUTH_TYPE_DEFAULT));
  EXPECT_EQ(field_text(a.login_key), "KEY");
  EXPECT_EQ(field_text(a.sn), "SN0002");
  EXPECT_EQ(field_text(a.user), "alice");

  // A shorter text clears what a longer one left behind.
  ASSERT_TRUE(a.set_auth_info("al", nullptr, nullptr, AUTH_TYPE_DEFAULT));
  // "al" followed by four NULs: the old "ice" tail is zeroed.
  EXPECT_EQ(std::string(a.user, 6), std::string("al\0\0\0\0", 6));
}

// Long texts are cut rather than refused: 150 characters become 99 and 300 become 255; a null
// web_url keeps the old one.
TEST(Records, FlowStatisticsKeepWhatFits) {
  auth_info_t a;
  a.set_flow_statistics_info(text_of(150, 'w').c_str(), text_of(300, 'n').c_str());
  EXPECT_EQ(field_text(a.web_url), text_of(99, 'w'));
  EXPECT_EQ(field_text(a.user_name), text_of(255, 'n'));
  a.set_flow_statistics_info(nullptr, "bob");
  EXPECT_EQ(field_text(a.web_url), text_of(99, 'w'));
  EXPECT_EQ(field_text(a.user_name), "bob");
}

// The record is reset first, so the stale port 77 becomes 0. The five slots fill device_addr,
// device_addr2, nat_server, nat_server2 and relay_server in that order.
TEST(Records, ConnectInfoStartsFreshAndTakesTheNumbers) {
  connect_info_t c;
  c.device_addr2.port = 77;  // left over from before: must go
  host_port_arg_t slots[5] = {{"10.0.0.1", 8000}, {nullptr, 9}, {"nat1", 1}, {nullptr, 0},
                              {"relay.example", 7000}};
  ASSERT_TRUE(c.set_connect_info(slots, "SN0001", 4, CONNECT_MANAGER_MULTI_PATH, 0));
  EXPECT_EQ(field_text(c.device_addr.host), "10.0.0.1");
  EXPECT_EQ(c.device_addr.port, 8000);
  EXPECT_FALSE(c.device_addr2.present());
  EXPECT_EQ(c.device_addr2.port, 0) << "a null host leaves host and port empty";
  EXPECT_TRUE(c.nat_server.present());
  EXPECT_FALSE(c.nat_server2.present());
  EXPECT_EQ(field_text(c.relay_server.host), "relay.example");
  EXPECT_EQ(field_text(c.sn), "SN0001");
  EXPECT_EQ(c.connect_type, 4);
  EXPECT_EQ(c.manager_kind, CONNECT_MANAGER_MULTI_PATH);
  EXPECT_EQ(c.path_mask, 0u) << "the caller's mask replaces the default";
}

TEST(Records, ConnectInfoLimitsAtEachBoundary) {
  std::string host99 = text_of(99, 'h');
  std::string host100 = text_of(100, 'h');
  // A 99-character host fits in each of the five slots and a 100-character one is refused with the
  // record unchanged.
  for (int slot = 0; slot < 5; ++slot) {
    host_port_arg_t ok[5] = {};
    ok[slot] = {host99.c_str(), 1};
    connect_info_t c;
    ASSERT_TRUE(c.set_connect_info(ok, nullptr, 0, 1, 7)) << slot;

    connect_info_t before = c;
    host_port_arg_t bad[5] = {};
    bad[slot] = {host100.c_str(), 2};
    EXPECT_FALSE(c.set_connect_info(bad, "SN", 9, 9, 1)) << slot;
    EXPECT_EQ(0, std::memcmp(&c, &before, sizeof c)) << slot;
  }
  connect_info_t c;
  host_port_arg_t none[5] = {};
  EXPECT_TRUE(c.set_connect_info(none, text_of(13).c_str(), 0, 1, 7));
  // A 14-character serial is refused and the 13-character one stays.
  EXPECT_FALSE(c.set_connect_info(none, text_of(14).c_str(), 0, 1, 7));
  EXPECT_EQ(field_text(c.sn), text_of(13));
}

TEST(Records, FieldTextNeverReadsPastTheArray) {
  auth_info_t a;
  std::memset(a.sn, 'Z', sizeof a.sn);  // no terminator
  // With no terminator the text is the array's full size.
  EXPECT_EQ(field_text(a.sn).size(), sizeof a.sn);
}

}  // namespace
