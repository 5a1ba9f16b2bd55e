// The platform account calls against the simulated platform: every way a
// sign-in ends, the session's calls and accessors, and the calls made
// without a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sdk/protocol/session_settings.h"
#include "sdk/runtime/times.h"
#include "sdk/service/service_settings.h"
#include "sim/platform/sim_records.h"
#include "sim/platform/sim_service.h"
#include "tests/sdk/runtime/async_test_support.h"
#include "tests/support/loopback_peer.h"

namespace {

using qvsim::platform_reply_t;
using qvsim::soap_ok;

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sdk_init(), SDK_OK);
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    ASSERT_TRUE(service.load_records(qvsim::sim_platform_fixture("account_records.ini")));
    service.install();
    ASSERT_TRUE(platform.start());
  }
  void TearDown() override {
    for (void* s : sessions)
      if (s) server_logout(s);
    platform.stop();
  }

  server_login_param param(const char* user, const char* password) {
    server_login_param p{};
    p.host = host;
    p.port = platform.port();
    p.user = const_cast<char*>(user);
    p.password = const_cast<char*>(password);
    p.plat_type = type;
    p.plat_screen = screen;
    p.plat_version = version;
    p.keep_time = 60;
    return p;
  }

  // Signs in; the session (when there is one) is logged out at teardown.
  int login(const char* user, const char* password, void** out, char* err = nullptr,
            int err_size = 0) {
    server_login_param p = param(user, password);
    int r = server_login(&p, out, err, err_size);
    sessions.push_back(*out);
    return r;
  }
  void* signed_in(const char* user = "alice", const char* password = "alice-Pa55") {
    void* s = nullptr;
    EXPECT_EQ(login(user, password, &s), SDK_OK);
    EXPECT_NE(s, nullptr);
    return s;
  }

  std::vector<std::string> operations() {
    std::vector<std::string> out;
    for (const auto& r : platform.requests()) out.push_back(r.operation);
    return out;
  }
  int count_of(const std::string& op) {
    int n = 0;
    for (const auto& o : operations()) n += o == op;
    return n;
  }

  char host[16] = "127.0.0.1";
  char type[8] = "ios";
  char screen[16] = "iphone5";
  char version[8] = "1.0";
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  std::vector<void*> sessions;
};

// ---- sign-in

TEST_F(AccountTest, SignInWithTheCurrentFormFillsTheUserRecord) {
  void* s = nullptr;
  char err[32] = "untouched";
  ASSERT_EQ(login("alice", "alice-Pa55", &s, err, sizeof err), SDK_OK);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(err, "untouched");
  EXPECT_EQ(operations(), (std::vector<std::string>{"AuthenticateV2", "GetUserInfo"}));
  _USER_INFO* u = nullptr;
  ASSERT_EQ(server_get_user_info(s, &u), SDK_OK);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(int{u->ID}, 1001);
  EXPECT_STREQ(u->Name, "alice");
  EXPECT_STREQ(u->Email, "alice@example.invalid");
  EXPECT_TRUE(u->EmailValid);
  EXPECT_EQ(int{u->Actor}, 2);
  EXPECT_STREQ(u->Role1, "viewer");
  EXPECT_STREQ(u->Role2, "operator");
  EXPECT_TRUE(u->UseAlarmService);
  EXPECT_EQ(int{u->UseTransferService}, 3);
  // What the host told about itself travels with the sign-in.
  const std::string raw = platform.requests()[0].raw;
  EXPECT_NE(raw.find("ios"), std::string::npos);
  EXPECT_NE(raw.find("iphone5"), std::string::npos);
}

// The platform's test hold: the named call of the named account waits until
// the platform stops (far past the hold's start), while the same call of
// another account is answered meanwhile.
TEST_F(AccountTest, AHeldCallWaitsAndTheSameCallOfAnotherAccountDoesNot) {
  for (const char* call : {"Logout", "AuthenticateV2"}) {
    SCOPED_TRACE(call);
    platform.stop();
    platform.clear_requests();
    ASSERT_TRUE(platform.start());
    service.hold_call("erin", call, 600000);
    const bool logout = std::string(call) == "Logout";
    void* erin = logout ? signed_in("erin", "erin-Pa55") : nullptr;
    if (logout) sessions.back() = nullptr;  // logged out here
    std::atomic<bool> done{false};
    void* late = nullptr;
    const size_t before = platform.requests().size();
    std::thread held([&] {
      if (logout) {
        server_logout(erin);
      } else {
        server_login_param p = param("erin", "erin-Pa55");
        server_login(&p, &late, nullptr, 0);
      }
      done = true;
    });
    // erin's call has reached the platform before bob's is made.
    EXPECT_TRUE(platform.wait_requests(before + 1));
    EXPECT_EQ(platform.requests().back().operation, call);
    void* bob = signed_in("bob", "bob-Pa55");
    if (logout) {
      EXPECT_EQ(server_logout(bob), SDK_OK);
      sessions.back() = nullptr;
    }
    EXPECT_FALSE(done.load()) << "erin's call was answered during its hold";
    EXPECT_EQ(count_of(call), 2);
    service.hold_call("erin", call, 0);
    platform.stop();  // ends the hold
    held.join();
    if (late) server_logout(late);
  }
  ASSERT_TRUE(platform.start());
}

TEST_F(AccountTest, AnOlderPlatformIsAskedOnceWithTheOlderSignIn) {
  void* s = nullptr;
  ASSERT_EQ(login("dave", "dave-Pa55", &s), SDK_OK);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"AuthenticateV2", "Authenticate", "GetUserInfo"}));
  _USER_INFO* u = nullptr;
  ASSERT_EQ(server_get_user_info(s, &u), SDK_OK);
  EXPECT_STREQ(u->NickName, "Dave");
}

TEST_F(AccountTest, TheOlderSignInRefusedLeavesNoSession) {
  // The current form answers with a fault for everybody here, so the
  // older one is asked, and it refuses the password.
  platform.script("AuthenticateV2", qvsim::soap_fault("Method AuthenticateV2 is not supported"));
  void* s = reinterpret_cast<void*>(0x1);
  char err[32] = "untouched";
  EXPECT_EQ(login("alice", "wrong", &s, err, sizeof err), SDK_ERR_LOGIN_V1_REFUSED);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(count_of("Authenticate"), 1);
  EXPECT_EQ(count_of("GetUserInfo"), 0);
}

