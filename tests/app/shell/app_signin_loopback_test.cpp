// The sign-in page through the app's real SDK port against the simulated
// platform: typed account, "登录", the tabs with the mirrored tree.
#include <gtest/gtest.h>

#include "app/shell/live_sdk_port.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_later_pages.h"
#include "app/shell/qv_login_view.h"
#include "platform/harness/harness.h"
#include "sdk/interface/account_records.h"
#include "platform/ui/tab_bar.h"
#include "sim/platform/sim_service.h"

namespace app_test {
namespace {

std::vector<std::string> names(const QVObjNodeList& l) {
  std::vector<std::string> out;
  for (auto& n : l) out.push_back(n->nodeName());
  return out;
}

class SignInLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSdkPort(std::make_shared<LiveSdkPort>());
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    service.install();
    ASSERT_TRUE(platform.start());
    d = h.launch<QVAppDelegate>();
    d->setServerStr("127.0.0.1:" + std::to_string(platform.port()));
  }
  void TearDown() override {
    if (void* s = d->Getmyserverid()) sdk().server_logout(s);
    d.reset();
    platform.stop();
    setSdkPort(nullptr);
  }
  void signIn(const std::string& user, const std::string& password) {
    h.type("@textName", user);
    h.type("@userPassword", password);
    h.tap("登录");
    h.settle();
  }
  std::shared_ptr<UITabBarController> tabs() {
    return std::dynamic_pointer_cast<UITabBarController>(
        d->navigationControllerLogin()->topViewController());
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
};

TEST_F(SignInLoopbackTest, TheTypedAccountSignsInAndTheTabsShowItsTree) {
  signIn("alice", "alice-Pa55");
  auto t = tabs();
  ASSERT_NE(t, nullptr) << h.screen();
  EXPECT_NE(h.screen().find("tabs 设备* | 信息 | 更多"), std::string::npos) << h.screen();
  ASSERT_NE(d->Getmyserverid(), nullptr);
  ASSERT_NE(d->GetUserInfo(), nullptr);
  EXPECT_EQ(int{d->GetUserInfo()->ID}, 1001);
  EXPECT_NE(d->GetTreeHandle(), nullptr);
  EXPECT_EQ(count_of("AuthenticateV2"), 1);
  EXPECT_EQ(count_of("GetGroupList"), 1);
  // The account uses the relay service, so its addresses are fetched too.
  EXPECT_EQ(count_of("GetTransferServiceInfoEx"), 1);
  EXPECT_EQ(names(d->AllDevice()),
            (std::vector<std::string>{"Porch", "Front door", "Garage", "Shop recorder",
                                      "Back room recorder"}));
  auto devices = std::dynamic_pointer_cast<QVExpandViewController>(t->viewControllers()[0]);
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(names(devices->displayed()), (std::vector<std::string>{"Home", "Shop", "Porch"}));

  // The next start shows the account it signed in with.
  if (void* s = d->Getmyserverid()) sdk().server_logout(s);
  d = h.launch<QVAppDelegate>();
  EXPECT_EQ(h.outlet<UITextField>("textName")->text(), "alice");
}

TEST_F(SignInLoopbackTest, AWrongPasswordLeavesThePageAndNoSession) {
  signIn("alice", "wrong");
  EXPECT_EQ(tabs(), nullptr);
  auto error = h.outlet<UILabel>("textLabel");
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(error->text(), "登陆失败");
  EXPECT_TRUE(h.outlet<UIButton>("btnLogin")->isEnabled());
  EXPECT_EQ(d->Getmyserverid(), nullptr);
  EXPECT_EQ(count_of("GetGroupList"), 0);
  EXPECT_EQ(count_of("Logout"), 0);
}

}  // namespace
}  // namespace app_test
