// The patrol tab shown in a tab bar after sign-in, on the scripted SDK,
// with replies for its counts and items.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/patrol/qv_shop_round_controller.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/progress_overlay.h"
#include "tests/app/patrol/patrol_fixture.h"

namespace app_test {

// 2015-03-10 10:00:00 in the harness's zone (UTC+8).
constexpr double kPatrolPinned = 1425952800.0;

using PatrolItemList = std::vector<std::pair<std::string, std::string>>;  // id, name

// Wraps each (id, name) pair in a ShopPatrolItem, in list order, as the result of GetPatrolTypes.
// For example, {{"1", "Door"}} adds
// "<ShopPatrolItem><ID>1</ID><Name>Door</Name></ShopPatrolItem>". An empty list gives an empty
// result element.
inline std::string itemsReply(const PatrolItemList& items) {
  std::string xml = "<GetPatrolTypesResponse><GetPatrolTypesResult>";
  for (const auto& [id, name] : items)
    xml += "<ShopPatrolItem><ID>" + id + "</ID><Name>" + name + "</Name></ShopPatrolItem>";
  return xml + "</GetPatrolTypesResult></GetPatrolTypesResponse>";
}

// Builds a reply that holds only a result code, named after `op`. For example, codeReply("Save",
// 0) gives "<SaveResponse><SaveResult><Code>0</Code></SaveResult></SaveResponse>".
inline std::string codeReply(const std::string& op, int code) {
  return "<" + op + "Response><" + op + "Result><Code>" + std::to_string(code) + "</Code></" + op +
         "Result></" + op + "Response>";
}

class PatrolPageTest : public ShellTest {
 protected:
  // Passes the pinned time to the shell, so every date the page works out comes from
  // kPatrolPinned.
  PatrolPageTest() : ShellTest(kPatrolPinned) {}
  void SetUp() override {
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    d->setLoginUserName("demo");
    d->setLoginPass("pw");
    // The tree is set before sign-in so that sign-in loads it: a root group 0 holding group 10
    // "G", which holds one device, 101.
    fake->setTree(group(0, "", {group(10, "G", {device(101, "Cam2", "SN2")})}));
    ASSERT_TRUE(d->signInToServer());
    // Saves the loaded groups and devices, then settles so that their posted work is done before
    // any test runs.
    d->SaveAllGroupOrDevice();
    h.settle();
    QVShopPatrol::sharedShopPatrol().setServiceNamespace(std::nullopt);
  }
  // Same end checks as PatrolTest: every reply block went back to the SDK, and no call named a
  // gone object.
  void TearDown() override {
    EXPECT_EQ(fake->liveReplyBlocks(), 0);
    EXPECT_TRUE(fake->misuse().empty());
  }

  void reply(const std::string& command, const std::string& inner) {
    fake->scriptCommonReply(command, replyBlock(soapReply(inner)));
  }
  void items(const PatrolItemList& list) { reply("GetPatrolTypes", itemsReply(list)); }
  // Queues an empty analytics reply and the item list before the controller exists, so both are
  // waiting when the tab's first general commands go out.
  void showTab(const PatrolItemList& list) {
    reply("GetPatrolAnalytics", "<GetPatrolAnalyticsResponse/>");
    items(list);
    page = std::make_shared<QVShopRoundController>();
    tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({page});
    // The tab bar is pushed without animation onto the login navigation controller. The settle
    // then lets the page appear and take its queued replies.
    d->navigationControllerLogin()->pushViewController(tabs, false);
    h.settle();
  }
  // Bodies of the general commands of one operation, in order.
  std::vector<std::string> bodies(const std::string& command) {
    std::vector<std::string> out;
    for (const auto& c : fake->commonCommands())
      if (c.command == command) out.push_back(c.body);
    return out;
  }
  // The texts of transient overlays on the window, oldest first.
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    // Looks only at direct subviews of the window. An overlay with detail text is reported by that
    // text, and one without it by its label.
    for (auto& v : d->window()->subviews())
      if (auto o = std::dynamic_pointer_cast<ProgressOverlay>(v))
        out.push_back(o->detailsLabelText().empty() ? o->labelText() : o->detailsLabelText());
    return out;
  }
  // Taps a button of the open sheet (the header's button may carry the
  // same title).
  void answerSheet(const std::string& title) {
    // Takes the first button with a matching title, in subview order, on any sheet. Its index is
    // clicked the way a tap would dismiss it, and the page's response is then settled.
    for (auto& v : d->window()->subviews())
      if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(v))
        for (int64_t i = 0; i < sheet->numberOfButtons(); ++i)
          if (sheet->buttonTitleAtIndex(i) == title) {
            sheet->dismissWithClickedButtonIndex(i, true);
            h.settle();
            return;
          }
    ADD_FAILURE() << "no sheet button " << title;
  }
  std::string lastToast() {
    auto t = toasts();
    return t.empty() ? std::string() : t.back();
  }

  std::shared_ptr<QVAppDelegate> d;
  std::shared_ptr<QVShopRoundController> page;
  std::shared_ptr<UITabBarController> tabs;
};

}  // namespace app_test
