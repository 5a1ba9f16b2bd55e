// The registration pages through the app's real SDK port against the
// simulated platform: a new account made by e-mail or by mobile signs in
// afterwards, and the platform's refusals show their hint texts.
#include <gtest/gtest.h>

#include "app/shell/live_sdk_port.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_register_view.h"
#include "platform/harness/harness.h"
#include "platform/ui/screen.h"
#include "sdk/interface/account_records.h"
#include "sim/platform/sim_service.h"

namespace app_test {
namespace {

class RegisterLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSdkPort(std::make_shared<LiveSdkPort>());
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    service.install();
    ASSERT_TRUE(platform.start());
    // The name check asks the service address, registration the current
    // platform address: both are the simulated platform.
    h.setInfo("OMEServiceUrl", PlistValue::string("127.0.0.1:" + std::to_string(platform.port())));
    d = h.launch<QVAppDelegate>();
    modal = UINavigationController::initWithRootViewController(std::make_shared<QVRegisterView>());
    d->navigationControllerLogin()->presentViewController(modal, true);
    h.settle();
  }
  void TearDown() override {
    if (void* s = d->Getmyserverid()) sdk().server_logout(s);
    modal.reset();
    d.reset();
    platform.stop();
    setSdkPort(nullptr);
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
  std::string shown(const std::string& outlet) const {
    auto l = h.outlet<UILabel>(outlet);
    return l && !l->isHidden() ? l->text() : "";
  }
  bool red(const std::string& outlet) const {
    auto l = h.outlet<UILabel>(outlet);
    return l && l->textColor() == UIColor::redColor();
  }
  bool signIn(const std::string& user, const std::string& password) {
    d->setLoginUserName(user);
    d->setLoginPass(password);
    return d->reconnectToServer();
  }
  int count_of(const std::string& op) {
    int n = 0;
    for (const auto& r : platform.requests()) n += r.operation == op;
    return n;
  }

  platform_test::Harness h{[] {
    platform_test::Harness::Options o;
    o.bundleSource = QV_APP_BUNDLE;
    return o;
  }()};
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  std::shared_ptr<QVAppDelegate> d;
  std::shared_ptr<UINavigationController> modal;
};

TEST_F(RegisterLoopbackTest, ANewAccountByEmailSignsIn) {
  EXPECT_FALSE(signIn("neo", "neo123"));
  auto next = second("neo", "neo123");
  ASSERT_TRUE(next);
  // The name was free.
  EXPECT_EQ(count_of("UserExists"), 1);
  EXPECT_EQ(shown("LabNameExist"), "");
  registerByEmail("neo@example.invalid");
  EXPECT_NE(h.screen().find("注册成功"), std::string::npos);
  EXPECT_FALSE(presented());
  EXPECT_TRUE(service.account_exists("neo"));

  ASSERT_TRUE(signIn("neo", "neo123"));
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
  ASSERT_TRUE(signIn("13900000009", "neo123"));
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

}  // namespace
}  // namespace app_test
