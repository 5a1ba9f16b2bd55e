// The password recovery pages against the scripted SDK on the virtual
// clock: the path by "@", the hint texts per result, time-outs with their
// own timers, late answers to requests sent, the count-down and resend,
// and the reset by mobile.
#include <gtest/gtest.h>

#include "app/shell/qv_retrieve_pass_view.h"
#include "platform/device/application.h"
#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/shell/account_pages_fixture.h"

namespace app_test {
namespace {

constexpr const char* kUnknownSent = "结果未知,信息可能已发送";

class RetrieveTest : public AccountPagesTest {
 protected:
  void SetUp() override { first = present<QVRetrievePassView>(); }
  // Fills the form without ending the name field (no user check).
  void fill(const std::string& name, const std::string& target) {
    first->textName->setText(name);
    first->textPhoneOrEmail->setText(target);
  }
  std::shared_ptr<QVRetrievePassNextView> sent(const std::string& target) {
    fill("alice", target);
    h.tap("@btnDone");
    return std::dynamic_pointer_cast<QVRetrievePassNextView>(top());
  }
  std::shared_ptr<QVRetrievePassForIphoneView> resetPage() {
    auto second = sent("13800000000");
    if (!second) return nullptr;
    h.tap("@btnDone");
    return std::dynamic_pointer_cast<QVRetrievePassForIphoneView>(top());
  }
  // The reset page with a new password and a code that pass its checks.
  std::shared_ptr<QVRetrievePassForIphoneView> filledResetPage() {
    auto third = resetPage();
    if (!third) return nullptr;
    third->textPass->setText("newpass");
    third->textPassAgain->setText("newpass");
    third->textCode->setText("9999");
    return third;
  }
  std::shared_ptr<QVRetrievePassView> first;
};

TEST_F(RetrieveTest, TheAtSignPicksThePath) {
  struct Case {
    const char* target;
    const char* call;
  } cases[] = {{"a@b", "server_reset_password_by_email"},
               {"@", "server_reset_password_by_email"},
               {"alice@", "server_reset_password_by_email"},
               {"13800000000", "server_request_mobile_captcha"},
               {"123", "server_request_mobile_captcha"},
               {"alice.example.com", "server_request_mobile_captcha"}};
  for (const auto& c : cases) {
    auto second = sent(c.target);
    ASSERT_TRUE(second) << c.target;
    EXPECT_EQ(fake->accountCalls().back(),
              (FakeSdk::AccountCall{c.call, "plat.example.com", 8443, {"alice", c.target}}));
    const bool mobile = std::string(c.call) == "server_request_mobile_captcha";
    EXPECT_EQ(second->isPhoneRetrievePass(), mobile);
    EXPECT_EQ(text("labSuccess"), mobile ? "密码重置短信发送成功" : "密码重置邮件发送成功");
    EXPECT_EQ(h.outlet<UIButton>("btnDone")->currentTitle(), mobile ? "下一步" : "完成");
    EXPECT_EQ(text("labPhoneOrEmail"), c.target);
    h.tap("@btnBack");
    ASSERT_EQ(top(), first);
  }
}

TEST_F(RetrieveTest, EmptyFieldsAskForTheNameFirst) {
  fill("", "");
  h.tap("@btnDone");
  EXPECT_EQ(shown("labUserExist"), "请输入用户名");
  EXPECT_EQ(shown("labEmaiOrPhone"), "");
  fill("alice", "");
  h.tap("@btnDone");
  EXPECT_EQ(shown("labEmaiOrPhone"), "请输入邮箱");
  EXPECT_TRUE(fake->accountCalls().empty());
}

TEST_F(RetrieveTest, ResultTextsPerPath) {
  struct Case {
    const char* target;
    int code;
    const char* text;
  } cases[] = {{"a@b.c", 0x700015, "用户名不存在"},
               {"a@b.c", 0x700020, "用户名邮箱不匹配"},
               {"a@b.c", 0x700021, "电子邮箱未认证"},
               {"a@b.c", 0x700022, "发送失败,邮件服务暂不可用"},
               {"a@b.c", 0x70001C, "发送信息失败"},
               {"13800000000", 0x70001C, "用户名手机号不匹配"},
               {"13800000000", 0x700015, "发送信息失败"},
               {"13800000000", 0x70001B, "发送信息失败"},
               // Sent and never answered: the mail or the SMS may have gone out.
               {"a@b.c", SDK_ERR_NO_ANSWER, kUnknownSent},
               {"13800000000", SDK_ERR_NO_ANSWER, kUnknownSent}};
  for (const auto& c : cases) {
    fake->script(
        c.target[1] == '@' ? "server_reset_password_by_email" : "server_request_mobile_captcha",
        {c.code, 2});
    fill("alice", c.target);
    h.tap("@btnDone");
    EXPECT_TRUE(screenShows("正在处理..."));
    h.advance(2);
    EXPECT_EQ(shown("labEmaiOrPhone"), c.text) << c.target << " " << c.code;
    EXPECT_EQ(top(), first);
    EXPECT_FALSE(shadeShown());
  }
}

// A request sent whose answer comes after the time-out: the mail or the
// code may be on its way, so the page keeps waiting under its shade and
// shows the answer; it never says only that it timed out.
TEST_F(RetrieveTest, AnAnswerAfterTheTimeOutOfARequestSentIsShown) {
  struct {
    const char* target;
    const char* call;
    int result;
    const char* text;  // the first page's hint, or the next page's line
  } const rows[] = {
      {"a@b.c", "server_reset_password_by_email", 0, "密码重置邮件发送成功"},
      {"a@b.c", "server_reset_password_by_email", 0x700020, "用户名邮箱不匹配"},
      {"13800000000", "server_request_mobile_captcha", 0, "密码重置短信发送成功"},
      {"13800000000", "server_request_mobile_captcha", 0x70001C, "用户名手机号不匹配"},
  };
  constexpr double kLate = 2;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.target) + " " + std::to_string(r.result));
    ASSERT_EQ(top(), first);
    fake->script(r.call, {r.result, kRetrieveOperationSeconds + kLate});
    const int before = fake->count(r.call);
    fill("alice", r.target);
    h.tap("@btnDone");
    h.advance(kRetrieveOperationSeconds);
    EXPECT_EQ(fake->count(r.call), before + 1);
    EXPECT_EQ(shown("labEmaiOrPhone"), "");
    EXPECT_TRUE(shadeShown());
    EXPECT_TRUE(screenShows("正在处理..."));
    h.advance(kLate);
    EXPECT_FALSE(shadeShown());
    if (r.result != 0) {
      EXPECT_EQ(shown("labEmaiOrPhone"), r.text);
      EXPECT_EQ(top(), first);
      continue;
    }
    auto second = std::dynamic_pointer_cast<QVRetrievePassNextView>(top());
    ASSERT_TRUE(second);
    EXPECT_EQ(text("labSuccess"), r.text);
    EXPECT_TRUE(second->countdownRunning());
    h.tap("@btnBack");
  }
}

