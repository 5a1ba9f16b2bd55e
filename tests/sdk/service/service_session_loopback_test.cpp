// The platform session component against the simulated platform: sign-in,
// the user record, logout, time, address, the methods without a platform
// operation, and teardown.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/runtime/log.h"
#include "sdk/service/service_result_codes.h"
#include "tests/sdk/runtime/async_test_support.h"
#include "tests/sdk/service/websvc_test_support.h"

namespace {

using qvsim::platform_reply_t;
using qvsim::soap_ok;
using servicetest::flag_t;
using servicetest::results_t;
using servicetest::SessionTest;

// Null becomes "(null)" so absent user fields compare as strings.
std::string text_or_null(const char* t) { return t ? t : "(null)"; }

// Before any sign-in, logout completes inline with SVC_ERR_NOT_SIGNED_IN and opens no connection.
TEST_F(SessionTest, LogoutBeforeSignInCompletesAtOnceWithoutAConnection) {
  results_t<int, bool> r;
  ws.logout(r.make().get());
  // Called inline, before logout returned.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.last(), flag_t(static_cast<int>(SVC_ERR_NOT_SIGNED_IN), false));
  EXPECT_EQ(platform.connections(), 0);
}

// The completion reads the user name itself, so the test proves GetUserInfo had filled the record
// before the sign-in reported.
TEST_F(SessionTest, SignInCompletesOnlyAfterTheUserRecordIsFilled) {
  std::string name_seen_in_completion;
  results_t<int, bool> r;
  ws.authenticate("alice", "alice-Pa55", r.make([&](int, bool) {
                                            name_seen_in_completion =
                                                text_or_null(ws.user_info()->Name);
                                          }).get());
  ASSERT_TRUE(r.wait(1));
  EXPECT_EQ(r.last(), flag_t(0, true));
  EXPECT_EQ(name_seen_in_completion, "alice");
  EXPECT_EQ(operations(), (std::vector<std::string>{"AuthenticateV2", "GetUserInfo"}));
  auto reqs = platform.requests();
  EXPECT_NE(reqs[0].body.find("<name>alice</name>"), std::string::npos);
  EXPECT_NE(reqs[0].body.find("<pass>alice-Pa55</pass>"), std::string::npos);
  // The first request has no cookie; the session cookie only arrives with its reply.
  EXPECT_FALSE(reqs[0].has_header("Cookie"));
  // The session cookie goes back; the ASP.NET one does not.
  EXPECT_NE(reqs[1].header("Cookie").find("QVAuth="), std::string::npos);
  EXPECT_EQ(reqs[1].header("Cookie").find("ASP.NET"), std::string::npos);

  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.logout(cb); }), flag_t(0, true));
  EXPECT_EQ(operations().back(), "Logout");
  results_t<int, bool> again;
  // The session is signed out after Logout, so a second logout completes locally and no fourth
  // request is sent.
  ws.logout(again.make().get());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again.last(), flag_t(static_cast<int>(SVC_ERR_NOT_SIGNED_IN), false));
  EXPECT_EQ(platform.requests().size(), 3u);
}

// Code 14 counts as signed in: its description is kept, no GetUserInfo is sent, and the user name
// stays null.
TEST_F(SessionTest, Code14SignsInWithItsDescriptionAndNoUserRequest) {
  EXPECT_EQ(sign_in("carol", "carol-Pa55"), flag_t(14, true));
  EXPECT_STREQ(ws.get_describe(), "The password is about to expire");
  EXPECT_EQ(operations(), (std::vector<std::string>{"AuthenticateV2"}));
  EXPECT_TRUE(ws.user_info()->Name == nullptr);
  // Signed in: logout goes to the platform.
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.logout(cb); }), flag_t(0, true));
}

// SVC_SIGN_IN_TRY_OLDER reports that AuthenticateV2 faulted; the caller then signs in with
// authenticate_v1, which goes on to fetch the user record.
TEST_F(SessionTest, AFaultedSignInGivesMinus1001AndTheOlderSignInFollows) {
  EXPECT_EQ(sign_in("dave", "dave-Pa55"), flag_t(SVC_SIGN_IN_TRY_OLDER, false));
  EXPECT_STREQ(ws.get_describe(), "Method AuthenticateV2 is not supported");
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.authenticate_v1("dave", "dave-Pa55", cb); }),
            flag_t(0, true));
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"AuthenticateV2", "Authenticate", "GetUserInfo"}));
  auto reqs = platform.requests();
  EXPECT_NE(reqs[1].body.find("<name>dave</name>"), std::string::npos);
  EXPECT_NE(reqs[1].body.find("<pass>dave-Pa55</pass>"), std::string::npos);
  EXPECT_STREQ(ws.user_info()->NickName, "Dave");
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.logout(cb); }), flag_t(0, true));
}

