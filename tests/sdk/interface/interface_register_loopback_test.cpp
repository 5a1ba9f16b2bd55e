// Registration and password recovery without a session against the
// simulated platform: accounts made here sign in, the platform's refusals
// reach the caller as their codes, and a test can script a code.
#include <gtest/gtest.h>

#include <string>

#include "sdk/interface/account_records.h"
#include "sdk/interface/qvsdk.h"
#include "sim/platform/sim_service.h"

namespace {

using qvsim::sim_service_t;

constexpr const char* kAliceMobile = "13800000001";
// A refused sign-in passes the platform's code on.
constexpr int kSignInRefused = 7;

// Each test gets its own simulated platform on the loopback address, loaded with the accounts
// fixture; a fatal assertion in SetUp stops the test body from running, so no test runs against a
// half-started platform.
class PlatformRegistration : public ::testing::Test {
 protected:
  // The service loads the fixture accounts and is installed before the platform starts, and the
  // port is read only once start has succeeded.
  void SetUp() override {
    ASSERT_EQ(sdk_init(), SDK_OK);
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    service.install();
    ASSERT_TRUE(platform.start());
    port = platform.port();
  }
  void TearDown() override { platform.stop(); }

  // Signs in and out again; the sign-in's result, and the ID of the
  // account's record when it worked.
  int sign_in(const char* user, const char* password, int* id = nullptr) {
    // The login parameters take non-const char pointers, so the platform strings live in writable
    // local arrays, and user and password are cast to fit.
    char type[] = "ios", screen[] = "iphone5", version[] = "1.0";
    server_login_param p{};
    p.host = host;
    p.port = port;
    p.user = const_cast<char*>(user);
    p.password = const_cast<char*>(password);
    p.plat_type = type;
    p.plat_screen = screen;
    p.plat_version = version;
    p.keep_time = 60;
    void* s = nullptr;
    // The result is returned as it stands; a refused sign-in yields the platform's code, as with
    // kSignInRefused.
    int r = server_login(&p, &s, nullptr, 0);
    // The record's ID is read only when a session came back and the caller asked for it; otherwise
    // *id is left untouched.
    if (s && id) {
      _USER_INFO* u = nullptr;
      if (server_get_user_info(s, &u) == SDK_OK && u) *id = u->ID;
    }
    // Logging out here means no test leaves a session open between calls.
    if (s) server_logout(s);
    return r;
  }
  // A failed query is reported without stopping the test and then reads as false, because out
  // starts false.
  bool exists(const char* name) {
    bool out = false;
    EXPECT_EQ(server_user_exist(host, port, name, &out), SDK_OK) << name;
    return out;
  }
  // Counts the service's records of one kind while holding the records' own mutex; each match adds
  // one, since the bool converts to 0 or 1.
  size_t messages(const std::string& kind) {
    std::lock_guard<std::mutex> g(service.records().m);
    size_t n = 0;
    for (const auto& r : service.records().items) n += r.kind == kind;
    return n;
  }

