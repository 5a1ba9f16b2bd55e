// A launched app on the real SDK port, signed in against the simulated
// platform on loopback.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/live_sdk_port.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/harness/harness.h"
#include "platform/ui/tab_bar.h"
#include "sdk/interface/account_records.h"
#include "sim/platform/sim_service.h"
#include "tests/app/support/app_bundle.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {

inline std::vector<std::string> nodeNames(const QVObjNodeList& l) {
  std::vector<std::string> out;
  for (auto& n : l) out.push_back(n->nodeName());
  return out;
}

class LivePlatformTest : public ::testing::Test {
 protected:
  LivePlatformTest() = default;
  // A harness of other options (a pinned date, a zone).
  explicit LivePlatformTest(platform_test::Harness::Options o) : h(withEventWaits(std::move(o))) {}
  void SetUp() override {
    setSdkPort(std::make_shared<LiveSdkPort>());
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    service.install();
    ASSERT_TRUE(platform.start());
    // The service address too: the registration page's name check asks it.
    h.setInfo("OMEServiceUrl", PlistValue::string(address()));
    d = h.launch<QVAppDelegate>();
    d->setServerStr(address());
  }
  void TearDown() override {
    if (void* s = d->Getmyserverid()) sdk().server_logout(s);
    d.reset();
    platform.stop();
    setSdkPort(nullptr);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(platform.port()); }
  bool reconnect(const std::string& user, const std::string& password) {
    d->setLoginUserName(user);
    d->setLoginPass(password);
    // The first a sign-in, then re-logins of it.
    return d->sessionKeeper().signedIn() ? d->reconnectToServer(d->signInGeneration())
                                         : d->signInToServer();
  }
  // Signs in through the sign-in page; the tab bar shown then, null when
  // none came.
  std::shared_ptr<UITabBarController> signInToTabs(const std::string& user,
                                                   const std::string& password) {
    h.type("@textName", user);
    h.type("@userPassword", password);
    h.tap("登录");
    std::shared_ptr<UITabBarController> tabs;
    runMainLoopUntil(
        [&] {
          tabs = std::dynamic_pointer_cast<UITabBarController>(
              d->navigationControllerLogin()->topViewController());
          return tabs != nullptr;
        },
        kEventWaitSeconds);
    return tabs;
  }
  int count_of(const std::string& op) {
    int n = 0;
    for (const auto& r : platform.requests()) n += r.operation == op;
    return n;
  }

  platform_test::Harness h{[] {
    platform_test::Harness::Options o;
    o.bundleSource = app_test::appBundle();
    return withEventWaits(o);
  }()};
  qvsim::sim_platform_t platform;
  qvsim::sim_service_t service{platform};
  std::shared_ptr<QVAppDelegate> d;
};

}  // namespace app_test