// An error page answering the current sign-in, a gateway's 502 included,
// may come from a platform that knows only the older sign-in, which is
// asked next; a gateway's 504 is no answer, and nothing more is asked. The
// user record's read takes a 502 page for an error page.
TEST_F(AccountTest, AnErrorPageTriesTheOlderSignInAndAGatewayTimeOutDoesNot) {
  struct row {
    const char* what;
    const char* operation;
    platform_reply_t page;
    int result;
    std::vector<std::string> asked;
  };
  const std::vector<std::string> older{"AuthenticateV2", "Authenticate", "GetUserInfo"};
  const row rows[] = {
      {"502", "AuthenticateV2", qvsim::html_page(502, "Bad Gateway"), SDK_OK, older},
      {"503", "AuthenticateV2", qvsim::html_page(503, "Service Unavailable"), SDK_OK, older},
      {"500 page", "AuthenticateV2", qvsim::html_page(500, "Internal Server Error"), SDK_OK, older},
      {"504",
       "AuthenticateV2",
       qvsim::html_page(504, "Gateway Time-out"),
       SDK_ERR_NO_ANSWER,
       {"AuthenticateV2"}},
      {"502 for the user record",
       "GetUserInfo",
       qvsim::html_page(502, "Bad Gateway"),
       0x00800003,
       {"AuthenticateV2", "GetUserInfo"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    platform.clear_requests();
    platform.script(r.operation, r.page);
    void* s = nullptr;
    EXPECT_EQ(login("alice", "alice-Pa55", &s), r.result);
    EXPECT_EQ(s != nullptr, r.result == SDK_OK);
    EXPECT_EQ(operations(), r.asked);
  }
}

TEST_F(AccountTest, ARefusalCopiesTheReasonAndLeavesNoSession) {
  struct {
    int err_size;
    const char* expected;
  } cases[] = {
      {64, "Wrong user name or password"},
      {6, "Wrong"},  // cut, with its NUL
      {1, ""},       // room for the NUL only
      {0, "untouched"},
  };
  for (const auto& c : cases) {
    void* s = reinterpret_cast<void*>(0x1);
    char err[64] = "untouched";
    EXPECT_EQ(login("alice", "wrong", &s, err, c.err_size), 7) << c.err_size;
    EXPECT_EQ(s, nullptr);
    EXPECT_STREQ(err, c.expected) << c.err_size;
  }
  void* s = nullptr;
  EXPECT_EQ(login("alice", "wrong", &s, nullptr, 64), 7);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(count_of("Authenticate"), 0);
}

TEST_F(AccountTest, SignedInWithANoticeKeepsTheSessionAndTellsTheNotice) {
  void* s = nullptr;
  char err[64] = "";
  ASSERT_EQ(login("carol", "carol-Pa55", &s, err, sizeof err), SDK_LOGIN_SIGNED_IN_NOTICE);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(err, "The password is about to expire");
  // A session like any other: it answers and signs out.
  long t = 0;
  EXPECT_EQ(server_get_server_time(s, &t), SDK_OK);
  EXPECT_EQ(server_logout(s), SDK_OK);
  EXPECT_EQ(operations().back(), "Logout");
}

TEST_F(AccountTest, ARefusalWithoutACodeIsNoSuccess) {
  // Neither success nor a reason: before, this answered 0 with no session.
  platform.script("AuthenticateV2",
                  soap_ok("AuthenticateV2", "<Description>Try later</Description>"));
  void* s = reinterpret_cast<void*>(0x1);
  char err[32] = "";
  EXPECT_EQ(login("alice", "alice-Pa55", &s, err, sizeof err), SDK_ERR_PLATFORM);
  EXPECT_EQ(s, nullptr);
  EXPECT_STREQ(err, "Try later");
}

TEST_F(AccountTest, AConnectionLostDuringSignInAnswersTheExchangeCode) {
  platform.script("AuthenticateV2", platform_reply_t::close_now());
  void* s = reinterpret_cast<void*>(0x1);
  int r = login("alice", "alice-Pa55", &s);
  EXPECT_EQ(s, nullptr);
  EXPECT_GT(r, 0);
  EXPECT_EQ(r & 0xFFF00000, 0x00800000) << std::hex << r;
  EXPECT_EQ(count_of("Authenticate"), 0);
}

// The platform client's deadlines, shortened: they alone end a call on a
// silent platform. The interface's own blocking time-out is made shorter
// still, to show that platform calls do not give up by it.
class SilentPlatformTest : public AccountTest {
 protected:
  void SetUp() override {
    service_settings_t s = service_before;
    s.connect_timeout_ms = 2000;
    s.send_timeout_ms = 2000;
    // Long enough for the answered calls (sign-in, sign-out) on a loaded
    // machine, short enough to wait for every silent one.
    s.reply_timeout_ms = 800;
    set_service_settings(s);
    session_settings_t w = session_settings();
    w.waiter_timeout_ms = 20;
    waiter_before = set_session_settings(w);
    AccountTest::SetUp();
  }
  void TearDown() override {
    AccountTest::TearDown();
    set_session_settings(waiter_before);
    set_service_settings(service_before);
  }
  void silence(const char* operation) {
    platform.on(operation,
                [](const qvsim::platform_request_t&) { return platform_reply_t::silence(); });
  }

  const service_settings_t service_before = service_settings();
  session_settings_t waiter_before;
};

constexpr int k_deadline = 0x0080001D;
// Sent whole, and the reply deadline passed without a whole answer.
constexpr int k_no_answer = SDK_ERR_NO_ANSWER;

TEST_F(SilentPlatformTest, ASignInWithoutAnswerEndsByTheDeadlineAndLeavesNoSession) {
  silence("AuthenticateV2");
  for (int run = 0; run < 2; ++run) {
    void* s = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(login("alice", "alice-Pa55", &s), k_no_answer) << run;
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(count_of("AuthenticateV2"), 2);
}

// Every call on a silent platform ends with its own result, the same on
// every run, once its request has been sent and its deadline has passed;
// nothing of it reaches the platform after it returned.
TEST_F(SilentPlatformTest, EveryCallEndsWithItsOwnResultAndNothingIsSentLater) {
  void* s = signed_in();
  for (const char* op :
       {"GetGroupList", "GetTransferServiceInfoEx", "GetTime", "BindDevice", "UnbindDevice",
        "RenameDevice", "GetAlarmHistory", "GetAlarmHistoryUnReadCount", "MarkAlarmHistoryAllRead",
        "MarkAlarmHistroyRead", "SilentCommand", "UserExists", "RegisterUserByMobile"})
    silence(op);
  const unsigned short port = platform.port();
  struct row {
    const char* operation;
    int expected;
    std::function<int()> call;
  };
  char* reply = nullptr;
  int n = 0;
  long t = 0;
  bool exists = false;
  const std::vector<row> rows = {
      {"GetGroupList", k_no_answer, [&] { return server_get_group_list(s); }},
      {"GetTransferServiceInfoEx", k_no_answer,
       [&] { return server_get_transfer_service_info(s); }},
      {"GetTime", SDK_ERR_ARGUMENT, [&] { return server_get_server_time(s, &t); }},
      {"BindDevice", k_no_answer, [&] { return server_bind_device(s, "SN1", "c", &n); }},
      {"UnbindDevice", k_no_answer, [&] { return server_unbind_device(s, 7); }},
      {"RenameDevice", k_no_answer, [&] { return server_rename_device(s, 7, "x"); }},
      {"GetAlarmHistory", SDK_ERR_ALARM_HISTORY,
       [&] {
         return server_get_alarm_history(s, "2016-01-01 00:00:00", "2016-01-02 00:00:00", 1);
       }},
      {"GetAlarmHistoryUnReadCount", SDK_ERR_ALARM_UNREAD_COUNT,
       [&] { return server_get_alarm_history_unread_count(s, &n); }},
      {"MarkAlarmHistoryAllRead", k_no_answer,
       [&] { return server_mark_alarm_history_all_read(s); }},
      {"MarkAlarmHistroyRead", k_no_answer,
       [&] { return server_mark_alarm_history_read(s, "1,2"); }},
      {"SilentCommand", k_no_answer,
       [&] { return server_common_command(s, "SilentCommand", "<x/>", &reply, &n); }},
      {"UserExists", k_no_answer, [&] { return server_user_exist(host, port, "bob", &exists); }},
      {"RegisterUserByMobile", k_no_answer,
       [&] { return server_register_user_by_mobile(host, port, "13800000000", "n", "p", "1"); }},
  };
  for (int run = 0; run < 2; ++run)
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.operation) + " run " + std::to_string(run));
      const int sent = count_of(r.operation);
      const size_t all = platform.requests().size();
      EXPECT_EQ(r.call(), r.expected);
      // Its one request is the last one (the platform may read it a little
      // after the call's deadline has passed).
      EXPECT_TRUE(platform.wait_requests(all + 1));
      EXPECT_EQ(count_of(r.operation), sent + 1) << ::testing::PrintToString(operations());
      EXPECT_EQ(operations().back(), r.operation);
    }
  EXPECT_EQ(reply, nullptr);
  // A call the platform answers is the sentinel: nothing else came before it.
  const size_t before = platform.requests().size();
  ASSERT_EQ(server_logout(s), SDK_OK);
  EXPECT_EQ(operations(), [&] {
    std::vector<std::string> all = operations();
    all.resize(before);
    all.push_back("Logout");
    return all;
  }());
}

// A call queued behind a silent one waits its turn: it is sent once the
// first has ended, and only returns after its own answer.
TEST_F(SilentPlatformTest, ACallQueuedBehindASilentOneIsSentBeforeItReturns) {
  void* s = signed_in();
  silence("GetGroupList");
  int first = -2;
  const size_t signed_in_requests = platform.requests().size();
  std::thread a([&] { first = server_get_group_list(s); });
  // The time, then the silent group list: the unbind goes out once the
  // platform holds the group list, so the two are recorded in send order
  // however late the platform's reading thread runs.
  EXPECT_TRUE(platform.wait_requests(signed_in_requests + 2));
  int second = server_unbind_device(s, 1);
  a.join();
  EXPECT_EQ(first, k_no_answer);
  const std::vector<std::string> ops = operations();
  ASSERT_EQ(count_of("UnbindDevice"), 1);
  EXPECT_EQ(ops.back(), "UnbindDevice");
  // Whatever the platform answered, it was an answer, not a give-up.
  EXPECT_NE(second, SDK_ERR_TIMEOUT);
  ASSERT_EQ(server_logout(s), SDK_OK);
  EXPECT_EQ(count_of("UnbindDevice"), 1);
  EXPECT_EQ(operations().back(), "Logout");
}

