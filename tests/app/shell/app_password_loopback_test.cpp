// The password change through the real SDK against the simulated platform:
// its envelope reaches "ModifyPassword", which answers true, false or
// without a result.
#include <gtest/gtest.h>

#include "app/shell/qv_password_modidy_controller.h"
#include "tests/app/shell/live_platform_fixture.h"
#include "tests/app/support/service_settings_scope.h"

namespace app_test {
namespace {

class PasswordLoopbackTest : public LivePlatformTest {
 protected:
  void signInAndOpen(const std::string& user, const std::string& password) {
    h.type("@textName", user);
    h.type("@userPassword", password);
    h.tap("登录");
    h.settle();
    ASSERT_NE(d->Getmyserverid(), nullptr) << h.screen();
    page = std::make_shared<QVPasswordModidyController>();
    d->navigationControllerLogin()->pushViewController(page, false);
    h.settle();
  }
  void change(const std::string& oldPass, const std::string& newPass) {
    h.type("@textOldPass", oldPass);
    h.type("@textNewPass", newPass);
    h.type("@textNewPassConfirm", newPass);
    h.tap("@backgroundControl");
    h.tap("@btnDone");
    h.settle();
  }
  bool toast(const std::string& text) {
    return h.screen().find("\"" + text + "\"") != std::string::npos;
  }
  std::shared_ptr<QVPasswordModidyController> page;
};

TEST_F(PasswordLoopbackTest, TheRightOldPasswordChangesIt) {
  signInAndOpen("alice", "alice-Pa55");
  // Accepted locally, refused by the platform: false.
  d->setLoginPass("stale1");
  change("stale1", "newPass1");
  EXPECT_TRUE(toast("修改失败，可能因为是子账号而没有权限")) << h.screen();
  EXPECT_EQ(count_of("ModifyPassword"), 1);
  EXPECT_EQ(d->navigationControllerLogin()->topViewController(), page);
  h.advance(kPostAlertMessageSeconds + 0.1);
  d->setLoginPass("alice-Pa55");
  change("alice-Pa55", "newPass1");
  EXPECT_TRUE(toast("修改成功，请重新登录")) << h.screen();
  EXPECT_EQ(count_of("ModifyPassword"), 2);
  EXPECT_TRUE(service.check_password("alice", "newPass1").has_value());
  EXPECT_EQ(d->navigationControllerLogin()->viewControllers().size(), 1u);
}

TEST_F(PasswordLoopbackTest, ASubAccountGetsNoResult) {
  qvsim::sim_account_t erin;
  erin.name = "erin";
  erin.password = "erinPass1";
  erin.sub_account = true;
  erin.record = {{"ID", "1009"}, {"Name", "erin"}};
  service.add_account(erin);
  signInAndOpen("erin", "erinPass1");
  change("erinPass1", "newPass1");
  EXPECT_TRUE(toast("修改失败，可能因为是子账号而没有权限")) << h.screen();
  EXPECT_EQ(count_of("ModifyPassword"), 1);
  EXPECT_TRUE(service.check_password("erin", "erinPass1").has_value());
}

// The platform applies the change and never answers; the reply deadline,
// shortened here, ends the wait. The new password may be the one that
// signs in now: the page says the result is unknown, never that it failed,
// and the remembered password stays (only a success replaces it).
TEST_F(PasswordLoopbackTest, AChangeAppliedAndNeverAnsweredIsUnknown) {
  const ServiceSettingsScope quick([](service_settings_t& s) { s.reply_timeout_ms = 500; });
  signInAndOpen("alice", "alice-Pa55");
  platform.set_answer_hold([](const qvsim::platform_request_t& r) {
    return r.operation == "ModifyPassword" ? qvsim::sim_platform_t::k_never : 0;
  });
  change("alice-Pa55", "newPass1");
  runMainLoopUntil(
      [&] {
        return toast("结果未知,密码可能已修改") || toast("修改失败，可能因为是子账号而没有权限");
      },
      kEventWaitSeconds);
  EXPECT_TRUE(toast("结果未知,密码可能已修改")) << h.screen();
  EXPECT_FALSE(toast("修改失败，可能因为是子账号而没有权限")) << h.screen();
  EXPECT_EQ(count_of("ModifyPassword"), 1);
  EXPECT_TRUE(service.check_password("alice", "newPass1").has_value());
  EXPECT_EQ(d->loginPass(), "alice-Pa55");
  EXPECT_EQ(d->navigationControllerLogin()->topViewController(), page);
}

}  // namespace
}  // namespace app_test