// Every refusal leaves the session signed out; describe changes only when the reply has a
// Description or, on the first row, through the fixture's wrong-password reply.
TEST_F(SessionTest, SignInRepliesOtherThanSuccess) {
  struct row {
    const char* what;
    bool v2;
    std::string result;  // "-" for a reply without a result element
    flag_t expected;
    const char* describe;  // after the call; the previous text is "earlier"
  } rows[] = {
      {"v2 wrong password", true, "", flag_t(7, false), "Wrong user name or password"},
      {"v2 code 7 with description", true, "<Code>7</Code><Description>No</Description>",
       flag_t(7, false), "No"},
      {"v2 empty code", true, "<Code></Code>", flag_t(-1, false), "earlier"},
      {"v2 no code", true, "<Other>1</Other>", flag_t(0, false), "earlier"},
      {"v2 code 3 without description", true, "<Code>3</Code>", flag_t(3, false), "earlier"},
      {"v2 empty description", true, "<Code>3</Code><Description></Description>", flag_t(3, false),
       "earlier"},
      {"v2 no result", true, "-", flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false), "earlier"},
      {"v1 refused", false, "5", flag_t(0, false), "earlier"},
      {"v1 no result", false, "-", flag_t(0, false), "earlier"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const char* op = r.v2 ? "AuthenticateV2" : "Authenticate";
    // A signed-in session first, so that every refusal must clear it.
    ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
    // The first row's refusal comes from the fixture; the others are
    // scripted.
    if (!r.result.empty()) {
      // "-" stands for an envelope with an empty body and no result element.
      std::string envelope = r.result == "-" ? "<soap:Envelope><soap:Body/></soap:Envelope>"
                                             : qvsim::soap_response_envelope(op, r.result);
      platform.script(op, qvsim::http_reply(200, "OK", envelope));
    }
    impl()->describe = "earlier";
    flag_t got = flag_call([&](callback_m* cb) {
      if (r.v2)
        ws.authenticate("alice", "wrong", cb);
      else
        ws.authenticate_v1("alice", "wrong", cb);
    });
    EXPECT_EQ(got, r.expected);
    EXPECT_STREQ(ws.get_describe(), r.describe);
    // Logout completing inline shows the session was no longer signed in.
    results_t<int, bool> out;
    ws.logout(out.make().get());
    EXPECT_EQ(out.size(), 1u) << "a refused sign-in leaves the session signed out";
  }
}

TEST_F(SessionTest, OlderSignInAcceptsZeroOrAnEmptyResult) {
  for (const char* result : {"0", ""}) {
    SCOPED_TRACE(result);
    // The scripted reply carries the session the simulated service opens for bob, so GetUserInfo
    // that follows sees bob's record.
    platform.script("Authenticate", soap_ok("Authenticate", result, service.open_session("bob")));
    EXPECT_EQ(flag_call([&](callback_m* cb) { ws.authenticate_v1("bob", "x", cb); }),
              flag_t(0, true));
    EXPECT_EQ(int32_t{ws.user_info()->ID}, 1002);
    EXPECT_EQ(operations().back(), "GetUserInfo");
  }
}

// One expected user record; null strings mean the field must be null.
struct user_row {
  const char* what;
  const char* account;  // null: a scripted GetUserInfo reply without its result
  int id;
  const char* name;
  const char* tel;
  const char* email;
  bool email_valid;
  int actor;
  const char* role1;
  const char* role2;
  bool alarm;
  int transfer;
};