// Signing out does not wait behind a call on a silent platform: the call
// ends with the cut's code, not the deadline's, and the sign-out ends within
// its own deadline, answered or not. Every other deadline is far longer.
TEST_F(SilentPlatformTest, ASignOutCutsTheCallInProgressAndEndsWithinItsOwnDeadline) {
  constexpr int k_cut = 0x0080000F;
  constexpr int k_logout_ms = 1000;
  service_settings_t slow = service_before;
  slow.connect_timeout_ms = slow.send_timeout_ms = slow.reply_timeout_ms = 60000;
  slow.logout_timeout_ms = k_logout_ms;
  set_service_settings(slow);
  silence("GetGroupList");
  for (bool logout_answered : {true, false}) {
    SCOPED_TRACE(logout_answered ? "sign-out answered" : "sign-out silent");
    if (!logout_answered) silence("Logout");
    void* s = signed_in();
    const size_t before = platform.requests().size();
    int result = -2;
    std::thread call([&] { result = server_get_group_list(s); });
    // The time, then the silent group list.
    ASSERT_TRUE(platform.wait_requests(before + 2));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server_logout(s), SDK_OK);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    call.join();
    EXPECT_EQ(result, k_cut);
    EXPECT_LE(took, k_logout_ms + 1000);
    // The sign-out went out after the cut call, and nothing else.
    ASSERT_TRUE(platform.wait_requests(before + 3));
    const std::vector<std::string> ops = operations();
    EXPECT_EQ(std::vector<std::string>(ops.begin() + static_cast<long>(before), ops.end()),
              (std::vector<std::string>{"GetTime", "GetGroupList", "Logout"}));
  }
}

// A push-token registration on a silent token service ends within the
// sign-out's deadline, not by the far longer step deadlines.
TEST_F(SilentPlatformTest, ATokenRegistrationEndsWithinTheSignOutsDeadline) {
  constexpr int k_logout_ms = 1000;
  service_settings_t slow = service_before;
  slow.connect_timeout_ms = slow.send_timeout_ms = slow.reply_timeout_ms = 20000;
  slow.logout_timeout_ms = k_logout_ms;
  set_service_settings(slow);
  EXPECT_EQ(server_logout_timeout_ms(), k_logout_ms);
  qvsim::sim_platform_t gateway;
  qvsim::install_token_operations(gateway);
  gateway.on("SaveDeviceToken",
             [](const qvsim::platform_request_t&) { return platform_reply_t::silence(); });
  ASSERT_TRUE(gateway.start());
  void* s = signed_in();
  char gw[] = "127.0.0.1", key[] = "alice", tok[] = "tok-1", stamp[] = "1700000000",
       from[] = "2015-01-01T00:00:00", to[] = "2015-12-31T23:59:59", none[] = "", sig[] = "sig",
       set[] = "defaultSound";
  push_token_record t{gw, gateway.port(), key, 7, tok, 1, 0, stamp, from, to, none, sig, set};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server_save_token(s, &t), k_no_answer);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  EXPECT_LE(took, k_logout_ms + 1000);
  EXPECT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(server_logout(s), SDK_OK);
  gateway.stop();
}

// Every call that changes the platform or a device's record on it, on the
// ways it can end: sent and applied but never answered, answered only after
// its deadline, refused at once (a SOAP fault: a whole answer), and never
// sent (nothing listens). Only the first two are "no answer"; a refusal
// keeps its code and a call never sent never says "no answer".
TEST_F(SilentPlatformTest, ChangingCallsReportASentRequestWithoutAnswerAsSuch) {
  qvsim::sim_platform_t gateway;
  qvsim::install_token_operations(gateway);
  enum class mode_t { answer, never, late, refuse };
  auto mode = std::make_shared<std::atomic<mode_t>>(mode_t::answer);
  const std::vector<std::string> changing = {"BindDevice",
                                             "UnbindDevice",
                                             "RenameDevice",
                                             "MarkAlarmHistoryAllRead",
                                             "MarkAlarmHistroyRead",
                                             "RegisterUserWithEmail",
                                             "RequestMobileCaptcha",
                                             "ResetPasswordByEMail",
                                             "ResetPasswordByMobile",
                                             "RegisterUserByMobile",
                                             "SaveDeviceToken"};
  auto hold = [mode, changing](const qvsim::platform_request_t& r) {
    if (std::find(changing.begin(), changing.end(), r.operation) == changing.end()) return 0;
    switch (mode->load()) {
      case mode_t::never:
        return qvsim::sim_platform_t::k_never;
      case mode_t::late:
        return 3000;  // past the 800 ms reply deadline
      default:
        return 0;
    }
  };
  platform.set_answer_hold(hold);
  gateway.set_answer_hold(hold);
  ASSERT_TRUE(gateway.start());
  server_login_param p = param("alice", "alice-Pa55");
  // A connection per request: once the platform is gone, nothing is sent.
  p.keep_time = 0;
  void* s = nullptr;
  ASSERT_EQ(server_login(&p, &s, nullptr, 0), SDK_OK);
  sessions.push_back(s);
  qvtest::held_port refusing;
  ASSERT_NE(refusing.port(), 0);
  unsigned short port = platform.port();
  unsigned short gateway_port = gateway.port();
  char gw[] = "127.0.0.1", key[] = "alice", tok[] = "tok-1", stamp[] = "1700000000",
       from[] = "2015-01-01T00:00:00", to[] = "2015-12-31T23:59:59", none[] = "", sig[] = "sig",
       set[] = "defaultSound";
  int n = 0;
  struct row {
    const char* operation;
    int refused;
    std::function<int()> call;
  };
  const std::vector<row> rows = {
      {"BindDevice", SDK_ERR_BIND_REFUSED, [&] { return server_bind_device(s, "SN1", "c", &n); }},
      {"UnbindDevice", SDK_ERR_UNBIND_REFUSED, [&] { return server_unbind_device(s, 7); }},
      {"RenameDevice", 0x00800003, [&] { return server_rename_device(s, 7, "x"); }},
      {"MarkAlarmHistoryAllRead", SDK_ERR_ALARM_MARK_READ,
       [&] { return server_mark_alarm_history_all_read(s); }},
      {"MarkAlarmHistroyRead", SDK_ERR_ALARM_MARK_READ,
       [&] { return server_mark_alarm_history_read(s, "1,2"); }},
      {"RegisterUserWithEmail", SDK_ERR_PLATFORM,
       [&] { return server_register_user_with_email(host, port, "n", "p", "e@x.invalid"); }},
      {"RequestMobileCaptcha", SDK_ERR_PLATFORM,
       [&] { return server_request_mobile_captcha(host, port, "n", "13800000001"); }},
      {"ResetPasswordByEMail", SDK_ERR_PLATFORM,
       [&] { return server_reset_password_by_email(host, port, "n", "e@x.invalid"); }},
      {"ResetPasswordByMobile", SDK_ERR_PLATFORM,
       [&] { return server_reset_password_by_mobile(host, port, "n", "p", "138", "1234"); }},
      {"RegisterUserByMobile", SDK_ERR_PLATFORM,
       [&] { return server_register_user_by_mobile(host, port, "138", "nick", "p", "1234"); }},
      {"SaveDeviceToken", SDK_ERR_PLATFORM,
       [&] {
         push_token_record t{gw, gateway_port, key, 7, tok, 1, 0, stamp, from, to, none, sig, set};
         return server_save_token(s, &t);
       }},
  };
  for (mode_t m : {mode_t::never, mode_t::late, mode_t::refuse}) {
    mode->store(m);
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.operation) + " mode " + std::to_string(static_cast<int>(m)));
      if (m == mode_t::refuse) {
        platform.script(r.operation, qvsim::soap_fault("busy"));
        gateway.script(r.operation, qvsim::soap_fault("busy"));
      }
      qvsim::sim_platform_t& peer =
          std::string(r.operation) == "SaveDeviceToken" ? gateway : platform;
      const size_t all = peer.requests().size();
      EXPECT_EQ(r.call(), m == mode_t::refuse ? r.refused : k_no_answer);
      // It went out, once.
      EXPECT_EQ(peer.requests().size(), all + 1);
      EXPECT_EQ(peer.requests().back().operation, r.operation);
    }
  }
  // Nothing listens any more: never sent.
  mode->store(mode_t::answer);
  platform.stop();
  gateway.stop();
  port = refusing.port();
  gateway_port = refusing.port();
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.operation) + " unreachable");
    const int result = r.call();
    EXPECT_NE(result, k_no_answer);
    EXPECT_NE(result, SDK_OK);
  }
  server_logout(s);
  sessions.clear();
}

