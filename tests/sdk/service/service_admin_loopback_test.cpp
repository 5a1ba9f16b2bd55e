// Administrative operations of the platform session on the manage endpoint,
// against the simulated platform's scripted replies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/service/websvc_admin.h"
#include "tests/sdk/service/records_test_support.h"

namespace {

using namespace servicetest;
using device_t = std::tuple<int, _QVNetAlarmDeviceInfo>;

// Result code for a sign-in that the platform answered with anything other than exactly true.
constexpr int k_refused = static_cast<int>(SVC_ERR_ADMIN_REFUSED);

// Admin derives from SessionTest rather than RecordsTest, so no records are loaded and no client
// sign-in happens unless a test does one.
class Admin : public SessionTest {
 protected:
  // answer wraps the result in a scripted SOAP success; answer_bare sends the given text as the
  // whole 200 body, for replies whose shape a test controls.
  void answer(const char* op, const std::string& result_xml) {
    platform.script(op, qvsim::soap_ok(op, result_xml));
  }
  void answer_bare(const char* op, const std::string& body) {
    platform.script(op, qvsim::http_reply(200, "OK", body));
  }
  // A SOAP 1.2 reply whose body holds `inner` as it stands.
  static std::string envelope(const std::string& inner) {
    // Used with answer_bare to build replies whose response element is renamed, emptied or left
    // out.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" +
           inner + "</soap:Body></soap:Envelope>";
  }
  // Signs in with fixed administrator credentials and returns the completion as a code and a flag.
  flag_t admin_sign_in() {
    return flag_call([&](callback_m* cb) { ws.authenticate_by_admin("root", "r00t-Pass", cb); });
  }
  number_t number(std::function<void(callback_m*)> start) { return call<int, int>(start); }
  // Returns the completion's code together with the device record it carried.
  device_t device(const char* sn) {
    return call<int, _QVNetAlarmDeviceInfo>(
        [&](callback_m* cb) { ws.get_device_by_sn_admin(sn, cb); });
  }
  const qvsim::platform_request_t last() { return platform.requests().back(); }
};

// One row per administrative operation: its SOAP name, how to start it, and the body elements
// expected.
struct admin_op_t {
  const char* operation;
  std::function<void(websvc_r&, callback_m*)> start;
  std::vector<std::string> elements;  // in order, as sent
};

TEST_F(Admin, EveryOperationGoesToTheManagePathWithItsActionAndElementsInOrder) {
  // Text is XML-escaped in the body, so the ampersand in the password is expected as &amp;, and a
  // null serial number is sent as an empty sn element.
  const std::vector<admin_op_t> ops = {
      {"Authenticate",
       [](websvc_r& w, callback_m* cb) { w.authenticate_by_admin("adm", "p&w", cb); },
       {"<adminUserName>adm</adminUserName>", "<password>p&amp;w</password>"}},
      {"RegisterUser",
       [](websvc_r& w, callback_m* cb) { w.register_user_by_admin("u1", "pw1", cb); },
       {"<userName>u1</userName>", "<passWord>pw1</passWord>"}},
      {"DeleteUser",
       [](websvc_r& w, callback_m* cb) { w.delete_user_by_admin("u2", cb); },
       {"<userName>u2</userName>"}},
      {"ResetUserPassWord",
       [](websvc_r& w, callback_m* cb) { w.reset_user_password_by_admin("u3", cb); },
       {"<userName>u3</userName>"}},
      {"BindDevice",
       [](websvc_r& w, callback_m* cb) { w.bind_device_to_user_by_admin("u4", "SN4", "dp", cb); },
       {"<userName>u4</userName>", "<sn>SN4</sn>", "<devicePassword>dp</devicePassword>"}},
      {"UnbindDevice",
       [](websvc_r& w, callback_m* cb) { w.unbind_device_from_user_by_admin("u5", nullptr, cb); },
       {"<userName>u5</userName>", "<sn />"}},
      {"GetDeviceInfoBySN",
       [](websvc_r& w, callback_m* cb) { w.get_device_by_sn_admin("SN6", cb); },
       {"<sn>SN6</sn>"}},
  };
  // Each operation's SOAP action is the service namespace and the operation name joined by a
  // slash.
  std::string ns = service_settings().service_namespace;
  for (const admin_op_t& op : ops) {
    SCOPED_TRACE(op.operation);
    // Counting requests before the call lets the test check that exactly one request is made per
    // operation.
    size_t before = platform.requests().size();
    // Whatever the reply (the default one is an HTTP failure), the
    // completion comes once.
    std::string name = op.operation;
    auto start_op = [&](callback_m* cb) { op.start(ws, cb); };
    // Each call is awaited with the completion shape of its operation: a flag for sign-in, a
    // device record for the lookup, and numbers for the rest.
    if (name == "Authenticate")
      flag_call(start_op);
    else if (name == "GetDeviceInfoBySN")
      call<int, _QVNetAlarmDeviceInfo>(start_op);
    else
      number(start_op);
    ASSERT_EQ(platform.requests().size(), before + 1);
    const qvsim::platform_request_t q = last();
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.path, "/Service/Manage.asmx");
    EXPECT_EQ(q.soap_action, ns + "/" + name);
    EXPECT_NE(q.body.find("<" + name + " xmlns=\"" + ns + "\">"), std::string::npos) << q.body;
    // at moves past each match, so an element that appears only earlier in the body fails the
    // in-order check.
    size_t at = 0;
    for (const std::string& e : op.elements) {
      size_t found = q.body.find(e, at);
      ASSERT_NE(found, std::string::npos) << e << " in order in " << q.body;
      at = found + e.size();
    }
    // Another userName element after the last expected element would mean a field was sent twice.
    EXPECT_EQ(q.body.find("<userName>", at), std::string::npos) << "no element twice";
  }
}

