// The app signed in as alice through the real SDK against the simulated
// platform, for the store-patrol client and pages.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/shell/live_sdk_port.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_shop_patrol.h"
#include "platform/harness/harness.h"
#include "sim/platform/sim_service.h"
#include "tests/app/support/app_bundle.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {

// Brings up the simulated platform with the accounts fixture, then launches the app and signs in
// as alice through the live SDK port. Each test gets a fresh platform and app, but shares the
// process-wide patrol client returned by patrol().
class PatrolLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The live port is installed before the platform starts and the app launches, so the sign-in's
    // SDK calls and the logout in TearDown go through it. TearDown puts nullptr back once
    // everything else is down.
    setSdkPort(std::make_shared<LiveSdkPort>());
    ASSERT_TRUE(service.load_accounts(qvsim::sim_platform_fixture("accounts.ini")));
    service.install();
    ASSERT_TRUE(platform.start());
    d = h.launch<QVAppDelegate>();
    // Points the app at the simulated platform on loopback, at whatever port it was given when it
    // started.
    d->setServerStr("127.0.0.1:" + std::to_string(platform.port()));
    d->setLoginUserName("alice");
    d->setLoginPass("alice-Pa55");
    ASSERT_TRUE(d->signInToServer());
    // The patrol client is one shared instance, so its namespace is reset to none here and a value
    // set by an earlier test does not carry over.
    patrol().setServiceNamespace(std::nullopt);
  }
  void TearDown() override {
    // Logs out only when sign-in left a server handle, and does so before the delegate and
    // platform go away.
    if (void* s = d->Getmyserverid()) sdk().server_logout(s);
    d.reset();
    platform.stop();
    setSdkPort(nullptr);
  }
  static QVShopPatrol& patrol() { return QVShopPatrol::sharedShopPatrol(); }
  // Only a completion that runs before `call` returns is seen; otherwise "(none)" comes back.
  std::string completion(const std::function<void(QVShopPatrol::Completion)>& call) {
    std::string got = "(none)";
    call([&](const std::string& r) { got = r; });
    return got;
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