// A push-token registration never waits behind a call the platform does
// not answer: it goes out at once and its answer comes back while that
// call still waits for its own.
TEST_F(SilentPlatformTest, ATokenRegistrationGoesOutBesideASilentCall) {
  service_settings_t slow = service_before;
  slow.connect_timeout_ms = slow.send_timeout_ms = 20000;
  slow.reply_timeout_ms = 8000;
  slow.logout_timeout_ms = 500;
  set_service_settings(slow);
  qvsim::sim_platform_t gateway;
  qvsim::install_token_operations(gateway);
  ASSERT_TRUE(gateway.start());
  void* s = signed_in();
  silence("GetGroupList");
  char gw[] = "127.0.0.1", key[] = "alice", beside[] = "tok-beside", sentinel[] = "tok-sentinel",
       stamp[] = "1700000000", from[] = "2015-01-01T00:00:00", to[] = "2015-12-31T23:59:59",
       none[] = "", sig[] = "sig", set[] = "defaultSound";
  push_token_record t{gw, gateway.port(), key, 7, beside, 1, 1, stamp, from, to, none, sig, set};
  std::atomic<int> answers{0};
  int list_result = -2, list_answer = 0;
  const size_t before = platform.requests().size();
  std::thread call([&] {
    list_result = server_get_group_list(s);
    list_answer = ++answers;
  });
  // The time, then the silent group list, beside which the registration
  // goes.
  ASSERT_TRUE(platform.wait_requests(before + 2));
  EXPECT_EQ(server_save_token(s, &t), SDK_OK);
  const int token_answer = ++answers;
  // The platform goes away: the silent call ends, and the queue moves on.
  platform.stop();
  call.join();
  EXPECT_NE(list_result, SDK_OK);
  EXPECT_LT(token_answer, list_answer);
  // The sentinel: a registration made now goes out after it.
  t.device_token = sentinel;
  EXPECT_EQ(server_save_token(s, &t), SDK_OK);
  const auto sent = gateway.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(qvsim::request_param(sent[0], "deviceToken"), "tok-beside");
  EXPECT_EQ(qvsim::request_param(sent[1], "deviceToken"), "tok-sentinel");
  gateway.stop();
}

// Calls on four threads while the session logs out, each thread calling
// until the handle is empty: whatever a call took of the session before
// the logout emptied the handle, nothing reaches the platform after the
// Logout, and a clock answered with success always tells a time.
TEST_F(AccountTest, CallsOnOtherThreadsSendNothingAfterTheLogout) {
  constexpr int k_threads = 4;
  constexpr int k_no_time = -100;
  const auto clock = [](void* s) {
    long t = 0;
    const int r = server_get_server_time(s, &t);
    return r == SDK_OK && t == 0 ? k_no_time : r;
  };
  const std::function<int(void*)> calls[k_threads] = {
      clock,
      clock,
      [](void* s) { return server_unbind_device(s, 7); },
      [](void* s) {
        int n = 0;
        return server_get_alarm_history_unread_count(s, &n);
      },
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    void* s = signed_in();
    platform.clear_requests();
    std::atomic<int> calls_made{0};
    std::vector<int> results[k_threads];
    std::vector<std::thread> callers;
    for (int i = 0; i < k_threads; ++i)
      callers.emplace_back([&, i] {
        for (int r = 0; r != SDK_ERR_EMPTY_HANDLE;) {
          r = calls[i](s);
          results[i].push_back(r);
          ++calls_made;
        }
      });
    // The logout comes while every thread is calling.
    while (calls_made.load() < 2 * k_threads) std::this_thread::yield();
    EXPECT_EQ(server_logout(s), SDK_OK);
    for (auto& c : callers) c.join();
    // The engine sends on one connection at a time, and the Logout on a
    // connection of its own: what went out after it came on that
    // connection after it, or on a later one. A request the Logout cut may
    // still be read from an earlier connection after the Logout was.
    ASSERT_EQ(count_of("Logout"), 1);
    const auto reqs = platform.requests();
    const auto logout = std::find_if(reqs.begin(), reqs.end(),
                                     [](const auto& r) { return r.operation == "Logout"; });
    for (auto r = reqs.begin(); r != reqs.end(); ++r) {
      const bool after =
          r->connection > logout->connection || (r->connection == logout->connection && r > logout);
      EXPECT_FALSE(after) << r->operation
                          << " after the Logout: " << ::testing::PrintToString(operations());
    }
    for (const auto& r : results)
      for (int result : r) EXPECT_NE(result, k_no_time);
  }
}

TEST_F(AccountTest, SignInChecksItsArguments) {
  std::vector<std::function<void(server_login_param&)>> spoil = {
      [](server_login_param& p) { p.host = nullptr; },
      [](server_login_param& p) { p.port = 0; },
      [](server_login_param& p) { p.user = nullptr; },
      [](server_login_param& p) { p.password = nullptr; },
      [](server_login_param& p) { p.plat_type = nullptr; },
      [](server_login_param& p) { p.plat_screen = nullptr; },
      [](server_login_param& p) { p.plat_version = nullptr; },
  };
  for (size_t i = 0; i < spoil.size(); ++i) {
    server_login_param p = param("alice", "alice-Pa55");
    spoil[i](p);
    void* s = nullptr;
    EXPECT_EQ(server_login(&p, &s, nullptr, 0), SDK_ERR_ARGUMENT) << i;
    EXPECT_EQ(s, nullptr);
  }
  server_login_param p = param("alice", "alice-Pa55");
  EXPECT_EQ(server_login(&p, nullptr, nullptr, 0), SDK_ERR_ARGUMENT);
  void* s = nullptr;
  EXPECT_EQ(server_login(nullptr, &s, nullptr, 0), SDK_ERR_ARGUMENT);
  EXPECT_TRUE(platform.requests().empty());
}

// ---- the session

TEST_F(AccountTest, LogoutEmptiesTheHandleForEveryCall) {
  void* s = signed_in();
  ASSERT_EQ(server_logout(s), SDK_OK);
  EXPECT_EQ(operations().back(), "Logout");
  size_t sent = platform.requests().size();
  push_token_record token{};
  char* reply = nullptr;
  int n = 0, count = 0;
  long t = 0;
  bool b = false;
  _USER_INFO* u = nullptr;
  void* tree = nullptr;
  alarm_history_item item{};
  (void)b;
  std::vector<std::function<int()>> calls = {
      [&] { return server_logout(s); },
      [&] { return server_get_group_list(s); },
      [&] { return server_get_transfer_service_info(s); },
      [&] { return server_get_user_info(s, &u); },
      [&] { return server_get_server_time(s, &t); },
      [&] { return server_bind_device(s, "SN", "code", &n); },
      [&] { return server_unbind_device(s, 1); },
      [&] { return server_rename_device(s, 1, "x"); },
      [&] {
        char e[1] = "";
        token = push_token_record{e, 80, e, 7, e, 1, 1, e, e, e, e, e, e};
        return server_save_token(s, &token);
      },
      [&] { return server_get_alarm_history(s, "a", "b", 0); },
      [&] { return server_get_alarm_history_unread_count(s, &n); },
      [&] { return server_mark_alarm_history_all_read(s); },
      [&] { return server_mark_alarm_history_read(s, "1"); },
      [&] { return server_get_alarm_history_count(s, &count); },
      [&] { return server_get_alarm_history_item(s, 0, &item); },
      [&] { return server_common_command(s, "Op", "<x/>", &reply, &n); },
      [&] { return server_get_tree(s, &tree); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), SDK_ERR_EMPTY_HANDLE) << i;
  EXPECT_EQ(platform.requests().size(), sent);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(reply, nullptr);
}

