// The registration pages through the app's real SDK port against the
// simulated platform: a new account made by e-mail or by mobile signs in
// afterwards, and the platform's refusals show their hint texts.
#include <gtest/gtest.h>

#include "app/shell/qv_register_view.h"
#include "platform/ui/screen.h"
#include "sdk/interface/account_records.h"
#include "sdk/service/service_settings.h"
#include "tests/app/shell/account_pages_fixture.h"
#include "tests/app/shell/live_platform_fixture.h"

namespace app_test {
namespace {

class RegisterLoopbackTest : public LivePlatformTest {
 protected:
  void SetUp() override {
    LivePlatformTest::SetUp();
    modal = UINavigationController::initWithRootViewController(std::make_shared<QVRegisterView>());
    d->navigationControllerLogin()->presentViewController(modal, true);
    h.settle();
  }
  void TearDown() override {
    modal.reset();
    LivePlatformTest::TearDown();
  }

  // Fills the first page and goes on to the second.
  std::shared_ptr<QVRegisterViewNext> second(const std::string& name, const std::string& pass) {
    h.type("@textName", name);
    h.pressReturn();
    h.type("@textPass", pass);
    h.type("@textPassAgain", pass);
    h.tap("@btnRegister");
    return std::dynamic_pointer_cast<QVRegisterViewNext>(screenPage(*h.window()));
  }
  void registerByEmail(const std::string& email) {
    h.type("@textFieldEmail", email);
    h.pressReturn();
    h.tap("@btnRegister");
  }
  bool presented() const {
    return d->navigationControllerLogin()->presentedViewController() != nullptr;
  }
  std::string shown(const std::string& outlet) const { return shownText(h, outlet); }
  bool red(const std::string& outlet) const { return isRed(h, outlet); }