TEST_F(Admin, SignInIsTrueOnlyForExactlyTrue) {
  struct row_t {
    const char* result;  // null: the result element is missing
    flag_t expected;
  };
  // The second true row follows several refusals and shows that a success sets the flag again
  // after refusals cleared it.
  const row_t rows[] = {
      {"true", {0, true}},          {"True", {k_refused, false}},
      {"TRUE", {k_refused, false}}, {"false", {k_refused, false}},
      {"1", {k_refused, false}},    {"", {static_cast<int>(SVC_ERR_EMPTY_REPLY), false}},
      {"true", {0, true}},          {nullptr, {static_cast<int>(SVC_ERR_EMPTY_REPLY), false}},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.result ? row.result : "(missing)");
    // A missing result is sent bare, so the response holds only an unrelated element.
    if (row.result)
      answer("Authenticate", row.result);
    else
      answer_bare("Authenticate",
                  envelope("<AuthenticateResponse><Other>true</Other></AuthenticateResponse>"));
    EXPECT_EQ(admin_sign_in(), row.expected);
    // The session's logged_in flag follows every answered sign-in, whether true or false.
    EXPECT_EQ(impl()->logged_in.load(), std::get<1>(row.expected));
  }
}

TEST_F(Admin, FailedSignInExchangeKeepsTheFlagAndCookiesTravelWithIt) {
  // A client sign-in leaves the session's cookies and the flag set.
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  std::string cookie = platform.requests().back().header("Cookie");
  // An HTML 500 page makes the exchange itself fail, as opposed to an answered refusal.
  platform.script("Authenticate", qvsim::html_page(500, "Internal Server Error"));
  EXPECT_EQ(admin_sign_in(), flag_t(k_http, false));
  EXPECT_TRUE(impl()->logged_in.load()) << "an exchange failure leaves the flag alone";
  const qvsim::platform_request_t q = last();
  EXPECT_EQ(q.path, "/Service/Manage.asmx");
  EXPECT_NE(q.header("Cookie").find("QVAuth="), std::string::npos)
      << "the kept cookie goes with the sign-in: " << q.header("Cookie");

  // A later refusal clears it; the next operation still is sent.
  answer("Authenticate", "no");
  EXPECT_EQ(admin_sign_in(), flag_t(k_refused, false));
  EXPECT_FALSE(impl()->logged_in.load());
  answer("DeleteUser", "0");
  EXPECT_EQ(number([&](callback_m* cb) { ws.delete_user_by_admin("x", cb); }), number_t(0, 0));
}