TEST_F(AccountTest, SessionCallsCheckTheirArgumentsBeforeTheHandle) {
  void* s = signed_in();
  size_t sent = platform.requests().size();
  int n = 0;
  char* reply = nullptr;
  alarm_history_item item{};
  std::vector<std::function<int()>> calls = {
      [&] { return server_logout(nullptr); },
      [&] { return server_get_group_list(nullptr); },
      [&] { return server_get_user_info(s, nullptr); },
      [&] { return server_get_server_time(s, nullptr); },
      [&] { return server_bind_device(s, nullptr, "c", &n); },
      [&] { return server_bind_device(s, "SN", nullptr, &n); },
      [&] { return server_bind_device(s, "SN", "c", nullptr); },
      [&] { return server_unbind_device(s, -1); },
      [&] { return server_rename_device(s, -1, "x"); },
      [&] { return server_rename_device(s, 1, nullptr); },
      [&] { return server_save_token(s, nullptr); },
      [&] {
        char e[1] = "";
        push_token_record t{e, 80, e, 7, nullptr, 1, 1, e, e, e, e, e, e};
        return server_save_token(s, &t);
      },
      [&] { return server_get_alarm_history(s, nullptr, "b", 0); },
      [&] { return server_get_alarm_history(s, "a", "b", -1); },
      [&] { return server_get_alarm_history_unread_count(s, nullptr); },
      [&] { return server_mark_alarm_history_read(s, nullptr); },
      [&] { return server_get_alarm_history_count(s, nullptr); },
      [&] { return server_get_alarm_history_item(s, -1, &item); },
      [&] { return server_get_alarm_history_item(s, 0, nullptr); },
      [&] { return server_common_command(s, nullptr, "<x/>", &reply, &n); },
      [&] { return server_common_command(s, "Op", nullptr, &reply, &n); },
      [&] { return server_common_command(s, "Op", "<x/>", nullptr, &n); },
      [&] { return server_get_tree(s, nullptr); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), SDK_ERR_ARGUMENT) << i;
  EXPECT_EQ(platform.requests().size(), sent);
}

