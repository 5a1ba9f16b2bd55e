// The settings pages as the launched app links them: the password row opens
// the password-change page, and the message switch, the ring tone and the
// log-out reach the platform through the delegate's notification upload.
#include <gtest/gtest.h>

#include "app/devices/qv_app_pages.h"
#include "app/shell/qv_alarm_choice_controller.h"
#include "app/shell/qv_password_modidy_controller.h"
#include "app/shell/qv_setting_view_controller.h"
#include "platform/device/application.h"
#include "platform/device/push_client.h"
#include "platform/ui/screen.h"
#include "platform/ui/tab_bar.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

// Delivered before the sign-in, so the registration that the sign-in sends already carries a
// device token, and every later registration that these tests check carries it too.
const std::vector<uint8_t> kToken = {0xab, 0x12, 0xcd, 0x34};

// Signed in through the sign-in page, with a device token, and the app's
// own pages behind the sign-in page's makers.
class SignedInThroughThePage : public ShellTest {
 protected:
  // The order matters: the app's pages are installed before launch so the sign-in page's makers
  // build them, and the server, the tree and the token are all in place before "登录" is tapped.
  void SetUp() override {
    installAppPages();
    app = launch();
    app->setServerStr("10.0.0.5:8080");
    fake->setTree(group(0, "", {group(10, "G", {device(101, "cam1", "SN1")})}));
    platform_test::deliverDeviceToken(kToken);
    h.type("@textName", "alice");
    h.type("@userPassword", "pw");
    h.tap("登录");
    // Settling lets the sign-in's queued work run to the end, so each test starts with the tab bar
    // on top of the login navigation stack.
    h.settle();
  }
  std::shared_ptr<QVAppDelegate> app;
};

TEST_F(SignedInThroughThePage, AnAlarmOnTheDeviceTabShowsItsDialogAndViewOpensTheMessageTab) {
  auto tabs = std::dynamic_pointer_cast<UITabBarController>(
      app->navigationControllerLogin()->topViewController());
  ASSERT_TRUE(tabs) << h.screen();
  EXPECT_EQ(app->myTopViewController(), tabs);
  // Shaped like a remote push: the alert's loc-key is "报警" and "sn" names SN1, the only device in
  // the tree set up in SetUp.
  platform_test::deliverRemoteNotification(PlistValue::dictionary(
      {{"aps", PlistValue::dictionary(
                   {{"alert", PlistValue::dictionary({{"loc-key", PlistValue::string("报警")}})}})},
       {"sn", PlistValue::string("SN1")}}));
  h.settle();
  ASSERT_TRUE(app->notificationAlertView()) << h.screen();
  EXPECT_NE(h.screen().find("报警"), std::string::npos) << h.screen();
  h.tap("查看");
  // Tapping "查看" in the alarm dialog switches the tab bar to index 1, the message tab.
  EXPECT_EQ(tabs->selectedIndex(), 1);
}

// Goes on from the signed-in state through "更多" and its "设置" row, so every test here starts on the
// settings page.
class SettingLinksTest : public SignedInThroughThePage {
 protected:
  void SetUp() override {
    SignedInThroughThePage::SetUp();
    h.tap("更多");
    h.selectRow("设置");
    ASSERT_TRUE(std::dynamic_pointer_cast<QVSettingViewController>(top())) << h.screen();
    h.settle();
  }
  std::shared_ptr<UIViewController> top() const { return screenPage(*h.window()); }
  // The gateway registrations sent since the last look.
  std::vector<PushTokenRequest> sent() {
    auto all = fake->savedTokens();
    std::vector<PushTokenRequest> out(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return out;
  }

  size_t seen = 0;
};

TEST_F(SettingLinksTest, ThePasswordRowOpensThePasswordChangePage) {
  h.selectRow("修改密码");
  auto page = std::dynamic_pointer_cast<QVPasswordModidyController>(top());
  ASSERT_TRUE(page) << h.screen();
  EXPECT_EQ(page->nibName(), "QVPasswordModidyController");
  EXPECT_EQ(app->navigationControllerLogin()->topViewController(), page);
}

TEST_F(SettingLinksTest, TheMessageSwitchReachesThePlatform) {
  // The first look picks up the single registration sent at sign-in and moves seen past it, so
  // each tap below is counted alone.
  ASSERT_EQ(sent().size(), 1u) << "the sign-in's own upload";
  struct Step {
    int status;
    bool off;
  } steps[] = {{0, true}, {1, false}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.status);
    h.tap("@switchNotification");
    h.settle();
    auto now = sent();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].user, "alice");
    // The token from kToken goes out in text form, and the user is the account typed at sign-in.
    EXPECT_EQ(now[0].deviceToken, "ab12cd34");
    EXPECT_EQ(now[0].status, s.status);
    // pushModes keeps each mode handed to the push client in order, so back() is the mode set by
    // this tap.
    EXPECT_EQ(PushClient::pushModes().back(), s.off);
  }
}

TEST_F(SettingLinksTest, TheRingToneReachesThePlatformWhenItsPageCloses) {
  // Skips the sign-in's registration so only what this test causes is counted.
  sent();
  h.selectRow("个性推送铃音");
  ASSERT_TRUE(std::dynamic_pointer_cast<QVAlarmChoiceController>(top())) << h.screen();
  h.selectRow("doorbell");
  h.settle();
  EXPECT_TRUE(sent().empty()) << "not before the page closes";
  h.tap("@btnBack");
  h.settle();
  auto now = sent();
  ASSERT_EQ(now.size(), 1u);
  // The chosen tone goes out with its file extension, and with status 1 because pushes stayed on.
  EXPECT_EQ(now[0].sound, "doorbell.mp3");
  EXPECT_EQ(now[0].status, 1);
}

TEST_F(SettingLinksTest, TheLogOutRegistrationReachesThePlatformBeforeTheSessionEnds) {
  sent();
  // Pops the settings page back to the tab bar, where the More tab's log-out button is.
  app->navigationControllerLogin()->popViewControllerAnimated(false);
  h.settle();
  h.tap("@btnLogout");
  h.tap("确定");
  h.settle();
  auto now = sent();
  ASSERT_EQ(now.size(), 1u);
  // The log-out registration has status 0, exactly one platform logout follows, and the fake
  // records no misuse of its calls.
  EXPECT_EQ(now[0].status, 0);
  EXPECT_EQ(fake->count("server_logout"), 1);
  EXPECT_EQ(fake->misuse(), std::vector<std::string>{});
}

}  // namespace
}  // namespace app_test
