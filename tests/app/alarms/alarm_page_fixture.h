// The messages tab in a tab bar of three pages, the clock pinned to
// 2024-05-06 10:00:00 in Shanghai.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/alarms/qv_notification_view_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/harness/harness.h"
#include "platform/ui/tab_bar.h"
#include "tests/app/support/app_bundle.h"
#include "tests/app/support/fake_sdk.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {

// 2024-05-06 10:00:00 +08:00.
constexpr double kPinnedNow = 1714960800.0;
constexpr int64_t kAlarmRight = 0x400000;

inline platform_test::Harness::Options alarmHarnessOptions() {
  platform_test::Harness::Options o;
  o.bundleSource = app_test::appBundle();
  o.start = kPinnedNow;
  o.timeZone = "Asia/Shanghai";
  return withEventWaits(o);
}

class AlarmPageHost {
 public:
  explicit AlarmPageHost(platform_test::Harness& h) : h_(h) {}

  // Shows the tab bar with the messages tab selected; its page loads.
  std::shared_ptr<QVNotificationViewController> show(const std::shared_ptr<QVAppDelegate>& d,
                                                     int64_t actor,
                                                     std::optional<std::string> badge = {}) {
    page = std::make_shared<QVNotificationViewController>();
    page->setDeviceActor(actor);
    auto devices = std::make_shared<UIViewController>("devices");
    auto more = std::make_shared<UIViewController>("more");
    devices->setTabBarItem(std::make_shared<UITabBarItem>("设备", nullptr, 100));
    page->setTabBarItem(std::make_shared<UITabBarItem>("信息", nullptr, 101));
    more->setTabBarItem(std::make_shared<UITabBarItem>("更多", nullptr, 102));
    page->tabBarItem()->setBadgeValue(std::move(badge));
    tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({devices, page, more});
    if (auto nav = d->navigationControllerLogin()) nav->pushViewController(tabs, false);
    h_.settle();
    tabs->setSelectedIndex(1);
    h_.settle();
    return page;
  }

  std::optional<std::string> badge() const { return page->tabBarItem()->badgeValue(); }

  // A pull past the trigger distance at the top or the end of a list.
  void pull(const std::shared_ptr<PullToRefresh>& view) {
    view->scrollViewDidEndDragging(kPullToRefreshTriggerDistance + 10);
    h_.settle();
  }

  // The rendered alarm cells, by row.
  std::vector<std::shared_ptr<QVAlertInfoTableViewCell>> alarmCells() const {
    std::vector<std::shared_ptr<QVAlertInfoTableViewCell>> out;
    for (auto& [path, cell] : page->alarmInfoTableView->visibleRows())
      out.push_back(std::dynamic_pointer_cast<QVAlertInfoTableViewCell>(cell));
    return out;
  }

  // The texts of transient overlays on the window.
  std::vector<std::string> toasts(const std::shared_ptr<QVAppDelegate>& d) const {
    std::vector<std::string> out;
    for (auto& v : d->window()->subviews())
      if (auto o = std::dynamic_pointer_cast<ProgressOverlay>(v))
        out.push_back(o->detailsLabelText().empty() ? o->labelText() : o->detailsLabelText());
    return out;
  }

  std::shared_ptr<QVNotificationViewController> page;
  std::shared_ptr<UITabBarController> tabs;

 private:
  platform_test::Harness& h_;
};

// A launched app on the scripted SDK, signed in, with the messages tab's
// host.
class AlarmFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSdkPort(fake);
    d = h.launch<QVAppDelegate>();
    d->setServerStr("10.0.0.5:8080");
    d->setLoginUserName("demo");
    d->setLoginPass("pw");
    fake->setTree(group(0, ""));
    ASSERT_TRUE(d->signInToServer());
  }
  void TearDown() override {
    d.reset();
    setSdkPort(nullptr);
  }

  std::shared_ptr<FakeSdk> fake = std::make_shared<FakeSdk>();
  platform_test::Harness h{alarmHarnessOptions()};
  std::shared_ptr<QVAppDelegate> d;
  AlarmPageHost host{h};
};

}  // namespace app_test
