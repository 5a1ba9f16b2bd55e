// The login message, its digest, the relay's answers, and the manager
// factory: everything of the connection that needs no socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/connection/connect_manager.h"
#include "sdk/connection/connection_result_codes.h"
#include "sdk/connection/md5_crypt.h"
#include "sdk/connection/relay_protocol.h"
#include "sdk/connection/session_authenticate.h"
#include "tests/sdk/connection/connection_test_support.h"
#include "tests/support/test_support.h"

namespace {

using conntest::scoped_settings;

// Fixed clock value, so the time text and the digests built on it come out the same on every run.
constexpr int64_t k_fixed_clock = 1700000000;  // 2023-11-14 22:13:20 UTC

// Pins the two digest inputs other than the credentials: the salt and the clock.
void fixed(connection_settings_t& s) {
  s.login_salt = "qvtest";
  s.login_clock = [] { return k_fixed_clock; };
}

// Device sessions log in through the front without the protocol layer
// knowing it: the connection layer registers it while the program loads.
TEST(SessionLoginDefault, TheFrontIsRegisteredAtLoadAndTheFirstRegistrationWins) {
  // With the factory cleared, create_session_auth must still return the front's session type
  // registered at load; the old factory is put back before any assertion can end the test.
  session_auth_factory_t old = set_session_auth_factory(nullptr);
  retained<session_auth_t*> a = create_session_auth();
  set_session_auth_factory(old);
  ASSERT_TRUE(a);
  EXPECT_NE(dynamic_cast<front_session_auth_t*>(a.get()), nullptr);
  // A second default registration is refused, so the first stays in force.
  EXPECT_FALSE(register_default_session_auth([] { return retained<session_auth_t*>(); }));
}

TEST(Md5, KnownVectors) {
  // Fixed expected digests, including the one of the empty input.
  EXPECT_EQ(CMD5Crypt::hex_of(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CMD5Crypt::hex_of("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(CMD5Crypt::hex_of("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Md5, PiecesEqualTheWholeAndTheObjectStartsOver) {
  CMD5Crypt md5;
  // Updates chain and take string views; pieces hashed one after another must equal hashing the
  // joined text.
  md5.update("mess").update("age ").update(std::string_view("digest"));
  EXPECT_EQ(md5.final_hex(), "f96b697d7cb7938d525a2f31aaf161d0");
  // After final_hex the object starts over, so this hashes abc alone.
  md5.update("abc");
  CMD5Crypt::digest_t d;
  ASSERT_TRUE(md5.final(d));
  EXPECT_EQ(CMD5Crypt::to_hex(d), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Login, TimeTextIsFourteenDigits) {
  // Year in four digits, then two zero-padded digits per field: fields 2024, 1, 2, 3, 4, 5 become
  // 20240102030405.
  EXPECT_EQ(make_time_text(time_info_t{2024, 1, 2, 3, 4, 5}), "20240102030405");
  // The settings form reads login_clock; the zone is pinned so the result does not depend on the
  // machine's zone.
  qvtest::scoped_tz tz("UTC0");
  scoped_settings s(fixed);
  EXPECT_EQ(make_time_text(connection_settings()), "20231114221320");
}

TEST(Login, DigestPasswordAndTokenForms) {
  auth_info_t a;
  ASSERT_TRUE(a.set_auth_info("admin", "pass123", "SN1", AUTH_TYPE_DEFAULT));
  // Same salt and time as the golden messages below, whose Authentication elements carry these two
  // digests.
  EXPECT_EQ(make_login_digest("qvtest", "20231114221320", a), "1c16c786e60193a32cfa6cfcf9410cf8");
  // A key replaces user and password.
  ASSERT_TRUE(a.set_auth_info("A1B2C3D4E5F60718293A4B5C6D7E8F90", "SN1", AUTH_TYPE_DEFAULT));
  EXPECT_EQ(make_login_digest("qvtest", "20231114221320", a), "031b18470893de69f6d7ef54f1e02e1e");
}

TEST(Login, GoldenMessagePasswordForm) {
  qvtest::scoped_tz tz("UTC0");
  scoped_settings s(fixed);
  auth_info_t a;
  ASSERT_TRUE(a.set_auth_info("admin", "pass123", "QV0012345678", AUTH_TYPE_DEFAULT));
  xml_doc_t doc;
  ASSERT_TRUE(make_login_message(&doc, &a));
  mem_text text = doc.encode_string();
  ASSERT_TRUE(text);
  // Exact text: declaration, four-space indentation, elements in the order Authentication, Time,
  // Type, Sn, Ver, with Ver 2.0.
  EXPECT_EQ(text.view(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<Message>\n"
            "    <Authentication>1c16c786e60193a32cfa6cfcf9410cf8</Authentication>\n"
            "    <Time>20231114221320</Time>\n"
            "    <Type>0</Type>\n"
            "    <Sn>QV0012345678</Sn>\n"
            "    <Ver>2.0</Ver>\n"
            "</Message>\n");
}

TEST(Login, GoldenMessageTokenFormWithOptionalElements) {
  qvtest::scoped_tz tz("UTC0");
  scoped_settings s(fixed);
  auth_info_t a;
  // The key form replaces the user set just before, and type 2 comes out as Type 2.
  ASSERT_TRUE(a.set_auth_info("guest", "", "SN1", AUTH_TYPE_DEFAULT));
  ASSERT_TRUE(a.set_auth_info("A1B2C3D4E5F60718293A4B5C6D7E8F90", "QV0012345678",
                              static_cast<AUTH_TYPE_>(2)));
  // The first argument becomes WebUrl and the second UserName, both written after Ver with
  // UserName first.
  a.set_flow_statistics_info("http://portal.example/x", "Bob");
  std::string request = make_login_request(a, connection_settings());
  ASSERT_GT(request.size(), LOGIN_HEADER_SIZE);

  login_header_t h;
  // Copied out and swapped to host order before its fields are compared.
  std::memcpy(&h, request.data(), sizeof h);
  swap_login_header(&h);
  EXPECT_EQ(h.command, 1549u);
  EXPECT_EQ(h.length, request.size() - LOGIN_HEADER_SIZE) << "no terminator is sent";
  EXPECT_EQ(h.status, 0u);
  EXPECT_EQ(request.substr(LOGIN_HEADER_SIZE),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<Message>\n"
            "    <Authentication>031b18470893de69f6d7ef54f1e02e1e</Authentication>\n"
            "    <Time>20231114221320</Time>\n"
            "    <Type>2</Type>\n"
            "    <Sn>QV0012345678</Sn>\n"
            "    <Ver>2.0</Ver>\n"
            "    <UserName>Bob</UserName>\n"
            "    <WebUrl>http://portal.example/x</WebUrl>\n"
            "</Message>\n");
}

TEST(Login, LongestFieldsNeedNoFixedArea) {
  // Every field at its limit gives a body far past 500 bytes: it is sent whole.
  scoped_settings s(fixed);
  auth_info_t a;
  // 255-byte user, 49-byte password, then a 99-byte web address and 255-byte name.
  std::string user(255, 'u'), pw(49, 'p');
  ASSERT_TRUE(a.set_auth_info(user.c_str(), pw.c_str(), "SN1234567890A", AUTH_TYPE_DEFAULT));
  a.set_flow_statistics_info(std::string(99, 'w').c_str(), std::string(255, 'n').c_str());
  std::string request = make_login_request(a, connection_settings());
  EXPECT_GT(request.size(), 512u);
  // The name goes out verbatim, while user and password appear nowhere in the request.
  EXPECT_NE(request.find(std::string(255, 'n')), std::string::npos);
  EXPECT_EQ(request.find(user), std::string::npos) << "credentials never travel in clear";
  EXPECT_EQ(request.find(pw), std::string::npos);
}

// The salt only feeds the digest (whether it is logged is checked on the
// paths that log, in the front's suite).
TEST(Login, TheSaltNeverAppearsInTheRequest) {
  scoped_settings s([](connection_settings_t& v) { v.login_salt = "zqxjkv"; });
  auth_info_t a;
  // A default auth_info_t still yields a request, so the check cannot pass on an empty string.
  std::string request = make_login_request(a, connection_settings());
  ASSERT_FALSE(request.empty());
  EXPECT_EQ(request.find("zqxjkv"), std::string::npos);
}

TEST(Login, HeaderSwapIsBigEndian) {
  // Command in bytes 0 to 3 and length in bytes 4 to 7, big-endian: length 0x01020304 becomes
  // bytes 01 02 03 04; swapping again restores host order.
  login_header_t h{0x0000060D, 0x01020304, 0};
  swap_login_header(&h);
  const auto* b = reinterpret_cast<const unsigned char*>(&h);
  EXPECT_EQ(b[2], 0x06);
  EXPECT_EQ(b[3], 0x0D);
  EXPECT_EQ(b[4], 0x01);
  EXPECT_EQ(b[7], 0x04);
  swap_login_header(&h);
  EXPECT_EQ(h.length, 0x01020304u);
}

std::string redirect(const std::string& inner) {
  return "<?xml version=\"1.0\"?><Message><redirect>" + inner + "</redirect></Message>";
}

TEST(RelayReply, RedirectOrderAndDeduplication) {
  struct row {
    const char* name;
    std::string text;
    bool redirect;
    std::vector<relay_redirect_t> endpoints;
  };
  // Endpoints come out addr before addr_local whatever the document order; an identical host and
  // port pair is kept once, the same host with another port twice; a missing port reads as 0;
  // 70000 is cut to 16 bits, 70000 - 65536 = 4464; a redirect with no address is a plain login
  // answer.
  std::vector<row> rows = {
      {"both, addr first",
       redirect("<addr_local>10.0.0.2</addr_local><port_local>2</port_local>"
                "<addr>10.0.0.1</addr><port>1</port>"),
       true,
       {{"10.0.0.1", 1}, {"10.0.0.2", 2}}},
      {"equal pair once",
       redirect("<addr>h</addr><port>5</port><addr_local>h</addr_local>"
                "<port_local>5</port_local>"),
       true,
       {{"h", 5}}},
      {"same host, other port twice",
       redirect("<addr>h</addr><port>5</port><addr_local>h</addr_local><port_local>6</port_local>"),
       true,
       {{"h", 5}, {"h", 6}}},
      {"only addr_local, port missing", redirect("<addr_local>h2</addr_local>"), true, {{"h2", 0}}},
      {"port taken as 16 bits", redirect("<addr>h</addr><port>70000</port>"), true, {{"h", 4464}}},
      {"redirect without endpoints is a login answer", redirect("<port>1</port>"), false, {}},
      {"login answer", "<Message><Ver>2.0</Ver></Message>", false, {}},
      {"not XML", "garbage <", false, {}},
      {"default answer", RELAY_DEFAULT_REPLY, false, {}},
  };
  for (const row& r : rows) {
    relay_reply_t got = parse_relay_reply(r.text.c_str());
    EXPECT_EQ(got.redirect, r.redirect) << r.name;
    EXPECT_EQ(got.endpoints, r.endpoints) << r.name;
  }
  // A null text is not a redirect.
  EXPECT_FALSE(parse_relay_reply(nullptr).redirect);
}

TEST(Managers, FactoryKinds) {
  // The single-path kind builds connect_device_t, which counts no paths; kinds -1, 2 and 7 build
  // nothing.
  connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_SINGLE_PATH);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(dynamic_cast<connect_device_t*>(m), nullptr);
  EXPECT_EQ(m->path_count(), 0) << "a front that goes by the count never starts kind 0";
  m->dispose();
  for (int kind : {-1, 2, 7}) EXPECT_EQ(connect_manager_t::create(kind), nullptr) << kind;
}

TEST(Managers, PathMaskClearsSwitchesForGood) {
  struct row {
    uint32_t mask;
    bool direct, nat, relay;
  };
  // The rows show the mask bits: 1 direct, 2 NAT, 4 relay, so 5 is direct plus relay.
  for (row r : {row{0, false, false, false}, row{5, true, false, true}, row{7, true, true, true},
                row{2, false, true, false}}) {
    connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_SINGLE_PATH);
    connect_info_t info;
    info.path_mask = r.mask;
    m->set_connect_info(info);
    EXPECT_EQ(m->direct_switch(), r.direct) << r.mask;
    EXPECT_EQ(m->nat_switch(), r.nat) << r.mask;
    EXPECT_EQ(m->relay_switch(), r.relay) << r.mask;
    // Widening the mask afterwards must not switch a cleared path back on.
    info.path_mask = 7;
    m->set_connect_info(info);
    EXPECT_EQ(m->direct_switch(), r.direct) << "never set again";
    m->dispose();
  }
}

TEST(Managers, SinglePathNatStepFailsAtOnceWithoutANatComponent) {
  // Connect type 6 starts with NAT traversal; nothing registers the NAT
  // component, so the manager must neither wait for it nor hang.
  auto reports = conntest::reports_t::make();
  connect_manager_t* m = connect_manager_t::create(CONNECT_MANAGER_SINGLE_PATH);
  connect_info_t info;
  info.connect_type = 6;
  m->set_connect_info(info);
  // Single sink, no login, all three switches on; the NAT step must report its failure within the
  // one-second wait.
  m->connect(reports->single().get(), nullptr, true, true, true);
  ASSERT_TRUE(reports->wait(1, 1000));
  EXPECT_EQ(reports->at(0).err, CONN_ERR_FAILED);
  EXPECT_FALSE(reports->at(0).sock);
  m->dispose();
  // Disposing adds no second report.
  EXPECT_EQ(reports->settled_count(), 1u);
}

}  // namespace