TEST_F(Admin, IntegerResultsAreReadWhereTheyStandOrGiveMinusOne) {
  struct op_t {
    const char* operation;
    std::function<void(websvc_r&, callback_m*)> start;
  };
  const op_t ops[] = {
      {"RegisterUser", [](websvc_r& w, callback_m* cb) { w.register_user_by_admin("a", "b", cb); }},
      {"DeleteUser", [](websvc_r& w, callback_m* cb) { w.delete_user_by_admin("a", cb); }},
      {"ResetUserPassWord",
       [](websvc_r& w, callback_m* cb) { w.reset_user_password_by_admin("a", cb); }},
      {"BindDevice",
       [](websvc_r& w, callback_m* cb) { w.bind_device_to_user_by_admin("a", "s", "p", cb); }},
      {"UnbindDevice",
       [](websvc_r& w, callback_m* cb) { w.unbind_device_from_user_by_admin("a", "s", cb); }},
  };
  for (const op_t& op : ops) {
    SCOPED_TRACE(op.operation);
    std::string name = op.operation;
    // Each operation's result element is looked up as its name with Result appended.
    std::string result = name + "Result";
    auto run = [&] { return number([&](callback_m* cb) { op.start(ws, cb); }); };
    answer(op.operation, "0");
    // The first value is the exchange code and the second is the platform's number, so a result of
    // 0 gives (0, 0).
    EXPECT_EQ(run(), number_t(0, 0));
    answer(op.operation, "-7");
    EXPECT_EQ(run(), number_t(0, -7)) << "the platform's number travels in the second value";
    answer(op.operation, "");
    EXPECT_EQ(run(), number_t(0, -1)) << "a result without text";
    // The response element may have any name; the result is found under
    // it.
    answer_bare(op.operation, envelope("<Whatever><" + result + ">12</" + result + "></Whatever>"));
    EXPECT_EQ(run(), number_t(0, 12));
    answer_bare(op.operation,
                envelope("<" + name + "Response><Other>5</Other></" + name + "Response>"));
    EXPECT_EQ(run(), number_t(0, -1)) << "a reply without the result element";
    answer_bare(op.operation, envelope(""));
    EXPECT_EQ(run(), number_t(0, -1)) << "a body without a response element";
    platform.script(op.operation, qvsim::html_page(500, "Internal Server Error"));
    // A failed exchange gives the HTTP error code and 0, not -1, so -1 marks only an answered
    // reply without a usable number.
    EXPECT_EQ(run(), number_t(k_http, 0));
  }
}

// Builds a device lookup result with one element per record field; only the channel text and
// whether Name is present vary between tests.
std::string device_xml(const std::string& channel, bool with_name) {
  return el("ID", "42") + el("SN", "QV0000000042") +
         (with_name ? el("Name", "Front door") : std::string()) + el("URI", "10.1.2.3:8000") +
         el("EthernetURI", "192.168.1.9:8000") + el("LastUpdate", "2024-05-06 07:08:09") +
         el("MediaType", "2") + el("Channel", channel) + el("Model", "QV-IPC-200") +
         el("Hardware", "HW1.1") + el("Software", "SW3.2.1") + el("UseTransferService", "1") +
         el("ServerStatus", "3") + el("NATServerIP1", "203.0.113.1") +
         el("NATServerIP2", "203.0.113.2") + el("NATServerPort1", "7001") +
         el("NATServerPort2", "7002") + el("RelayServerIP", "203.0.113.3") +
         el("RelayServerPort", "7003") + el("ServerSN", "SRV-1") + el("ServerPWD", "srv-secret");
}

TEST_F(Admin, DeviceRecordIsFilledFieldByField) {
  answer("GetDeviceInfoBySN", device_xml("1,2,3,4", true));
  auto [code, d] = device("QV0000000042");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(int32_t{d.ID}, 42);
  EXPECT_STREQ(d.SN, "QV0000000042");
  EXPECT_STREQ(d.Name, "Front door");
  EXPECT_STREQ(d.URI, "10.1.2.3:8000");
  EXPECT_STREQ(d.EthernetURI, "192.168.1.9:8000");
  EXPECT_STREQ(d.LastUpdate, "2024-05-06 07:08:09");
  EXPECT_EQ(int32_t{d.MediaType}, 2);
  EXPECT_STREQ(d.Channel, "1,2,3,4");
  EXPECT_STREQ(d.Model, "QV-IPC-200");
  EXPECT_STREQ(d.Hardware, "HW1.1");
  EXPECT_STREQ(d.Software, "SW3.2.1");
  EXPECT_EQ(int32_t{d.UseTransferService}, 1);
  EXPECT_EQ(int32_t{d.ServerStatus}, 3);
  EXPECT_STREQ(d.NATServerIP1, "203.0.113.1");
  EXPECT_STREQ(d.NATServerIP2, "203.0.113.2");
  EXPECT_EQ(int32_t{d.NATServerPort1}, 7001);
  EXPECT_EQ(int32_t{d.NATServerPort2}, 7002);
  EXPECT_STREQ(d.RelayServerIP, "203.0.113.3");
  EXPECT_EQ(int32_t{d.RelayServerPort}, 7003);
  EXPECT_STREQ(d.ServerSN, "SRV-1");
  EXPECT_STREQ(d.ServerPWD, "srv-secret");
  // The requested serial number is sent in the sn element.
  EXPECT_NE(last().body.find("<sn>QV0000000042</sn>"), std::string::npos);
}