  // Sixteen bytes hold any dotted IPv4 address, up to fifteen characters, plus its terminator.
  char host[16] = "127.0.0.1";
  unsigned short port = 0;
  qvsim::sim_platform_t platform;
  // Members are built in declaration order, so platform exists before service is constructed with
  // a reference to it.
  sim_service_t service{platform};
};

TEST_F(PlatformRegistration, AnAccountRegisteredByEmailSignsIn) {
  EXPECT_FALSE(exists("neo"));
  // Before registration the name is unknown, and a sign-in is refused with the platform's code.
  EXPECT_EQ(sign_in("neo", "neo-Pa55"), kSignInRefused);
  EXPECT_EQ(server_register_user_with_email(host, port, "neo", "neo-Pa55", "neo@x.invalid"),
            SDK_OK);
  EXPECT_TRUE(exists("neo"));
  int id = 0;
  EXPECT_EQ(sign_in("neo", "neo-Pa55", &id), SDK_OK);
  // The first account made in a test gets k_first_new_id, the second gets k_first_new_id + 1.
  EXPECT_EQ(id, sim_service_t::k_first_new_id);
  EXPECT_EQ(sign_in("neo", "wrong"), kSignInRefused);

  struct {
    const char *name, *pass, *email;
    int result;
  } refusals[] = {
      {"neo", "other-Pa55", "neo2@x.invalid", SDK_ERR_USER_TAKEN},
      {"alice", "x", "a@x.invalid", SDK_ERR_USER_TAKEN},
      {"trinity", "tri-Pa55", "trinity.x.invalid", SDK_ERR_EMAIL_MALFORMED},
      {"trinity", "", "t@x.invalid", SDK_ERR_PLATFORM},
  };
  // The cases are a taken name (a new one or a fixture one), an address without an at sign, and an
  // empty password, which comes back as a plain platform error.
  for (const auto& r : refusals)
    EXPECT_EQ(server_register_user_with_email(host, port, r.name, r.pass, r.email), r.result)
        << r.name << " " << r.email;
  // Neither refused attempt for trinity created the account.
  EXPECT_FALSE(exists("trinity"));
  // The refused second registration left the first password alone.
  EXPECT_EQ(sign_in("neo", "neo-Pa55"), SDK_OK);
  // A second new account gets the next ID.
  EXPECT_EQ(server_register_user_with_email(host, port, "morpheus", "m-Pa55", "m@x.invalid"),
            SDK_OK);
  EXPECT_EQ(sign_in("morpheus", "m-Pa55", &id), SDK_OK);
  EXPECT_EQ(id, sim_service_t::k_first_new_id + 1);
}

TEST_F(PlatformRegistration, MobileCodeThenRegistrationByMobile) {
  struct {
    const char *name, *mobile;
    int result;
  } requests[] = {
      {"neo", "13900000009", SDK_OK},                          // a new account
      {"alice", kAliceMobile, SDK_OK},                         // her own number: recovery
      {"alice", "13900000009", SDK_ERR_USER_MOBILE_MISMATCH},  // not hers
      {"neo", kAliceMobile, SDK_ERR_USER_TAKEN},               // another account's number
      {"neo", "1390000000", SDK_ERR_MOBILE_MALFORMED},         // ten digits
      {"neo", "1390000000x", SDK_ERR_MOBILE_MALFORMED},
  };
  // Only the first two requests succeed, so exactly two SMS records should exist afterwards.
  for (const auto& r : requests)
    EXPECT_EQ(server_request_mobile_captcha(host, port, r.name, r.mobile), r.result)
        << r.name << " " << r.mobile;
  EXPECT_EQ(messages("sms"), 2u);

  const char* code = sim_service_t::k_sms_captcha;
  // A wrong code is refused; the right one then registers; repeating it for the same number is
  // refused.
  EXPECT_EQ(server_register_user_by_mobile(host, port, "13900000009", "neo", "neo-Pa55", "000000"),
            SDK_ERR_CAPTCHA_WRONG);
  EXPECT_EQ(server_register_user_by_mobile(host, port, "13900000009", "neo", "neo-Pa55", code),
            SDK_OK);
  EXPECT_EQ(server_register_user_by_mobile(host, port, "13900000009", "neo", "x", code),
            SDK_ERR_ACCOUNT_REFUSED_1E);
  // The account is named by its number.
  EXPECT_TRUE(exists("13900000009"));
  // The account signs in under its number, not under the name passed at registration.
  EXPECT_EQ(sign_in("13900000009", "neo-Pa55"), SDK_OK);
  // Now the number is taken for new accounts and serves its own for recovery.
  EXPECT_EQ(server_request_mobile_captcha(host, port, "trinity", "13900000009"),
            SDK_ERR_USER_TAKEN);
  EXPECT_EQ(server_request_mobile_captcha(host, port, "13900000009", "13900000009"), SDK_OK);
}

TEST_F(PlatformRegistration, ResetByEmailSendsAMailToTheAccountsOwnVerifiedAddress) {
  ASSERT_EQ(server_register_user_with_email(host, port, "neo", "neo-Pa55", "neo@x.invalid"),
            SDK_OK);
  struct {
    const char *name, *email;
    int result;
  } cases[] = {
      {"nobody", "alice@example.invalid", SDK_ERR_USER_UNKNOWN},
      {"alice", "bob@example.invalid", SDK_ERR_USER_EMAIL_MISMATCH},
      {"neo", "neo@x.invalid", SDK_ERR_EMAIL_UNVERIFIED},  // never verified
      {"alice", "alice@example.invalid", SDK_OK},
      {"bob", "bob@example.invalid", SDK_OK},  // "true" counts as verified
  };
  for (const auto& c : cases)
    EXPECT_EQ(server_reset_password_by_email(host, port, c.name, c.email), c.result) << c.name;
  // Only the two accepted resets produce mail records.
  EXPECT_EQ(messages("mail"), 2u);
  // A mail changes no password.
  EXPECT_EQ(sign_in("alice", "alice-Pa55"), SDK_OK);
}

TEST_F(PlatformRegistration, ResetByMobileSetsTheNewPassword) {
  const char* code = sim_service_t::k_sms_captcha;
  struct {
    const char *name, *mobile, *captcha;
    int result;
  } refusals[] = {
      {"nobody", kAliceMobile, code, SDK_ERR_USER_UNKNOWN},
      {"alice", "13900000009", code, SDK_ERR_USER_MOBILE_MISMATCH},
      {"bob", kAliceMobile, code, SDK_ERR_USER_MOBILE_MISMATCH},  // bob has no number
      {"alice", kAliceMobile, "000000", SDK_ERR_CAPTCHA_WRONG},
  };
  // Each refusal is checked before any successful reset, so alice's original password must still
  // work afterwards.
  for (const auto& r : refusals)
    EXPECT_EQ(server_reset_password_by_mobile(host, port, r.name, "new-Pa55", r.mobile, r.captcha),
              r.result)
        << r.name << " " << r.mobile << " " << r.captcha;
  EXPECT_EQ(sign_in("alice", "alice-Pa55"), SDK_OK);
  EXPECT_EQ(server_reset_password_by_mobile(host, port, "alice", "new-Pa55", kAliceMobile, code),
            SDK_OK);
  // After the reset, only the new password is accepted.
  EXPECT_EQ(sign_in("alice", "alice-Pa55"), kSignInRefused);
  EXPECT_EQ(sign_in("alice", "new-Pa55"), SDK_OK);
}

TEST_F(PlatformRegistration, AScriptedCodeAnswersOnceAndDoesNothing) {
  // A scripted code answers just the next call to that operation, and the operation itself is not
  // carried out.
  service.script_result("RegisterUserWithEmail", 3);
  service.script_result("UserExists", 1);
  EXPECT_EQ(server_register_user_with_email(host, port, "neo", "neo-Pa55", "neo@x.invalid"),
            SDK_ERR_EMAIL_MALFORMED);
  // The first query gets the scripted answer; the second reaches the real records, where the
  // scripted registration made nothing, so a real registration then succeeds.
  EXPECT_TRUE(exists("neo"));   // scripted
  EXPECT_FALSE(exists("neo"));  // nothing was made
  EXPECT_EQ(server_register_user_with_email(host, port, "neo", "neo-Pa55", "neo@x.invalid"),
            SDK_OK);
  service.script_result("ResetPasswordByMobile", 5);
  EXPECT_EQ(server_reset_password_by_mobile(host, port, "alice", "new-Pa55", kAliceMobile,
                                            sim_service_t::k_sms_captcha),
            SDK_ERR_CAPTCHA_WRONG);
  // The scripted reset failure left alice's old password in place.
  EXPECT_EQ(sign_in("alice", "alice-Pa55"), SDK_OK);
}

}  // namespace