TEST_F(SessionTest, UserRecordTable) {
  const char* pass[] = {"alice-Pa55", "bob-Pa55"};
  user_row rows[] = {
      {"three roles, EmailValid 1", "alice", 1001, "alice", "010-1234", "alice@example.invalid",
       true, 2, "viewer", "operator", true, 3},
      // Follows alice on the same session: Role2 must not survive.
      {"one role, EmailValid true", "bob", 1002, "bob", nullptr, "bob@example.invalid", false, 0,
       "viewer", nullptr, false, 0},
      {"no result element", nullptr, -1, nullptr, nullptr, nullptr, false, -1, nullptr, nullptr,
       false, 0},
  };
  for (const user_row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.account) {
      // The password index follows the id: 1001 is alice and 1002 is bob.
      ASSERT_EQ(sign_in(r.account, pass[r.id - 1001]), flag_t(0, true));
    } else {
      platform.script("GetUserInfo",
                      qvsim::http_reply(200, "OK",
                                        "<soap:Envelope><soap:Body><GetUserInfoResponse/>"
                                        "</soap:Body></soap:Envelope>"));
      // A reply with no result element still completes with success, and the record is reset to id
      // -1, null texts and false flags.
      EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_user_info(cb); }), flag_t(0, true));
    }
    const _USER_INFO* u = ws.user_info();
    EXPECT_EQ(int32_t{u->ID}, r.id);
    EXPECT_EQ(text_or_null(u->Name), text_or_null(r.name));
    EXPECT_EQ(text_or_null(u->Tel), text_or_null(r.tel));
    EXPECT_EQ(text_or_null(u->Email), text_or_null(r.email));
    EXPECT_EQ(u->EmailValid, r.email_valid);
    EXPECT_EQ(int32_t{u->Actor}, r.actor);
    EXPECT_EQ(text_or_null(u->Role1), text_or_null(r.role1));
    EXPECT_EQ(text_or_null(u->Role2), text_or_null(r.role2));
    EXPECT_EQ(u->UseAlarmService, r.alarm);
    EXPECT_EQ(int32_t{u->UseTransferService}, r.transfer);
  }
  const _USER_INFO* u = ws.user_info();
  // After every row NickName and LastLoginDate stay null.
  EXPECT_TRUE(u->NickName == nullptr);
  EXPECT_TRUE(u->LastLoginDate == nullptr);
}

// A faulted GetUserInfo completes with SVC_ERR_HTTP and leaves the earlier record as it was.
TEST_F(SessionTest, UserInfoFailureLeavesTheRecord) {
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  platform.script("GetUserInfo", qvsim::soap_fault("boom"));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_user_info(cb); }),
            flag_t(static_cast<int>(SVC_ERR_HTTP), false));
  EXPECT_STREQ(ws.user_info()->Name, "alice");
}

TEST_F(SessionTest, ServerTimeAndAddress) {
  // No time is stored before the first GetTime reply.
  EXPECT_EQ(ws.server_time(), nullptr);
  // Without a completion the time is stored and nothing reports; the next
  // request is sent only after it.
  ws.get_server_time(nullptr);
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_my_ip(cb); }), flag_t(0, true));
  EXPECT_STREQ(ws.server_time(), "2024-05-06 07:08:09.123");

  service.set_server_time("2025-01-01 00:00:00");
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_server_time(cb); }), flag_t(0, true));
  EXPECT_STREQ(ws.server_time(), "2025-01-01 00:00:00");

  // The result sits under GetTimeX instead of the expected response element, so the reply reads as
  // empty and the stored time is kept.
  platform.script(
      "GetTime",
      qvsim::http_reply(200, "OK", qvsim::soap_response_envelope("GetTimeX", "2030-01-01")));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_server_time(cb); }),
            flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false));
  EXPECT_STREQ(ws.server_time(), "2025-01-01 00:00:00");

  platform.script("GetMyIP", soap_ok("GetMyIP", "false"));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_my_ip(cb); }), flag_t(0, false));
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"GetTime", "GetMyIP", "GetTime", "GetTime", "GetMyIP"}));
}