TEST_F(Admin, DeviceRecordFieldsAreCutAndMissingOnesStayZero) {
  // The channel is 2000 characters with a marker at index 1022, the last character expected to
  // survive the cut, so the cut length can be checked exactly.
  std::string channel(2000, 'c');
  channel[1022] = 'X';
  std::string xml = device_xml(channel, false);
  // An over-long text in every kind of field stays within it.
  xml.replace(xml.find("<SN>QV0000000042</SN>"), 21, el("SN", std::string(100, 's')));
  xml.replace(xml.find("<NATServerIP1>203.0.113.1</NATServerIP1>"), 40,
              el("NATServerIP1", "2001:db8:ffff:ffff:ffff:ffff:ffff:1"));
  xml.replace(xml.find("<ID>42</ID>"), 11, "<ID />");
  answer("GetDeviceInfoBySN", xml);
  auto [code, d] = device("s");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(int32_t{d.ID}, -1) << "an ID without text";
  // A 100-character serial number is cut to 63 characters.
  EXPECT_EQ(std::string(d.SN), std::string(63, 's'));
  EXPECT_STREQ(d.Name, "") << "missing";
  EXPECT_STREQ(d.URI, "10.1.2.3:8000") << "fields after a missing one are still read";
  EXPECT_EQ(std::strlen(d.Channel), 1023u);
  EXPECT_EQ(std::string(d.Channel), channel.substr(0, 1023));
  // The long IPv6 text is cut to its first 15 characters.
  EXPECT_STREQ(d.NATServerIP1, "2001:db8:ffff:f");
  EXPECT_STREQ(d.ServerPWD, "srv-secret");
  EXPECT_EQ(int32_t{d.RelayServerPort}, 7003);

  // A missing ID is 0; a reply without the body gives the all-zero record.
  answer("GetDeviceInfoBySN", el("SN", "only"));
  auto [code2, d2] = device("s");
  EXPECT_EQ(code2, 0);
  EXPECT_EQ(int32_t{d2.ID}, 0);
  EXPECT_STREQ(d2.SN, "only");
  // A record of all zero bytes, used as the reference for whole-record comparisons.
  _QVNetAlarmDeviceInfo zero;
  std::memset(&zero, 0, sizeof zero);
  // The device elements sit under an unknown element with no Body, so nothing is read: the record
  // stays all zero while the code is still 0.
  answer_bare("GetDeviceInfoBySN",
              "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"x\"><Other>" +
                  device_xml("1", true) + "</Other></soap:Envelope>");
  auto [code3, d3] = device("s");
  EXPECT_EQ(code3, 0);
  EXPECT_EQ(std::memcmp(&d3, &zero, sizeof zero), 0);
  // A failed exchange also leaves the record all zero, and returns the HTTP error code.
  platform.script("GetDeviceInfoBySN", qvsim::html_page(500, "Internal Server Error"));
  auto [code4, d4] = device("s");
  EXPECT_EQ(code4, k_http);
  EXPECT_EQ(std::memcmp(&d4, &zero, sizeof zero), 0);
}

TEST_F(Admin, NullCompletionStillSendsTheRequest) {
  answer("RegisterUser", "0");
  // With a null completion, RegisterUser is still sent, but nothing reports back.
  ws.register_user_by_admin("quiet", "pw", nullptr);
  answer("DeleteUser", "3");
  // Waiting on the DeleteUser completion gives the earlier request, sent without a callback, time
  // to go out; the second-to-last request is then checked to be RegisterUser.
  EXPECT_EQ(number([&](callback_m* cb) { ws.delete_user_by_admin("loud", cb); }), number_t(0, 3));
  ASSERT_GE(platform.requests().size(), 2u);
  auto q = platform.requests();
  EXPECT_EQ(q[q.size() - 2].operation, "RegisterUser");
  EXPECT_NE(q[q.size() - 2].body.find("<userName>quiet</userName>"), std::string::npos);
}

}  // namespace