  std::shared_ptr<UINavigationController> modal;
};

TEST_F(RegisterLoopbackTest, ANewAccountByEmailSignsIn) {
  EXPECT_FALSE(reconnect("neo", "neo123"));
  auto next = second("neo", "neo123");
  ASSERT_TRUE(next);
  // The name was free.
  EXPECT_EQ(count_of("UserExists"), 1);
  EXPECT_EQ(shown("LabNameExist"), "");
  registerByEmail("neo@example.invalid");
  EXPECT_NE(h.screen().find("注册成功"), std::string::npos);
  EXPECT_FALSE(presented());
  EXPECT_TRUE(service.account_exists("neo"));

  ASSERT_TRUE(reconnect("neo", "neo123"));
  ASSERT_NE(d->GetUserInfo(), nullptr);
  EXPECT_EQ(int{d->GetUserInfo()->ID}, qvsim::sim_service_t::k_first_new_id);
  EXPECT_STREQ(d->GetUserInfo()->Email, "neo@example.invalid");
}

TEST_F(RegisterLoopbackTest, ANewAccountByMobileSignsInWithItsNumber) {
  ASSERT_TRUE(second("neo", "neo123"));
  h.tap("@btnPhoneTab");
  h.type("@textFieldPhone", "13900000009");
  h.pressReturn();
  h.tap("@BtngetCode");
  EXPECT_EQ(shown("labelPhone"), "如未收到验证码,请于       秒后重新发送");
  EXPECT_EQ(shown("labelRemainTime"), "60");
  h.type("@textFieldCode", "000000");
  h.pressReturn();
  h.tap("@btnRegister");
  EXPECT_EQ(shown("labelCode"), "验证码错误");
  EXPECT_TRUE(red("labelCode"));
  EXPECT_TRUE(presented());
  h.type("@textFieldCode", qvsim::sim_service_t::k_sms_captcha);
  h.pressReturn();
  h.tap("@btnRegister");
  EXPECT_NE(h.screen().find("注册成功"), std::string::npos);
  EXPECT_FALSE(presented());
  ASSERT_TRUE(reconnect("13900000009", "neo123"));
  ASSERT_NE(d->GetUserInfo(), nullptr);
  EXPECT_STREQ(d->GetUserInfo()->NickName, "neo");
}

TEST_F(RegisterLoopbackTest, RefusalsShowTheirHints) {
  // A taken name passes the local rules: the name check warns, the
  // platform refuses.
  const size_t accounts = service.accounts().size();
  h.type("@textName", "alice");
  h.pressReturn();
  EXPECT_EQ(shown("LabNameExist"), "该用户名已存在,请重新输入");
  h.type("@textPass", "abc123");
  h.type("@textPassAgain", "abc123");
  h.tap("@btnRegister");
  registerByEmail("alice2@example.invalid");
  EXPECT_EQ(shown("labelEmail"), "用户名已经存在");
  EXPECT_TRUE(red("labelEmail"));
  EXPECT_TRUE(presented());

  // Scripted codes of the platform, each once.
  struct Case {
    int code;
    const char* text;
  } cases[] = {{3, "邮箱地址错误"}, {0, "服务器错误"}, {-99, "注册失败"}};
  for (const auto& c : cases) {
    service.script_result("RegisterUserWithEmail", c.code);
    h.tap("@btnRegister");
    EXPECT_EQ(shown("labelEmail"), c.text) << c.code;
    EXPECT_TRUE(red("labelEmail"));
    EXPECT_TRUE(presented());
  }
  EXPECT_EQ(count_of("RegisterUserWithEmail"), 4);
  EXPECT_EQ(service.accounts().size(), accounts);
}

// The main job's road for a new user: "注册" on the sign-in page, an
// account by e-mail, then "登录" with it.
using RegisterRoadLoopbackTest = LivePlatformTest;

TEST_F(RegisterRoadLoopbackTest, FromTheSignInPageRegisterThenSignIn) {
  h.tap("注册");
  h.type("@textName", "neo");
  h.type("@textPass", "neo123");
  h.type("@textPassAgain", "neo123");
  h.tap("@btnRegister");
  h.type("@textFieldEmail", "neo@example.invalid");
  h.tap("@btnRegister");
  EXPECT_NE(h.screen().find("注册成功"), std::string::npos) << h.screen();
  EXPECT_EQ(d->navigationControllerLogin()->presentedViewController(), nullptr);
  h.type("@textName", "neo");
  h.type("@userPassword", "neo123");
  h.tap("登录");
  h.settle();
  EXPECT_NE(h.screen().find("tabs 设备* | 信息 | 更多"), std::string::npos) << h.screen();
  ASSERT_NE(d->GetUserInfo(), nullptr);
  EXPECT_EQ(int{d->GetUserInfo()->ID}, qvsim::sim_service_t::k_first_new_id);
}

// A platform that makes the account and never answers: the page says the
// result is unknown, never that the registration failed, and the account
// signs in.
TEST_F(RegisterLoopbackTest, AnAccountMadeAndNeverAnsweredIsUnknown) {
  // The platform's reply deadline, short here.
  struct quick_replies_t {
    quick_replies_t() {
      service_settings_t s = before;
      s.reply_timeout_ms = 2000;
      set_service_settings(s);
    }
    ~quick_replies_t() { set_service_settings(before); }
    const service_settings_t before = service_settings();
  } quick;
  platform.set_answer_hold([](const qvsim::platform_request_t& r) {
    return r.operation == "RegisterUserWithEmail" ? qvsim::sim_platform_t::k_never : 0;
  });
  ASSERT_TRUE(second("neo", "neo123"));
  registerByEmail("neo@example.invalid");
  EXPECT_EQ(shown("labelEmail"), "结果未知,账号可能已注册");
  EXPECT_TRUE(presented());
  EXPECT_TRUE(service.account_exists("neo"));
  platform.set_answer_hold(nullptr);
  EXPECT_TRUE(reconnect("neo", "neo123"));
}

}  // namespace
}  // namespace app_test