// Every reply except a fault signs the session out; a fault keeps it signed in, and its fault text
// becomes the description.
TEST_F(SessionTest, LogoutReplies) {
  struct row {
    const char* what;
    platform_reply_t reply;
    flag_t expected;
    const char* describe;
    bool still_signed_in;
  } rows[] = {
      {"code 3 with description",
       soap_ok("Logout", "<Code>3</Code><Description>Busy</Description>"), flag_t(3, false), "Busy",
       false},
      {"code 3 without description", soap_ok("Logout", "<Code>3</Code>"), flag_t(3, false),
       "earlier", false},
      {"no code", soap_ok("Logout", "<X>1</X>"), flag_t(0, false), "earlier", false},
      {"no result", qvsim::http_reply(200, "OK", "<soap:Envelope/>"),
       flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false), "earlier", false},
      {"fault", qvsim::soap_fault("Session store unavailable"),
       flag_t(static_cast<int>(SVC_ERR_HTTP), false), "Session store unavailable", true},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
    impl()->describe = "earlier";
    platform.script("Logout", r.reply);
    EXPECT_EQ(flag_call([&](callback_m* cb) { ws.logout(cb); }), r.expected);
    EXPECT_STREQ(ws.get_describe(), r.describe);
    EXPECT_EQ(impl()->logged_in.load(), r.still_signed_in);
  }
}

// A call made on the session once its Logout is under way (by a caller
// that took the session just before the logout) ends at once with
// SVC_ERR_CANCELLED and never reaches the platform, even while the Logout
// waits for its answer; a sign-in opens the session again. Logged out
// before any sign-in, the session is closed just the same.
TEST_F(SessionTest, CallsMadeOnceTheLogoutIsUnderWayEndAtOnceUnsent) {
  // The gate holds the Logout answer back, so the calls below are made while Logout is still
  // waiting.
  asynctest::gate_t answer;
  platform.on("Logout", [&](const qvsim::platform_request_t&) {
    answer.wait();
    return soap_ok("Logout", "<Code>1</Code>");
  });
  const std::vector<std::function<void(callback_m*)>> calls = {
      [&](callback_m* cb) { ws.get_group_list(cb); },
      [&](callback_m* cb) { ws.get_server_time(cb); },
      [&](callback_m* cb) { ws.unbind_device(7, cb); },
      [&](callback_m* cb) { ws.rename_device(7, "x", cb); },
  };
  const flag_t cancelled(static_cast<int>(SVC_ERR_CANCELLED), false);
  for (bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in ? "signed in" : "never signed in");
    if (signed_in) {
      ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
    }
    const size_t sent = platform.requests().size();
    results_t<int, bool> logout;
    ws.logout(logout.make().get());
    if (signed_in) {
      // Waits until Logout has reached the platform, so the calls are made after it was sent.
      ASSERT_TRUE(platform.wait_requests(sent + 1));
    }
    // Each call, including unbind and rename, must end with SVC_ERR_CANCELLED without a request
    // being sent.
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(flag_call(calls[i]), cancelled) << i;
    answer.open();
    ASSERT_TRUE(logout.wait(1));
    EXPECT_EQ(logout.last(),
              signed_in ? flag_t(0, true) : flag_t(static_cast<int>(SVC_ERR_NOT_SIGNED_IN), false));
    // Only the signed-in pass sends a request, the Logout itself.
    EXPECT_EQ(platform.requests().size(), sent + (signed_in ? 1 : 0));
  }
  ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  // After a new sign-in, calls reach the platform again.
  EXPECT_NE(std::get<0>(flag_call(calls[2])), static_cast<int>(SVC_ERR_CANCELLED));
  EXPECT_EQ(operations().back(), "UnbindDevice");
}

// These methods have no platform operation: each completes with SVC_ERR_NO_OPERATION, inline
// without a strand and later on the completion's own strand when it has one.
TEST_F(SessionTest, MethodsWithoutAnOperationCompleteAtOnceWithoutTraffic) {
  std::vector<std::function<void(callback_m*)>> stubs = {
      [&](callback_m* cb) { ws.get_dispatch_alarm("x", ~0ull, cb); },
      [&](callback_m* cb) { ws.get_history_alarm(nullptr, -1, 0, 9, "a", nullptr, cb); },
      [&](callback_m* cb) { ws.handle_alarm(1, 2, nullptr, cb); },
      [&](callback_m* cb) { ws.get_alarm_handled_history(0, "a", "b", "c", cb); },
      [&](callback_m* cb) { ws.get_transfer_service_info(nullptr, cb); },
      [&](callback_m* cb) { ws.get_disposing_alarm("a", "b", 3, cb); },
      [&](callback_m* cb) { ws.update_handled_alarm(nullptr, 0, "", cb); },
      [&](callback_m* cb) { ws.get_sms_alarm_detail_bill("a", nullptr, 1, "b", 2, 3, 4, cb); },
  };
  for (size_t i = 0; i < stubs.size(); ++i) {
    SCOPED_TRACE(i);
    results_t<int, bool> r;
    stubs[i](r.make().get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.last(), flag_t(static_cast<int>(SVC_ERR_NO_OPERATION), false));
    // A completion with a strand of its own gets the call there, later.
    results_t<int, bool> later;
    bas::callback<void(int, bool)> cb = later.make();
    strand_r s;
    s.create();
    cb.set_strand(s);
    // Starts true so that false afterwards proves the completion ran only after the call returned.
    bool ran_inline = true;
    servicetest::run_on(s, [&] {
      stubs[i](cb.get());
      ran_inline = later.size() != 0;
    });
    EXPECT_FALSE(ran_inline);
    ASSERT_TRUE(later.wait(1));
    EXPECT_EQ(later.last(), flag_t(static_cast<int>(SVC_ERR_NO_OPERATION), false));
    s.release();
  }
  // None of the calls opened a connection.
  EXPECT_EQ(platform.connections(), 0);
}