// Work whose thread begins only after its time-out (its start held by the
// loader) never reaches the platform: the page said it timed out.
TEST_F(RetrieveTest, WorkWhoseTimeOutCameBeforeItsThreadBeganIsNeverSent) {
  struct {
    const char* what;
    const char* thread;
    const char* call;
    double timeOut;
    const char* label;
    const char* text;
  } const rows[] = {
      {"a@b.c", "ResetPasswordInBackground", "server_reset_password_by_email",
       kRetrieveOperationSeconds, "labEmaiOrPhone", "验证超时"},
      {"13800000000", "ResetPasswordInBackground", "server_request_mobile_captcha",
       kRetrieveOperationSeconds, "labEmaiOrPhone", "验证超时"},
      {"reset", "ResetPasswordForIphoneInBackground", "server_reset_password_by_mobile",
       kRetrieveResetSeconds, "labAlert", "修改密码超时"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const bool reset = std::string(r.what) == "reset";
    if (reset) {
      ASSERT_TRUE(filledResetPage());
    } else {
      fill("alice", r.what);
    }
    HeldStart held(r.thread);
    h.tap("@btnDone");
    EXPECT_TRUE(shadeShown());
    h.advance(r.timeOut);
    EXPECT_EQ(held.held(), 1);
    EXPECT_EQ(reset ? text(r.label) : shown(r.label), r.text);
    EXPECT_FALSE(shadeShown());
    held.release();
    h.settle();
    h.advance(kRetrieveOperationSeconds);
    EXPECT_EQ(fake->count(r.call), 0);
    EXPECT_EQ(reset ? text(r.label) : shown(r.label), r.text);
    EXPECT_TRUE(presented());
  }
}

TEST_F(RetrieveTest, NameCheck) {
  struct Case {
    int code;
    bool exists;
    std::string hint;
  } cases[] = {{0, false, "该用户名不存在,请重新输入"}, {0, true, ""}, {0x700036, false, ""}};
  for (const auto& c : cases) {
    fake->script("server_user_exist", {c.code, 1, c.exists});
    h.type("@textName", "bob");
    h.pressReturn();
    EXPECT_TRUE(screenShows("正在验证用户名是否存在..."));
    h.advance(1);
    EXPECT_EQ(shown("labUserExist"), c.hint);
    EXPECT_FALSE(shadeShown());
  }
  EXPECT_EQ(fake->accountCalls().back(),
            (FakeSdk::AccountCall{"server_user_exist", "plat.example.com", 8443, {"bob"}}));
}

TEST_F(RetrieveTest, UserCheckAndRequestKeepTheirOwnTimers) {
  fake->script("server_user_exist", {0, 4, true});
  h.type("@textName", "alice");
  h.pressReturn();
  h.advance(2);
  first->textPhoneOrEmail->setText("a@b.c");
  // The request's thread begins only after its time-out: that time-out
  // counts from the request, not from the check.
  HeldStart held("ResetPasswordInBackground");
  h.tap("@btnDone");
  h.advance(2);  // the user check answers; the request still holds the shade
  EXPECT_TRUE(shadeShown());
  EXPECT_TRUE(screenShows("正在处理..."));
  h.advance(7);  // 11 s after the check began: no time-out of the request yet
  EXPECT_EQ(shown("labEmaiOrPhone"), "");
  EXPECT_TRUE(shadeShown());
  h.advance(1);  // 10 s after the request
  EXPECT_EQ(shown("labEmaiOrPhone"), "验证超时");
  EXPECT_FALSE(shadeShown());
  EXPECT_EQ(held.held(), 1);
}

TEST_F(RetrieveTest, CountDownAndResend) {
  auto second = sent("a@b.c");
  ASSERT_TRUE(second);
  auto resend = h.outlet<UIButton>("btnResend");
  std::vector<std::string> seen;
  for (int s = 1; s <= 61; ++s) {
    EXPECT_FALSE(resend->isEnabled()) << s;
    h.advance(1);
    seen.push_back(text("labelRemainTime"));
  }
  std::vector<std::string> want;
  for (int r = 59; r >= 0; --r) want.push_back(std::to_string(r));
  want.push_back("0");
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(resend->isEnabled());
  EXPECT_FALSE(second->countdownRunning());

  fake->script("server_reset_password_by_email", {0x700022, 1});
  h.tap("@btnResend");
  EXPECT_FALSE(resend->isEnabled());
  EXPECT_FALSE(shadeShown());
  h.advance(1);
  EXPECT_EQ(text("labSuccess"), "发送失败,邮件服务暂不可用");
  EXPECT_TRUE(red("labSuccess"));
  EXPECT_TRUE(resend->isEnabled());
  fake->script("server_reset_password_by_email", {5, 1});
  h.tap("@btnResend");
  h.advance(1);
  EXPECT_EQ(text("labSuccess"), "发送信息失败");
  fake->script("server_reset_password_by_email", {0, 1});
  h.tap("@btnResend");
  h.advance(1);
  EXPECT_EQ(text("labSuccess"), "密码重置邮件发送成功");
  EXPECT_FALSE(red("labSuccess"));
  EXPECT_TRUE(second->countdownRunning());
  EXPECT_FALSE(resend->isEnabled());
  h.advance(1);
  EXPECT_EQ(text("labelRemainTime"), "59");
  EXPECT_EQ(fake->count("server_reset_password_by_email"), 4);
  // Done closes the recovery and stops the count-down.
  h.tap("@btnDone");
  EXPECT_FALSE(presented());
  EXPECT_FALSE(second->countdownRunning());
}

TEST_F(RetrieveTest, MobileResendFailingThenSucceeding) {
  auto second = sent("13800000000");
  ASSERT_TRUE(second);
  h.advance(61);
  fake->script("server_request_mobile_captcha", {0x700036, 1});
  h.tap("@btnResend");
  h.advance(1);
  EXPECT_EQ(text("labSuccess"), "发送信息失败");
  fake->script("server_request_mobile_captcha", {SDK_ERR_NO_ANSWER, 1});
  h.tap("@btnResend");
  h.advance(1);
  EXPECT_EQ(text("labSuccess"), kUnknownSent);
  EXPECT_FALSE(red("labSuccess"));
  fake->script("server_request_mobile_captcha", {0, 1});
  h.tap("@btnResend");
  h.advance(1);
  EXPECT_EQ(text("labSuccess"), "密码重置短信发送成功");
  EXPECT_TRUE(second->countdownRunning());
}

TEST_F(RetrieveTest, ResetByMobileRules) {
  auto third = resetPage();
  ASSERT_TRUE(third);
  struct Case {
    const char *pass, *again, *code, *text;
  } cases[] = {{"", "abc", "1", "密码不能为空"},
               {"abc", "", "1", "密码不能为空"},
               {"ab", "ab", "1", "密码长度不能小于2"},
               {"abc", "abd", "1", "密码输入不一致"},
               {"abc", "abc", "", "验证码不能为空"}};
  for (const auto& c : cases) {
    third->textPass->setText(c.pass);
    third->textPassAgain->setText(c.again);
    third->textCode->setText(c.code);
    h.tap("@btnDone");
    EXPECT_EQ(text("labAlert"), c.text);
  }
  EXPECT_EQ(fake->count("server_reset_password_by_mobile"), 0);
}

TEST_F(RetrieveTest, ResetByMobileAnswers) {
  auto third = filledResetPage();
  ASSERT_TRUE(third);
  struct Case {
    int code;
    double delay;
    const char* text;
  } cases[] = {{0x700017, 1, "验证码错误"},
               {0x700027, 1, "服务器内部错误"},
               // Answers after the time-out: the reset was sent, and the
               // platform may have set the password.
               {0x700015, kRetrieveResetSeconds + 1, "重置密码失败"},
               {0x700017, kRetrieveResetSeconds + 1, "验证码错误"},
               // Sent and never answered: the new password may be set.
               {SDK_ERR_NO_ANSWER, 1, "结果未知,密码可能已修改"},
               {SDK_ERR_NO_ANSWER, kRetrieveResetSeconds + 1, "结果未知,密码可能已修改"}};
  for (const auto& c : cases) {
    fake->script("server_reset_password_by_mobile", {c.code, c.delay});
    h.tap("@btnDone");
    double waited = 0;
    if (c.delay > kRetrieveResetSeconds) {
      h.advance(waited = kRetrieveResetSeconds);
      EXPECT_NE(text("labAlert"), "修改密码超时");
      EXPECT_TRUE(shadeShown());
    }
    h.advance(c.delay - waited);
    EXPECT_EQ(text("labAlert"), c.text);
    EXPECT_EQ(top(), third);
    EXPECT_FALSE(shadeShown());
  }
  // A success after the time-out closes the recovery as a quick one does.
  fake->script("server_reset_password_by_mobile", {0, kRetrieveResetSeconds + 1});
  h.tap("@btnDone");
  h.advance(kRetrieveResetSeconds);
  EXPECT_NE(text("labAlert"), "修改密码超时");
  EXPECT_TRUE(presented());
  h.advance(1);
  EXPECT_TRUE(screenShows("修改密码成功"));
  EXPECT_FALSE(presented());
  EXPECT_EQ(fake->accountCalls().back(),
            (FakeSdk::AccountCall{"server_reset_password_by_mobile",
                                  "plat.example.com",
                                  8443,
                                  {"alice", "newpass", "13800000000", "9999"}}));
}

TEST_F(RetrieveTest, DismissingWhileAnAnswerIsPendingChangesNothing) {
  fake->script("server_reset_password_by_email", {0, 3});
  fill("alice", "a@b.c");
  h.tap("@btnDone");
  EXPECT_TRUE(shadeShown());
  h.tap("@btnBack");
  EXPECT_FALSE(presented());
  EXPECT_FALSE(shadeShown());
  h.advance(12);
  EXPECT_FALSE(presented());
  EXPECT_FALSE(shadeShown());
  EXPECT_EQ(first->navigationController()->viewControllers().size(), 1u);
  EXPECT_TRUE(first->labEmaiOrPhone->isHidden());
}

// A shade someone else set while the request waited is theirs: the page
// going takes only its own.
TEST_F(RetrieveTest, LeavingKeepsAShadeSetSince) {
  fake->script("server_reset_password_by_email", {0, 3});
  fill("alice", "a@b.c");
  h.tap("@btnDone");
  app->SetMyShadeView("正在刷新设备列表...");
  h.tap("@btnBack");
  h.settle();
  EXPECT_FALSE(presented());
  EXPECT_TRUE(shadeShown());
  EXPECT_EQ(app->shadeView()->shadeLab()->text(), "正在刷新设备列表...");
}

// The first page's user check still under way behind the second page, when
// a push for a signed-out phone closes the pages: the first page never
// disappears, it is destroyed, and its shade goes with it.
TEST_F(RetrieveTest, APageDestroyedUnderTheNextTakesItsShade) {
  fake->script("server_user_exist", {0, 4, true});
  h.type("@textName", "alice");
  h.pressReturn();
  h.advance(1);
  first->textPhoneOrEmail->setText("a@b.c");
  h.tap("@btnDone");
  h.settle();
  ASSERT_TRUE(std::dynamic_pointer_cast<QVRetrievePassNextView>(top()));
  EXPECT_TRUE(screenShows("正在验证用户名是否存在..."));
  platform_test::deliverRemoteNotification(PlistValue::dictionary());
  h.settle();
  EXPECT_FALSE(presented());
  std::weak_ptr<QVRetrievePassView> destroyed = first;
  first.reset();
  modal.reset();
  EXPECT_TRUE(destroyed.expired()) << "the first page outlived the pages' closing";
  EXPECT_FALSE(shadeShown());
  h.advance(kRetrieveOperationSeconds);
  EXPECT_FALSE(shadeShown());
}

}  // namespace
}  // namespace app_test
