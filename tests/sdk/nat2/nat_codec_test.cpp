/*
 * Checks the bytes the xstun builders write and how xstun_msg_peer_decode classifies and reads
 * server messages. Each builder test fills a golden_t with the expected header and attributes as
 * hex and compares it with the raw bytes of the built xstun_msg. The Codec fixture sets the tag
 * "XXXX" for the whole test, so every id made for k_sn equals k_sn_tsx. Decode tests build a
 * message with server_msg_t, add or spoil fields, then check the returned kind, the output
 * pointers and the captured log.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/nat2/nat2_settings.h"
#include "sdk/nat2/xstun_msg.h"
#include "tests/sdk/nat2/nat_test_support.h"

namespace {

using nattest::golden_t;
using nattest::server_msg_t;

// Must stay equal to the length of k_sn, because builders and decode take the length apart from
// the text.
constexpr const char* k_sn = "qv1234abcd";
constexpr int k_sn_len = 10;
// Transaction id of k_sn with the tag "XXXX", worked out by hand from the
// derivation (the tag repeated over 256 bytes, the upper-cased serial over
// its start and behind it, bytes 1, 3, 7 and 11 the tag's letters).
constexpr const char* k_sn_tsx = "a95889588b8c99589b9cb058";
// The same serial with a first attribute of its own text.
std::string header(const char* type_le, int count) {
  // Two hex digits of count and six zeros make a little-endian 32-bit word: a count of 7 prints
  // "07000000". A count above 255 would print more digits and shift everything after it.
  char c[16];
  std::snprintf(c, sizeof c, "%02x000000", count);
  // The id in the header is k_sn_tsx, so this header matches only messages built for k_sn under
  // the tag "XXXX".
  return std::string(type_le) + "0000 42a41221" + k_sn_tsx + c;
}

// The scope is a member, so the tag is in force before each test body runs and is put back after
// it; the lambda changes only tsx_tag from the defaults.
struct Codec : ::testing::Test {
  nattest::scoped_settings_t settings{[] {
    nat2_settings_t s;
    s.tsx_tag = "XXXX";
    return s;
  }()};
};

// Both requests carry one attribute, the serial as text, and differ only in their type word.
TEST_F(Codec, PingPongAndPredictRequestsMatchTheirBytes) {
  struct {
    int (*build)(xstun_msg*, const char*, int);
    const char* type_le;
  } cases[] = {{&xstun_create_msg_request_pingpong, "0280"},
               {&xstun_create_msg_request_predict, "0380"}};
  for (const auto& c : cases) {
    xstun_msg m;
    // Filling with 0xEE means a byte the builder leaves unwritten shows up as a mismatch instead
    // of passing on memory that happens to be zero.
    std::memset(&m, 0xEE, sizeof m);
    ASSERT_EQ(c.build(&m, k_sn, k_sn_len), 0);
    golden_t g;
    g.at(0, header(c.type_le, 1)).at(golden_t::attr(0), "04c0 0000").text(golden_t::value(0), k_sn);
    EXPECT_EQ(nattest::bytes_of(m), g.bytes) << c.type_le;
  }
}

// The notify carries seven attributes: the serial, the five transports and one block of numbers.
TEST_F(Codec, NotifyControlledMatchesItsBytes) {
  trav_info_t own{};
  trav_transport_set(&own.local, "192.168.1.20", 5000);
  trav_transport_set(&own.predict, "203.0.113.7", 40002);
  trav_transport_set(&own.relay_server, "0.0.0.0", 9768);
  trav_transport_set(&own.relay, "127.0.0.1", 9768);
  trav_transport_set(&own.upnp, "0.0.0.0", 0);
  own.is_nated = 0;
  own.predict_delta = -2;
  own.constant = 1;
  own.policy = 7;
  own.start_sec = 99;  // never sent: the builder writes start time 0
  own.time_path = 123;
  xstun_msg m;
  ASSERT_EQ(xstun_create_msg_notify_ctrolled(&m, k_sn, k_sn_len, &own), 0);
  golden_t g;
  g.at(0, header("0480", 7)).at(golden_t::attr(0), "04c0 0000").text(golden_t::value(0), k_sn);
  g.at(golden_t::attr(1), "00c0 0000 0001 1388 c0a80114");
  g.at(golden_t::attr(2), "01c0 0000 0001 9c42 cb007107");
  g.at(golden_t::attr(3), "08c0 0000 0001 2628 00000000");
  g.at(golden_t::attr(4), "02c0 0000 0001 2628 7f000001");
  g.at(golden_t::attr(5), "03c0 0000 0001 0000 00000000");
  // The block is little-endian. is_nated 0 is "0000", predict_delta -2 is feff, constant 1 and
  // policy 7 follow, then two zero words, then time_path 123 as 7b000000.
  g.at(golden_t::attr(6), "05c0 0000 0000 feff 01000000 07000000 00000000 00000000 7b000000");
  EXPECT_EQ(nattest::bytes_of(m), g.bytes);
}

// Unlike the other builders, the report puts its two texts first and the serial third.
TEST_F(Codec, ReportMatchesItsBytes) {
  xstun_msg m;
  ASSERT_EQ(xstun_create_msg_report(&m, k_sn, "127.0.0.1", "10.0.0.1", -2, 3, 1500, 1, 4), 0);
  golden_t g;
  g.at(0, header("0880", 4));
  g.at(golden_t::attr(0), "0bc0 0000").text(golden_t::value(0), "127.0.0.1");
  g.at(golden_t::attr(1), "0ac0 0000").text(golden_t::value(1), "10.0.0.1");
  g.at(golden_t::attr(2), "04c0 0000").text(golden_t::value(2), k_sn);
  // The last attribute holds the arguments in their own order: 4, 1, -2 (feffffff), 3 and 1500
  // (0x05dc).
  g.at(golden_t::attr(3), "0ec0 0000 04000000 01000000 feffffff 03000000 dc050000");
  EXPECT_EQ(nattest::bytes_of(m), g.bytes);
}

TEST_F(Codec, TimeAttributeCarriesSecondsAndMilliseconds) {
  xstun_attr a;
  // The seconds land in an 8-byte little-endian field at offset 4 and the milliseconds (999 =
  // 0x3e7) in the next 8 bytes.
  xstun_attr_make_time(&a, pj2::time_val{0x12345678, 999});
  std::vector<uint8_t> want = nattest::from_hex(
      "07c0 0000 00000000 7856341200000000 e703000000000000 0000000000000000 00000000");
  // Comparing all sizeof a bytes also fixes the attribute's size at the 36 bytes of the hex above.
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&a),
                                 reinterpret_cast<uint8_t*>(&a) + sizeof a),
            want);
}

// The fixture's tag "XXXX" is in force for the first three ids, which differ only in letter case
// or in the last letter.
TEST_F(Codec, TransactionIdIgnoresLetterCaseAndFollowsTheTag) {
  uint8_t lower[12], upper[12], other[12];
  xstun_make_tsx_id("qv1234abcd", 10, lower);
  xstun_make_tsx_id("QV1234ABCD", 10, upper);
  xstun_make_tsx_id("qv1234abce", 10, other);
  EXPECT_EQ(0, std::memcmp(lower, upper, 12));
  EXPECT_NE(0, std::memcmp(lower, other, 12));
  EXPECT_EQ(std::vector<uint8_t>(lower, lower + 12), nattest::from_hex(k_sn_tsx));

  // Starts from the settings in force and changes only the tag; each scoped_settings_t below puts
  // back what it replaced, in reverse order.
  nat2_settings_t s = nat2_settings();
  s.tsx_tag = "Kbcd";
  nattest::scoped_settings_t tag(s);
  uint8_t id[12];
  xstun_make_tsx_id("A", 1, id);
  EXPECT_EQ(std::vector<uint8_t>(id, id + 12), nattest::from_hex("a34bc56296adc66396c4ae64"));
  // A 32-character serial fills U whole and is read no further.
  s.tsx_tag = "XXXX";
  nattest::scoped_settings_t back(s);
  xstun_make_tsx_id("0123456789abcdefghijklmnopqrstuv", 32, id);
  EXPECT_EQ(std::vector<uint8_t>(id, id + 12), nattest::from_hex("7c5882588c8d8e5890919958"));
}

// Each refused tag leaves the settings as they were, so the fixture's "XXXX" is still in force
// after the loop.
TEST_F(Codec, TagMustBeFourLetters) {
  nat2_settings_t s = nat2_settings();
  for (const char* bad : {"", "abc", "abcde", "ab1d", "ab d"}) {
    s.tsx_tag = bad;
    EXPECT_FALSE(set_nat2_settings(s)) << bad;
  }
  EXPECT_EQ(nat2_settings().tsx_tag, "XXXX");
}

// Every builder refuses a 33-character serial. An empty serial, a null serial with a nonzero
// length and a null message are refused as well, and each returns -1.
TEST_F(Codec, BuildersRefuseBadSerialsAndArguments) {
  const std::string sn33(33, 'A');
  const std::string sn32(32, 'A');
  xstun_msg m;
  trav_info_t own{};
  for (auto* t : {&own.local, &own.predict, &own.relay_server, &own.relay, &own.upnp})
    trav_transport_set(t, "0.0.0.0", 0);
  // The capture must be in place before the calls so the error line for length 33 is recorded.
  nattest::log_capture_t log;
  EXPECT_EQ(xstun_create_msg_request_pingpong(&m, sn33.c_str(), 33), -1);
  EXPECT_EQ(xstun_create_msg_request_predict(&m, sn33.c_str(), 33), -1);
  EXPECT_EQ(xstun_create_msg_notify_ctrolled(&m, sn33.c_str(), 33, &own), -1);
  EXPECT_EQ(xstun_create_msg_report(&m, sn33.c_str(), "a", "b", 0, 0, 0, 1, 0), -1);
  EXPECT_EQ(xstun_create_msg_request_predict(&m, "", 0), -1);
  EXPECT_EQ(xstun_create_msg_request_predict(&m, nullptr, 5), -1);
  EXPECT_EQ(xstun_create_msg_request_predict(nullptr, k_sn, k_sn_len), -1);
  EXPECT_TRUE(log.has("ERROR: xtun_msg_init device sn length[33] should between(1 - 32)"));
  EXPECT_EQ(xstun_create_msg_request_predict(&m, sn32.c_str(), 32), 0);
  EXPECT_EQ(xstun_create_msg_notify_ctrolled(&m, sn32.c_str(), 32, &own), 0);
}

// Only the upnp address is changed, so each refusal here comes from it: an empty text, a host
// name, three parts, or a part above 255.
TEST_F(Codec, NotifyNeedsDottedTransports) {
  trav_info_t own{};
  for (auto* t : {&own.local, &own.predict, &own.relay_server, &own.relay, &own.upnp})
    trav_transport_set(t, "0.0.0.0", 0);
  xstun_msg m;
  EXPECT_EQ(xstun_create_msg_notify_ctrolled(&m, k_sn, k_sn_len, &own), 0);
  for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.256"}) {
    trav_transport_set(&own.upnp, bad, 0);
    EXPECT_EQ(xstun_create_msg_notify_ctrolled(&m, k_sn, k_sn_len, &own), -1) << bad;
  }
  // A text that fills its buffer without an end is refused, not overread.
  trav_transport_set(&own.upnp, "0.0.0.0", 0);
  // The local address buffer is filled with '1' with no terminating zero.
  std::memset(own.local.addr, '1', sizeof own.local.addr);
  EXPECT_EQ(xstun_create_msg_notify_ctrolled(&m, k_sn, k_sn_len, &own), -1);
}

TEST_F(Codec, EleventhAttributeIsRefusedAndTheTenStay) {
  xstun_msg m;
  // Init adds no attribute, so the ten added below bring attr_count to exactly 10, the limit.
  ASSERT_EQ(xstun_msg_init(&m, XSTUN_REPORT, k_sn, k_sn_len), 0);
  for (int i = 0; i < 10; ++i) {
    xstun_attr a{};
    a.type = static_cast<uint16_t>(0xC100 + i);
    a.value[0] = static_cast<uint8_t>(i);
    ASSERT_EQ(xstun_msg_add_attr(&m, &a), 0);
  }
  // A snapshot taken before the refused add; the bytes compared after it must be unchanged.
  const std::vector<uint8_t> before = nattest::bytes_of(m);
  xstun_attr extra{};
  extra.type = 0xC0FF;
  nattest::log_capture_t log;
  EXPECT_EQ(xstun_msg_add_attr(&m, &extra), -1);
  EXPECT_EQ(nattest::bytes_of(m), before);
  EXPECT_EQ(m.attr_count, 10u);
  EXPECT_TRUE(log.has("ERROR: xstun_msg_add_attr. max attr number 10"));
}

// The last two types decode to 1, the same kind that refused messages get.
TEST_F(Codec, EveryServerTypeDecodesToItsKind) {
  const struct {
    uint16_t type;
    int kind;
  } cases[] = {{0x8101, 33},  {0x8102, 32},  {0x8103, 34},  {0x8104, 35},  {0x8105, 36},
               {0x8107, 166}, {0x8181, 160}, {0x8182, 161}, {0x8183, 162}, {0x8189, 163},
               {0x818A, 164}, {0x81E0, 165}, {0x8106, 1},   {0x0100, 1}};
  for (const auto& c : cases) {
    server_msg_t s(c.type, k_sn);
    // Every output pointer is null here, so decode must still return the kind without writing any
    // output.
    EXPECT_EQ(xstun_msg_peer_decode(&s.m, k_sn, k_sn_len, nullptr, nullptr, nullptr, nullptr),
              c.kind)
        << std::hex << c.type;
  }
}

TEST_F(Codec, CtrlledInfoFillsThePeerRecord) {
  server_msg_t s(XSTUN_CTRLLED_INFO, k_sn);
  uint8_t* mapped = s.add(XSTUN_ATTR_MAPPED_ADDR);
  const uint8_t mapped_bytes[] = {0, 1, 0x9c, 0x40, 198, 51, 100, 9};
  std::memcpy(mapped, mapped_bytes, sizeof mapped_bytes);
  s.transport(XSTUN_ATTR_LOCAL, "10.1.2.3", 6000);
  s.transport(XSTUN_ATTR_PREDICT, "198.51.100.9", 40010);
  s.transport(XSTUN_ATTR_RELAY_SERVER, "0.0.0.0", 9768);
  s.transport(XSTUN_ATTR_RELAY, "127.0.0.1", 9768);
  s.transport(XSTUN_ATTR_UPNP, "198.51.100.9", 31000);
  uint8_t* how = s.add(XSTUN_ATTR_HOWCONN);
  // The HOWCONN block: 16-bit is_nated, 16-bit delta (-3), then 32-bit constant, policy, start
  // seconds, start milliseconds and time_path.
  nattest::put_le(how + 0, 1, 2);
  nattest::put_le(how + 2, static_cast<uint16_t>(-3), 2);
  nattest::put_le(how + 4, 1, 4);
  nattest::put_le(how + 8, 5, 4);
  nattest::put_le(how + 12, 1700000000, 4);
  nattest::put_le(how + 16, 250, 4);
  nattest::put_le(how + 20, 40, 4);
  nattest::put_le(s.add(XSTUN_ATTR_SERVER_ID), 77, 4);
  s.sn("QV1234ABCD");  // the serial in other letter case is the same serial

  sockaddr_in m{};
  uint32_t server_id = 0;
  int64_t offset = -1;
  trav_info_t info{};
  nattest::log_capture_t log;
  ASSERT_EQ(xstun_msg_peer_decode(&s.m, k_sn, k_sn_len, &m, &server_id, &offset, &info), 36);
  EXPECT_EQ(m.sin_family, AF_INET);
  EXPECT_EQ(ntohs(m.sin_port), 40000);
  EXPECT_EQ(m.sin_addr.s_addr, htonl(0xC6336409));
  EXPECT_EQ(std::string(info.local.addr), "10.1.2.3");
  EXPECT_EQ(info.local.addr_len, 8);
  EXPECT_EQ(ntohs(info.local.port), 6000);
  EXPECT_EQ(std::string(info.predict.addr), "198.51.100.9");
  EXPECT_EQ(ntohs(info.predict.port), 40010);
  EXPECT_EQ(std::string(info.relay_server.addr), "0.0.0.0");
  EXPECT_EQ(std::string(info.relay.addr), "127.0.0.1");
  EXPECT_EQ(ntohs(info.upnp.port), 31000);
  EXPECT_EQ(info.is_nated, 1);
  EXPECT_EQ(info.predict_delta, -3);
  EXPECT_EQ(info.constant, 1u);
  EXPECT_EQ(info.policy, 5u);
  EXPECT_EQ(info.start_sec, 1700000000);
  EXPECT_EQ(info.start_msec, 250);
  EXPECT_EQ(info.time_path, 40u);
  EXPECT_EQ(server_id, 77u);
  EXPECT_EQ(offset, -1) << "no time attribute: the offset stays";
  // A full message with all known attributes decodes without any log line.
  EXPECT_EQ(log.text(), "");
}

TEST_F(Codec, TimeAttributeGivesTheClockOffset) {
  server_msg_t s(XSTUN_PREDICT_RESPONSE, k_sn);
  uint8_t* t = s.add(XSTUN_ATTR_TIME);
  // The first time is 1000 s and 500 ms, the second 998 s and 1250 ms. The offset is 1,000,500 −
  // 999,250 = 1250 ms.
  nattest::put_le(t + 4, 1000, 8);
  nattest::put_le(t + 12, 500, 8);
  nattest::put_le(t + 20, 998, 8);
  nattest::put_le(t + 28, 1250, 4);  // milliseconds above 999 carry into seconds
  int64_t offset = 0;
  EXPECT_EQ(xstun_msg_peer_decode(&s.m, k_sn, k_sn_len, nullptr, nullptr, &offset, nullptr), 34);
  EXPECT_EQ(offset, 1000 * 1000 + 500 - (998 * 1000 + 1250));
}

// An unknown attribute type is logged as a warning and skipped, and the attribute after it is
// still read.
TEST_F(Codec, UnknownAttributeIsSkipped) {
  server_msg_t s(XSTUN_CTRLING_INFO, k_sn);
  nattest::put_le(s.add(0xC0AA), 5, 4);
  nattest::put_le(s.add(XSTUN_ATTR_SERVER_ID), 9, 4);
  uint32_t server_id = 0;
  nattest::log_capture_t log;
  EXPECT_EQ(xstun_msg_peer_decode(&s.m, k_sn, k_sn_len, nullptr, &server_id, nullptr, nullptr), 35);
  EXPECT_EQ(server_id, 9u);
  EXPECT_TRUE(log.has("WARN: xstun_msg_peer_decode receive UNKNOWN  ATTRIBUTE[0xc0aa]"));
}

// Every way a message is refused; the outputs keep their values.
TEST_F(Codec, RejectedMessagesDecodeToKindOne) {
  // what names the case, spoil corrupts a valid message, and logged is a piece of the expected log
  // line.
  struct reject_t {
    const char* what;
    void (*spoil)(server_msg_t&);
    const char* logged;
  } cases[] = {
      {"no response bit", [](server_msg_t& s) { nattest::put_le(s.raw(), 0x8003, 2); },
       "we only support message type BINDING RESPONSE now. hdr.type = 32771[0x8003]"},
      {"magic", [](server_msg_t& s) { s.raw()[4] ^= 1; }, "message magic["},
      {"transaction id of another serial",
       [](server_msg_t& s) { xstun_make_tsx_id("qv1234abce", 10, s.m.tsx_id); },
       "message tsx_id error"},
      {"eleven attributes", [](server_msg_t& s) { s.set_count(11); }, "attribute count 11"},
      {"huge count", [](server_msg_t& s) { s.set_count(0xFFFFFFFFu); }, "attribute count"},
      {"time in the last slot: its 8-byte read would pass the end",
       [](server_msg_t& s) {
         // Eight unknown attributes push the time attribute into the last slot.
         for (int i = 1; i < 9; ++i) s.add(0xC0AA);
         s.add(XSTUN_ATTR_TIME);
       },
       "time attribute[9]"},
      {"another serial", [](server_msg_t& s) { s.sn("qv1234abce"); }, "peer uri error"},
      {"serial that only starts like ours", [](server_msg_t& s) { s.sn("qv1234abcdX"); },
       "peer uri error"},
  };
  // Each case starts from a valid CTRLLED_INFO message that carries server id 5.
  for (const auto& c : cases) {
    server_msg_t s(XSTUN_CTRLLED_INFO, k_sn);
    nattest::put_le(s.add(XSTUN_ATTR_SERVER_ID), 5, 4);
    c.spoil(s);
    // The outputs are preset to 1, 2 and 3, so any write by a refused decode shows.
    uint32_t server_id = 1;
    int64_t offset = 2;
    sockaddr_in mapped{};
    mapped.sin_port = 3;
    nattest::log_capture_t log;
    EXPECT_EQ(xstun_msg_peer_decode(&s.m, k_sn, k_sn_len, &mapped, &server_id, &offset, nullptr),
              XSTUN_KIND_REJECTED)
        << c.what;
    EXPECT_TRUE(log.has(c.logged)) << c.what << ": " << log.text();
    EXPECT_EQ(offset, 2) << c.what;
    EXPECT_EQ(mapped.sin_port, 3) << c.what;
    // The serial check stops the walk where it stands: earlier attributes
    // are stored already.
    bool walked = std::string(c.logged) == "peer uri error";
    EXPECT_EQ(server_id, walked ? 5u : 1u) << c.what;
  }
}

// The serial attribute comes before the server id here, so the refusal leaves server_id at its
// preset 1. In the "peer uri error" cases above, the server id came first and was stored.
TEST_F(Codec, SerialAttributeBeforeOthersStopsTheWalk) {
  server_msg_t s(XSTUN_CTRLING_INFO, k_sn);
  s.sn("other");
  nattest::put_le(s.add(XSTUN_ATTR_SERVER_ID), 5, 4);
  uint32_t server_id = 1;
  EXPECT_EQ(xstun_msg_peer_decode(&s.m, k_sn, k_sn_len, nullptr, &server_id, nullptr, nullptr), 1);
  EXPECT_EQ(server_id, 1u);
}

// A refused build, a good decode, a serial mismatch and a spoiled magic each write to the log, yet
// the tag text never appears in it.
TEST_F(Codec, TheTagIsNeverLogged) {
  nat2_settings_t s = nat2_settings();
  s.tsx_tag = "Qzjw";
  nattest::scoped_settings_t tag(s);
  nattest::log_capture_t log;
  xstun_msg m;
  xstun_create_msg_request_predict(&m, std::string(40, 'a').c_str(), 40);
  server_msg_t ok(XSTUN_PREDICT_RESPONSE, k_sn);
  ok.add(0xC0AA);
  xstun_msg_peer_decode(&ok.m, k_sn, k_sn_len, nullptr, nullptr, nullptr, nullptr);
  xstun_msg_peer_decode(&ok.m, "another", 7, nullptr, nullptr, nullptr, nullptr);
  // Byte 4 lies in the magic, as in the "magic" case above, so this decode is refused.
  ok.raw()[4] = 0;
  xstun_msg_peer_decode(&ok.m, k_sn, k_sn_len, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(log.text(), "");
  EXPECT_EQ(log.text().find("Qzjw"), std::string::npos) << log.text();
}

}  // namespace