TEST_F(SessionTest, TreeAndFixedAccessors) {
  device_manager_r a = ws.get_tree();
  device_manager_r b = ws.get_tree();
  ASSERT_FALSE(a.empty());
  // Both references share the same handle to the one tree.
  EXPECT_EQ(a.h, b.h);
  EXPECT_NE(a.get_root(), nullptr);
  a.release();
  b.release();
  EXPECT_TRUE(ws.vas_info_list()->empty());
  EXPECT_TRUE(ws.transfer_info_list()->empty());
  EXPECT_TRUE(ws.get_alarm_history_list()->empty());
  EXPECT_EQ(ws.get_alarm_history_count(), 0);
  EXPECT_EQ(ws.get_sys_noti_info_count(), 0);
  EXPECT_EQ(ws.server_version(), nullptr);
  // Before any reply the description is empty, not null.
  EXPECT_STREQ(ws.get_describe(), "");
  const vas_user_record* v = ws.vas_user_info();
  for (unsigned char c : v->bytes) EXPECT_EQ(c, 0);
}

// Releasing the last session reference while a delayed reply is pending must still call the
// completion exactly once.
TEST_F(SessionTest, ReleasedWhileARequestIsInFlightItStillCompletesOnce) {
  platform_reply_t slow = soap_ok("GetMyIP", "127.0.0.1");
  slow.delay_ms = 100;
  platform.script("GetMyIP", slow);
  results_t<int, bool> r;
  {
    bas::callback<void(int, bool)> cb = r.make();
    ws.get_my_ip(cb.get());
  }  // the caller's reference to the record is gone
  websvc_r other = ws;
  // Clears ws so TearDown does not release the session a second time.
  ws = websvc_r();  // the teardown's release must not find it again
  other.release();
  ASSERT_TRUE(r.wait(1));
  EXPECT_EQ(r.last(), flag_t(0, true));
  EXPECT_EQ(r.size(), 1u);
}

// The log sink collects every line over good and refused sign-ins and a refused logout; no
// password or cookie name may appear in any of them.
TEST_F(SessionTest, PasswordsAndCookiesNeverReachTheLog) {
  std::vector<std::string> lines;
  std::mutex m;
  bio_log_sink_t old = bio_set_log_sink([&](const std::string& line) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(line);
  });
  sign_in("alice", "alice-Pa55");
  sign_in("alice", "secret-wrong-1");
  sign_in("dave", "dave-Pa55");
  flag_call([&](callback_m* cb) { ws.authenticate_v1("dave", "secret-wrong-2", cb); });
  flag_call([&](callback_m* cb) { ws.authenticate_v1("dave", "dave-Pa55", cb); });
  platform.script("Logout", soap_ok("Logout", "<Code>3</Code>"));
  flag_call([&](callback_m* cb) { ws.logout(cb); });
  bio_set_log_sink(old);
  std::lock_guard<std::mutex> g(m);
  // The refusals are logged, so an empty log would make the checks below prove nothing.
  ASSERT_FALSE(lines.empty()) << "the refusals are logged";
  for (const std::string& line : lines) {
    for (const char* secret :
         {"alice-Pa55", "secret-wrong-1", "dave-Pa55", "secret-wrong-2", "QVAuth", "ASP.NET"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