TEST_F(AccountTest, ServerTimeDropsTheFraction) {
  void* s = signed_in();
  struct {
    const char* sent;
    const char* whole;
  } cases[] = {
      {"2024-05-06 07:08:09.123", "2024-05-06 07:08:09"},
      // Read whole, the ".5" would be taken for seconds.
      {"2024-05-06 07:08.5", "2024-05-06 07:08"},
      {"2023-12-31 23:59:59", "2023-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    service.set_server_time(c.sent);
    long t = -5;
    ASSERT_EQ(server_get_server_time(s, &t), SDK_OK) << c.sent;
    EXPECT_EQ(t, static_cast<long>(times_r::string2time(c.whole))) << c.sent;
  }
  EXPECT_NE(times_r::string2time("2024-05-06 07:08"), times_r::string2time("2024-05-06 07:08.5"));
}

TEST_F(AccountTest, ServerTimeThatFailsAnswersArgumentAndZero) {
  void* s = signed_in();
  platform.script("GetTime", qvsim::soap_fault("busy"));
  long t = -5;
  EXPECT_EQ(server_get_server_time(s, &t), SDK_ERR_ARGUMENT);
  EXPECT_EQ(t, 0);
}

// A device-list refresh asks for the time on its own and replaces the
// kept text on the session's strand: a reader on another thread must read
// a whole text all the while, never one being freed.
TEST_F(AccountTest, ServerTimeReadWhileAGroupListRefreshReplacesIt) {
  void* s = signed_in();
  service.set_server_time("2024-05-06 07:08:09.123");
  const long expected = static_cast<long>(times_r::string2time("2024-05-06 07:08:09"));
  constexpr int k_refreshes = 40;
  std::atomic<bool> refreshing{true};
  int refreshed = 0;
  std::thread refresher([&] {
    for (int i = 0; i < k_refreshes; ++i) refreshed += server_get_group_list(s) == SDK_OK;
    refreshing = false;
  });
  int reads = 0;
  std::map<std::pair<int, long>, int> wrong;  // (result, time) -> times seen
  while (refreshing.load() || reads == 0) {
    long t = -5;
    const int r = server_get_server_time(s, &t);
    ++reads;
    if (r != SDK_OK || t != expected) ++wrong[{r, t}];
    // Until two more group lists have reached the platform, a later
    // refresh's time reply has replaced the text this read saw. Waiting
    // on the platform, not on the session, leaves the read and that
    // replacement ordered by nothing but the session's own lock.
    const int lists = count_of("GetGroupList");
    asynctest::eventually(
        [&] { return !refreshing.load() || count_of("GetGroupList") >= lists + 2; });
  }
  refresher.join();
  EXPECT_EQ(refreshed, k_refreshes);
  EXPECT_GT(reads, 1);
  for (const auto& [seen, n] : wrong)
    ADD_FAILURE() << "read " << seen.second << " with result " << seen.first << " (" << n
                  << " times)";
}

TEST_F(AccountTest, CommonCommandHandsTheReplyOver) {
  void* s = signed_in();
  platform.on("ModifyPassword", [](const qvsim::platform_request_t& r) {
    return soap_ok("ModifyPassword", "<Code>" + qvsim::request_param(r, "code") + "</Code>");
  });
  const char* body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><ModifyPassword>"
      "<code>42</code></ModifyPassword></soap:Body></soap:Envelope>";
  char* reply = nullptr;
  int len = -1;
  ASSERT_EQ(server_common_command(s, "ModifyPassword", body, &reply, &len), SDK_OK);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(len, static_cast<int>(std::strlen(reply)));
  EXPECT_NE(std::string(reply).find("<Code>42</Code>"), std::string::npos);
  EXPECT_EQ(sdk_free(reply), SDK_OK);
  EXPECT_EQ(platform.requests().back().operation, "ModifyPassword");
}

TEST_F(AccountTest, CommonCommandRefusedByAnErrorPageAnswersTheExchangesCode) {
  void* s = signed_in();
  // Nothing is taught for this operation: the platform answers 404.
  char* reply = reinterpret_cast<char*>(0x1);
  int len = -1;
  EXPECT_EQ(server_common_command(s, "NoSuchOperation", "<x/>", &reply, &len), 0x00800003);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(len, 0);
}

TEST_F(AccountTest, TheTreeOfASessionHasItsRootBeforeAnyGroupList) {
  void* s = signed_in();
  void* tree = nullptr;
  ASSERT_EQ(server_get_tree(s, &tree), SDK_OK);
  ASSERT_NE(tree, nullptr);
  void* root = nullptr;
  ASSERT_EQ(tree_get_root(tree, &root), SDK_OK);
  ASSERT_NE(root, nullptr);
  int children = -1;
  EXPECT_EQ(node_get_children_count(root, &children), SDK_OK);
  EXPECT_EQ(children, 0);
  // The tree handle outlives the session.
  EXPECT_EQ(server_logout(s), SDK_OK);
  EXPECT_EQ(tree_get_root(tree, &root), SDK_OK);
  EXPECT_EQ(tree_release(tree), SDK_OK);
  EXPECT_EQ(tree_get_root(tree, &root), SDK_ERR_EMPTY_HANDLE);
}

TEST_F(AccountTest, AlarmHistoryIsReadItemByItemUpToTheCount) {
  void* s = signed_in();
  int count = -1;
  alarm_history_item item{};
  ASSERT_EQ(server_get_alarm_history_count(s, &count), SDK_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(server_get_alarm_history_item(s, 0, &item), SDK_ERR_ARGUMENT);

  const char* from = "2024-05-01 00:00:00";
  const char* to = "2024-05-31 23:59:59";
  ASSERT_EQ(server_get_alarm_history(s, from, to, 1), SDK_OK);
  ASSERT_EQ(server_get_alarm_history_count(s, &count), SDK_OK);
  ASSERT_EQ(count, 5);
  ASSERT_EQ(server_get_alarm_history_item(s, 0, &item), SDK_OK);
  EXPECT_STREQ(item.ID, "a1");
  EXPECT_STREQ(item.ImageUrl, "http://img.example.invalid/a1.jpg");
  EXPECT_STREQ(item.Content, "Motion detected");
  EXPECT_STREQ(item.SN, "QV0000000001");
  EXPECT_STREQ(item.DeviceName, "Front door");
  EXPECT_EQ(int{item.State}, 0);
  EXPECT_STREQ(item.Dtime, "2024-05-01 08:00:00");
  ASSERT_EQ(server_get_alarm_history_item(s, 4, &item), SDK_OK);
  EXPECT_STREQ(item.ID, "a5");
  EXPECT_EQ(server_get_alarm_history_item(s, 5, &item), SDK_ERR_ARGUMENT);

  // A shorter page: the records of the longer one behind it are not items.
  ASSERT_EQ(server_get_alarm_history(s, from, to, 2), SDK_OK);
  ASSERT_EQ(server_get_alarm_history_count(s, &count), SDK_OK);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(server_get_alarm_history_item(s, 1, &item), SDK_OK);
  EXPECT_STREQ(item.ID, "a7");
  alarm_history_item untouched{};
  std::memcpy(untouched.ID, "keep", 5);
  EXPECT_EQ(server_get_alarm_history_item(s, 2, &untouched), SDK_ERR_ARGUMENT);
  EXPECT_STREQ(untouched.ID, "keep");
}

// Two pages fetched at once on one session (a pull-down and a load-more):
// every count and item read sees one whole page's record, never one being
// rewritten by the other page's reply.
TEST_F(AccountTest, TwoAlarmPagesFetchedAtOnceGiveWholeRecords) {
  void* s = signed_in();
  const char* from = "2024-05-01 00:00:00";
  const char* to = "2024-05-31 23:59:59";
  // Every alarm of both pages as read alone.
  std::map<std::string, std::string> content_of, dtime_of;
  for (int page : {1, 2}) {
    ASSERT_EQ(server_get_alarm_history(s, from, to, page), SDK_OK);
    int count = 0;
    ASSERT_EQ(server_get_alarm_history_count(s, &count), SDK_OK);
    for (int i = 0; i < count; ++i) {
      alarm_history_item item{};
      ASSERT_EQ(server_get_alarm_history_item(s, i, &item), SDK_OK);
      content_of[item.ID] = item.Content;
      dtime_of[item.ID] = item.Dtime;
    }
  }
  ASSERT_EQ(content_of.size(), 7u);
  constexpr int k_fetches = 25;
  std::vector<std::string> torn[2];
  auto fetch_and_read = [&](int page, std::vector<std::string>* bad) {
    for (int n = 0; n < k_fetches; ++n) {
      if (server_get_alarm_history(s, from, to, page) != SDK_OK) continue;
      int count = 0;
      if (server_get_alarm_history_count(s, &count) != SDK_OK) continue;
      for (int i = 0; i < count; ++i) {
        alarm_history_item item{};
        if (server_get_alarm_history_item(s, i, &item) != SDK_OK) continue;
        const std::string id(item.ID, strnlen(item.ID, sizeof item.ID));
        const auto& contents = content_of;
        const auto& dtimes = dtime_of;
        if (!contents.count(id) || contents.at(id) != item.Content || dtimes.at(id) != item.Dtime)
          bad->push_back(id + " / " + item.Content + " / " + item.Dtime);
      }
    }
  };
  std::thread a(fetch_and_read, 1, &torn[0]);
  std::thread b(fetch_and_read, 2, &torn[1]);
  a.join();
  b.join();
  for (const auto& list : torn)
    for (const std::string& t : list) ADD_FAILURE() << "torn record: " << t;
}

TEST_F(AccountTest, AlarmsAreCountedAndMarkedRead) {
  void* s = signed_in();
  int unread = -5;
  ASSERT_EQ(server_get_alarm_history_unread_count(s, &unread), SDK_OK);
  EXPECT_EQ(unread, 5);
  EXPECT_EQ(server_mark_alarm_history_read(s, "a3"), SDK_OK);
  ASSERT_EQ(server_get_alarm_history_unread_count(s, &unread), SDK_OK);
  EXPECT_EQ(unread, 4);
  // The platform refuses an alarm it does not know with 2.
  EXPECT_EQ(server_mark_alarm_history_read(s, "zz"), SDK_ERR_ALARM_MARK_REFUSED_2);
  EXPECT_EQ(server_mark_alarm_history_all_read(s), SDK_OK);
  ASSERT_EQ(server_get_alarm_history_unread_count(s, &unread), SDK_OK);
  EXPECT_EQ(unread, 0);
}

TEST_F(AccountTest, MarkingReadMapsThePlatformsCodes) {
  void* s = signed_in();
  struct {
    int code;
    int one, all;  // results of marking one alarm and all of them
  } cases[] = {
      {0, SDK_OK, SDK_OK},
      {1, SDK_ERR_ALARM_MARK_REFUSED_1, SDK_ERR_ALARM_MARK_READ},
      {2, SDK_ERR_ALARM_MARK_REFUSED_2, SDK_ERR_ALARM_MARK_READ},
      {-99, SDK_ERR_PLATFORM, SDK_ERR_ALARM_MARK_READ},
      {3, SDK_OK, SDK_ERR_ALARM_MARK_READ},
  };
  for (const auto& c : cases) {
    platform.script("MarkAlarmHistroyRead", qvsim::sim_code_reply("MarkAlarmHistroyRead", c.code));
    platform.script("MarkAlarmHistoryAllRead",
                    qvsim::sim_code_reply("MarkAlarmHistoryAllRead", c.code));
    EXPECT_EQ(server_mark_alarm_history_read(s, "a1"), c.one) << c.code;
    EXPECT_EQ(server_mark_alarm_history_all_read(s), c.all) << c.code;
  }
}

// ---- calls without a session

TEST_F(AccountTest, SessionlessCallsCheckTheirArguments) {
  const unsigned short port = platform.port();
  bool exists = true;
  std::vector<std::function<int()>> calls = {
      [&] { return server_user_exist(nullptr, port, "n", &exists); },
      [&] { return server_user_exist(host, 0, "n", &exists); },
      [&] { return server_user_exist(host, port, nullptr, &exists); },
      [&] { return server_user_exist(host, port, "n", nullptr); },
      [&] { return server_register_user_with_email(host, port, "n", nullptr, "e"); },
      [&] { return server_request_mobile_captcha(host, 0, "n", "m"); },
      [&] { return server_reset_password_by_email(host, port, nullptr, "e"); },
      [&] { return server_reset_password_by_mobile(host, port, "n", "p", "m", nullptr); },
      [&] { return server_register_user_by_mobile(host, port, "m", "n", "p", nullptr); },
      [&] { return server_register_user_by_mobile(nullptr, port, "m", "n", "p", "c"); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), SDK_ERR_ARGUMENT) << i;
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(AccountTest, SessionlessCallsToAPlatformThatIsGoneAnswerPlatformError) {
  qvtest::held_port refusing;
  ASSERT_NE(refusing.port(), 0);
  const unsigned short port = refusing.port();
  bool exists = true;
  std::vector<std::function<int()>> calls = {
      [&] { return server_user_exist(host, port, "alice", &exists); },
      [&] { return server_register_user_with_email(host, port, "n", "p", "e@x.invalid"); },
      [&] { return server_request_mobile_captcha(host, port, "n", "13800000001"); },
      [&] { return server_reset_password_by_email(host, port, "n", "e@x.invalid"); },
      [&] { return server_reset_password_by_mobile(host, port, "n", "p", "138", "1234"); },
      [&] { return server_register_user_by_mobile(host, port, "138", "nick", "p", "1234"); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), SDK_ERR_PLATFORM) << i;
  EXPECT_FALSE(exists);
}

TEST_F(AccountTest, RegisteringByMobileMapsEveryReply) {
  const unsigned short port = platform.port();
  // The simulated platform's own answers first: a new number, a known one,
  // a wrong code.
  EXPECT_EQ(server_register_user_by_mobile(host, port, "13900000009", "Neo", "pw", "520131"),
            SDK_OK);
  EXPECT_EQ(server_register_user_by_mobile(host, port, "13800000001", "Al", "pw", "520131"),
            SDK_ERR_ACCOUNT_REFUSED_1E);
  EXPECT_EQ(server_register_user_by_mobile(host, port, "13900000010", "Al", "pw", "000000"),
            SDK_ERR_CAPTCHA_WRONG);
  struct {
    int code, result;
  } cases[] = {
      {-99, SDK_ERR_PLATFORM_INTERNAL},
      {1, 1},
      {3, SDK_ERR_ACCOUNT_REFUSED_1D},
      {5, 5},
      {6, 6},
      {7, SDK_ERR_CAPTCHA_WRONG},
      {8, SDK_ERR_ACCOUNT_REFUSED_18},
      {9, SDK_ERR_ACCOUNT_REFUSED_19},
      {10, SDK_ERR_PLATFORM},
  };
  for (const auto& c : cases) {
    platform.script("RegisterUserByMobile", qvsim::sim_code_reply("RegisterUserByMobile", c.code));
    EXPECT_EQ(server_register_user_by_mobile(host, port, "139", "n", "p", "520131"), c.result)
        << c.code;
  }
}

// ---- the device list and the calls on devices

// Walks the tree under `node`: "name(online/total)" for groups, "name:SN"
// for devices, "name" for channels, children in brackets.
std::string shape(void* node) {
  int type = 0, count = 0;
  char* name = nullptr;
  node_get_type(node, &type);
  node_get_name(node, &name);
  std::string out = name ? name : "-";
  if (type == NODE_TYPE_GROUP || type == 0) {
    int online = -1, total = -1;
    EXPECT_EQ(node_group_statistics(node, &online, &total), SDK_OK);
    out += "(" + std::to_string(online) + "/" + std::to_string(total) + ")";
  } else if (type != NODE_TYPE_CHANNEL) {
    char* sn = nullptr;
    bool online = false;
    EXPECT_EQ(node_get_sn(node, &sn), SDK_OK);
    EXPECT_EQ(node_is_online(node, &online), SDK_OK);
    out += std::string(":") + (sn ? sn : "") + (online ? "+" : "-");
  }
  node_get_children_count(node, &count);
  if (count == 0) return out;
  out += "[";
  for (int i = 0; i < count; ++i) {
    void* child = nullptr;
    EXPECT_EQ(node_get_child_at(node, i, &child), SDK_OK);
    out += (i ? " " : "") + shape(child);
  }
  return out + "]";
}

TEST_F(AccountTest, TheGroupListFillsTheTreeThatIsWalkedAndCounted) {
  void* s = signed_in();
  ASSERT_EQ(server_get_group_list(s), SDK_OK);
  for (const char* op : {"GetTime", "GetGroupList", "GetDeviceList"}) EXPECT_EQ(count_of(op), 1);
  void* tree = nullptr;
  ASSERT_EQ(server_get_tree(s, &tree), SDK_OK);
  void* root = nullptr;
  ASSERT_EQ(tree_get_root(tree, &root), SDK_OK);
  ASSERT_EQ(tree_sort(tree, nullptr, SORT_MODE_DEFAULT), SDK_OK);
  // Online within 900 s of the platform's clock; a recorder counts through
  // its channels; a device no group lists sits under the root.
  EXPECT_EQ(shape(root),
            "-(5/8)[Home(1/2)[Front door:QV0000000101+ Garage:QV0000000102-] "
            "Shop(3/5)[Back room(0/2)[Back room recorder:QV0000000104-[Office Store]] "
            "Shop recorder:QV0000000103+[Entrance Stock Till]] Porch:QV0000000105+]");
  int devices = 0;
  ASSERT_EQ(tree_get_all_device_count(tree, &devices), SDK_OK);
  EXPECT_EQ(devices, 5);
  void* node = nullptr;
  ASSERT_EQ(tree_find_device_by_sn(tree, "QV0000000101", &node), SDK_OK);
  ASSERT_NE(node, nullptr);
  int id = 0;
  uint64_t rights = 0;
  char* address = nullptr;
  EXPECT_EQ(node_get_id(node, &id), SDK_OK);
  EXPECT_EQ(id, 101);
  EXPECT_EQ(node_get_power_value(node, &rights), SDK_OK);
  EXPECT_EQ(rights, 464u);
  EXPECT_EQ(node_get_address(node, &address), SDK_OK);
  EXPECT_STREQ(address, "192.168.1.101:8000");
  EXPECT_EQ(tree_release(tree), SDK_OK);
}

// A recorder with a gap in its channel numbers ("1:Office,2:Store") on a
// state taken after a refresh that followed an earlier handle, and on one
// taken after the first fetch: a sort through one handle frees none of the
// children another handle gave out, and its list shows as many children
// after the sort as before, none of them a hole.
TEST_F(AccountTest, ASortFreesNoChildAnotherHandleOfItsStateGaveOut) {
  for (bool earlier_handle : {true, false}) {
    SCOPED_TRACE(earlier_handle ? "after a refresh" : "first fetch");
    void* s = signed_in();
    ASSERT_EQ(server_get_group_list(s), SDK_OK);
    void* first = nullptr;
    if (earlier_handle) {
      ASSERT_EQ(server_get_tree(s, &first), SDK_OK);
      ASSERT_EQ(server_get_group_list(s), SDK_OK);
    }
    void* sorted = nullptr;
    void* walked = nullptr;
    ASSERT_EQ(server_get_tree(s, &sorted), SDK_OK);
    ASSERT_EQ(server_get_tree(s, &walked), SDK_OK);
    void* recorder = nullptr;
    ASSERT_EQ(tree_find_device_by_sn(walked, "QV0000000104", &recorder), SDK_OK);
    ASSERT_NE(recorder, nullptr);
    int count = 0;
    ASSERT_EQ(node_get_children_count(recorder, &count), SDK_OK);
    std::vector<void*> children(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(node_get_child_at(recorder, i, &children[static_cast<size_t>(i)]), SDK_OK);

    ASSERT_EQ(tree_sort(sorted, nullptr, SORT_MODE_DEFAULT), SDK_OK);
    std::vector<std::string> names;
    for (void* c : children) {
      int type = -1;
      EXPECT_EQ(node_get_type(c, &type), SDK_OK);
      EXPECT_EQ(type, NODE_TYPE_CHANNEL);
      char* name = nullptr;
      EXPECT_EQ(node_get_name(c, &name), SDK_OK);
      names.push_back(name ? name : "-");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Office", "Store"}));
    int after = -1;
    ASSERT_EQ(node_get_children_count(recorder, &after), SDK_OK);
    EXPECT_EQ(after, count);
    for (void* tree : {first, sorted, walked})
      if (tree) {
        EXPECT_EQ(tree_release(tree), SDK_OK);
      }
  }
}

TEST_F(AccountTest, ListCallsAnswerTheExchangeOrPlatformError) {
  void* s = signed_in();
  EXPECT_EQ(server_get_transfer_service_info(s), SDK_OK);
  EXPECT_EQ(count_of("GetTransferServiceInfoEx"), 1);
  EXPECT_EQ(count_of("GetDeviceTransferConfig"), 1);
  struct {
    const char* op;
    std::function<int()> call;
  } cases[] = {
      {"GetGroupList", [&] { return server_get_group_list(s); }},
      {"GetTransferServiceInfoEx", [&] { return server_get_transfer_service_info(s); }},
  };
  for (auto& c : cases) {
    // A fault is the exchange's code, top bits cleared.
    platform.script(c.op, qvsim::soap_fault("busy"));
    int r = c.call();
    EXPECT_GT(r, 0) << c.op;
    EXPECT_EQ(r & 0xF0000000, 0) << c.op;
    EXPECT_NE(r, SDK_ERR_PLATFORM) << c.op;
    // A reply without the operation's result is no success either.
    platform.script(c.op, soap_ok("Other", ""));
    EXPECT_NE(c.call(), SDK_OK) << c.op;
  }
}

TEST_F(AccountTest, BindUnbindAndRenameMapTheirReplies) {
  void* s = signed_in();
  int id = -5;
  EXPECT_EQ(server_bind_device(s, "QV0000000777", "bind-Pa55", &id), SDK_OK);
  EXPECT_EQ(id, 345);
  EXPECT_EQ(qvsim::request_param(platform.requests().back(), "sn"), "QV0000000777");
  id = -5;
  EXPECT_EQ(server_bind_device(s, "QV0000000777", "wrong", &id), SDK_ERR_BIND_REFUSED);
  EXPECT_EQ(id, 0);
  platform.script("BindDevice", qvsim::soap_fault("busy"));
  EXPECT_EQ(server_bind_device(s, "QV0000000777", "bind-Pa55", &id), SDK_ERR_BIND_REFUSED);
  EXPECT_EQ(id, 0);

  EXPECT_EQ(server_unbind_device(s, 101), SDK_OK);
  EXPECT_EQ(qvsim::request_param(platform.requests().back(), "deviceID"), "101");
  EXPECT_EQ(server_rename_device(s, 101, "Front gate"), SDK_OK);
  EXPECT_EQ(qvsim::request_param(platform.requests().back(), "newName"), "Front gate");
  struct {
    qvsim::platform_reply_t reply;
    int unbind, rename;
  } cases[] = {
      // Answered, but not done: never a success.
      {soap_ok("UnbindDevice", "false"), SDK_ERR_UNBIND_REFUSED, SDK_ERR_PLATFORM},
      {soap_ok("UnbindDevice", ""), SDK_ERR_UNBIND_REFUSED, SDK_ERR_PLATFORM},
  };
  for (auto& c : cases) {
    platform.script("UnbindDevice", c.reply);
    platform.script("RenameDevice", c.reply);
    EXPECT_EQ(server_unbind_device(s, 101), c.unbind);
    EXPECT_EQ(server_rename_device(s, 101, "x"), c.rename);
  }
  platform.script("UnbindDevice", qvsim::soap_fault("busy"));
  platform.script("RenameDevice", qvsim::soap_fault("busy"));
  EXPECT_EQ(server_unbind_device(s, 101), SDK_ERR_UNBIND_REFUSED);
  const int r = server_rename_device(s, 101, "x");
  EXPECT_GT(r, 0);
  EXPECT_NE(r, SDK_ERR_PLATFORM);
}

TEST_F(AccountTest, TheTokenGoesToTheGatewayItNames) {
  qvsim::sim_platform_t gateway;
  qvsim::install_token_operations(gateway);
  ASSERT_TRUE(gateway.start());
  void* s = signed_in();
  char gw[] = "127.0.0.1", key[] = "alice", tok[] = "tok-1", stamp[] = "1700000000",
       from[] = "2015-01-01T00:00:00", to[] = "2015-12-31T23:59:59", none[] = "", sig[] = "sig",
       set[] = "defaultSound";
  push_token_record t{gw, gateway.port(), key, 7, tok, 1, 1, stamp, from, to, none, sig, set};
  EXPECT_EQ(server_save_token(s, &t), SDK_OK);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(qvsim::request_param(gateway.requests()[0], "deviceToken"), "tok-1");
  EXPECT_EQ(count_of("SaveDeviceToken"), 0);
  gateway.script("SaveDeviceToken", soap_ok("SaveDeviceToken", "7", {}, true));
  EXPECT_EQ(server_save_token(s, &t), SDK_ERR_PLATFORM);
  gateway.script("SaveDeviceToken", qvsim::soap_fault("busy"));
  EXPECT_EQ(server_save_token(s, &t), SDK_ERR_PLATFORM);
  // A gateway's 502 page is a refusal here too: the registration may go
  // once more.
  gateway.script("SaveDeviceToken", qvsim::html_page(502, "Bad Gateway"));
  EXPECT_EQ(server_save_token(s, &t), SDK_ERR_PLATFORM);
  // Never sent: the exchange's own code (connect refused).
  gateway.stop();
  EXPECT_EQ(server_save_token(s, &t), 0x00800001);
}

TEST_F(AccountTest, UserExistsAsksThePlatform) {
  bool exists = false;
  EXPECT_EQ(server_user_exist(host, platform.port(), "alice", &exists), SDK_OK);
  EXPECT_TRUE(exists);
  EXPECT_EQ(server_user_exist(host, platform.port(), "nobody", &exists), SDK_OK);
  EXPECT_FALSE(exists);
  EXPECT_EQ(qvsim::request_param(platform.requests().back(), "userName"), "nobody");
}

TEST_F(AccountTest, SessionlessCallsMapEveryReply) {
  const unsigned short port = platform.port();
  bool exists = false;
  struct call_t {
    const char* op;
    std::function<int()> run;
  };
  const call_t calls[] = {
      {"UserExists", [&] { return server_user_exist(host, port, "alice", &exists); }},
      {"RegisterUserWithEmail",
       [&] { return server_register_user_with_email(host, port, "n", "p", "e@x.invalid"); }},
      {"RequestMobileCaptcha",
       [&] { return server_request_mobile_captcha(host, port, "n", "13800000001"); }},
      {"ResetPasswordByEMail",
       [&] { return server_reset_password_by_email(host, port, "n", "e@x.invalid"); }},
      {"ResetPasswordByMobile",
       [&] { return server_reset_password_by_mobile(host, port, "n", "p", "138", "1234"); }},
  };
  constexpr int P = SDK_ERR_PLATFORM;
  struct {
    int reply;
    int result[5];
  } rows[] = {
      {-99,
       {SDK_ERR_PLATFORM_INTERNAL, SDK_ERR_PLATFORM_INTERNAL, SDK_ERR_PLATFORM_INTERNAL,
        SDK_ERR_PLATFORM_INTERNAL, SDK_ERR_PLATFORM_INTERNAL}},
      {0, {SDK_OK, P, P, P, P}},
      {1, {SDK_OK, SDK_OK, SDK_OK, SDK_OK, SDK_OK}},
      {2,
       {P, SDK_ERR_USER_TAKEN, SDK_ERR_SMS_UNAVAILABLE, SDK_ERR_USER_UNKNOWN,
        SDK_ERR_USER_UNKNOWN}},
      {3,
       {P, SDK_ERR_EMAIL_MALFORMED, SDK_ERR_USER_MOBILE_MISMATCH, SDK_ERR_USER_EMAIL_MISMATCH,
        SDK_ERR_USER_MOBILE_MISMATCH}},
      {4, {P, P, SDK_ERR_MOBILE_MALFORMED, SDK_ERR_EMAIL_UNVERIFIED, SDK_ERR_MOBILE_UNVERIFIED}},
      {5, {P, P, SDK_ERR_USER_TAKEN, SDK_ERR_MAIL_UNAVAILABLE, SDK_ERR_CAPTCHA_WRONG}},
      {6, {P, P, SDK_OK, SDK_ERR_ACCOUNT_REFUSED_23, SDK_ERR_ACCOUNT_REFUSED_18}},
      {7, {P, P, P, P, SDK_ERR_ACCOUNT_REFUSED_23}},
      {8, {P, P, P, SDK_ERR_ACCOUNT_REFUSED_24, SDK_ERR_ACCOUNT_REFUSED_25}},
      {9, {P, P, P, P, P}},
      {-1, {P, P, P, P, P}},
  };
  for (const auto& row : rows) {
    for (int i = 0; i < 5; ++i) {
      platform.script(calls[i].op, qvsim::sim_code_reply(calls[i].op, row.reply));
      exists = row.reply != 1;  // the opposite of what a 0 or 1 tells
      EXPECT_EQ(calls[i].run(), row.result[i]) << calls[i].op << " " << row.reply;
      // Only 0 and 1 tell; any other reply leaves the start value false.
      if (i == 0) {
        EXPECT_EQ(exists, row.reply == 1) << row.reply;
      }
    }
  }
  for (const auto& c : calls) EXPECT_EQ(count_of(c.op), static_cast<int>(std::size(rows))) << c.op;
}

// A log-out on one thread while another thread's call of the same session
// waits for its reply: the waiting call keeps its session to the end, and
// later calls find the handle empty.
TEST_F(AccountTest, ALogOutWhileACallWaitsLeavesTheCallItsSession) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    void* s = signed_in();
    qvsim::platform_reply_t slow = soap_ok("Slow", "<Code>1</Code>");
    slow.delay_ms = 200;
    platform.script("Slow", slow);
    const size_t before = platform.requests().size();
    char* reply = nullptr;
    int len = 0;
    int result = -1;
    std::thread call([&] { result = server_common_command(s, "Slow", "<x/>", &reply, &len); });
    EXPECT_TRUE(platform.wait_requests(before + 1));
    EXPECT_EQ(server_logout(s), SDK_OK);
    call.join();
    if (result == SDK_OK) {
      EXPECT_NE(std::string(reply).find("<Code>1</Code>"), std::string::npos);
      EXPECT_EQ(sdk_free(reply), SDK_OK);
    }
    char* late = nullptr;
    EXPECT_EQ(server_common_command(s, "Slow", "<x/>", &late, &len), SDK_ERR_EMPTY_HANDLE);
  }
}

}  // namespace
