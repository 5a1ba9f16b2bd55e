// The sign-in page through the app's real SDK port against the simulated
// platform: typed account, "登录", the tabs with the real device tab showing
// the mirrored tree.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/devices/qv_app_pages.h"
#include "app/devices/qv_expand_view_controller.h"
#include "app/shell/qv_device_tab_maker.h"
#include "app/shell/qv_login_view.h"
#include "platform/core/runloop.h"
#include "platform/ui/tab_bar.h"
#include "tests/app/shell/live_platform_fixture.h"
#include "tests/support/delaying_proxy.h"

namespace app_test {
namespace {

class SignInLoopbackTest : public LivePlatformTest {
 protected:
  void SetUp() override {
    installAppPages();
    LivePlatformTest::SetUp();
  }
  void TearDown() override {
    LivePlatformTest::TearDown();
    setDeviceTabMaker(nullptr);
    setPlayerFactory(nullptr);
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
  EXPECT_EQ(nodeNames(d->AllDevice()),
            (std::vector<std::string>{"Porch", "Front door", "Garage", "Shop recorder",
                                      "Back room recorder"}));
  auto devices = std::dynamic_pointer_cast<QVExpandViewController>(t->viewControllers()[0]);
  ASSERT_NE(devices, nullptr);
  std::vector<std::string> rows;
  for (const auto& r : devices->displayArray()) rows.push_back(r->nodeObjectName());
  EXPECT_EQ(rows, (std::vector<std::string>{"Home", "Shop", "Porch"}));
  EXPECT_NE(h.screen().find("Porch"), std::string::npos) << h.screen();

  // The next start shows the account it signed in with.
  if (void* s = d->Getmyserverid()) sdk().server_logout(s);
  d = h.launch<QVAppDelegate>();
  EXPECT_EQ(h.outlet<UITextField>("textName")->text(), "alice");
}

// The 30 s refresh while the platform renames one camera and drops
// another: the mirror shows the change, and the nodes taken before (the
// old mirror a page may still show) read as they were, texts included.
TEST_F(SignInLoopbackTest, ARefreshShowsTheChangeAndLeavesWhatPagesHoldReadable) {
  signIn("alice", "alice-Pa55");
  auto login = std::dynamic_pointer_cast<QVLoginView>(
      d->navigationControllerLogin()->viewControllers().front());
  ASSERT_NE(login, nullptr);
  std::shared_ptr<QVObjNode> garage, door;
  for (const auto& n : d->AllDevice()) {
    if (n->nodeName() == "Garage") garage = n;
    if (n->nodeName() == "Front door") door = n;
  }
  ASSERT_NE(garage, nullptr);
  ASSERT_NE(door, nullptr);
  char* garage_name = nullptr;
  ASSERT_EQ(sdk().node_get_name(garage->getNodeHandel(), &garage_name), 0);

  auto element = [](const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
  };
  platform.script(
      "GetGroupList",
      qvsim::soap_ok("GetGroupList",
                     element("GroupInfo", element("ID", "7") + element("Name", "Home") +
                                              element("ParentID", "0") +
                                              element("Devices", element("int", "101")))));
  platform.script(
      "GetDeviceList",
      qvsim::soap_ok("GetDeviceList",
                     element("DeviceInfo", element("ID", "101") + element("SN", "QV0000000101") +
                                               element("Name", "Front gate") +
                                               element("LastUpdate", "2024-05-06 07:05:00"))));
  performSelectorInBackground("refresh", [login] { login->updateGroupOrDeviceData(); });
  h.settle();

  EXPECT_EQ(nodeNames(d->AllDevice()), (std::vector<std::string>{"Front gate"}));
  EXPECT_NE(d->treeRef(), garage->tree());
  struct {
    std::shared_ptr<QVObjNode> node;
    const char* name;
  } kept[] = {{garage, "Garage"}, {door, "Front door"}};
  for (const auto& k : kept) {
    char* name = nullptr;
    ASSERT_EQ(sdk().node_get_name(k.node->getNodeHandel(), &name), 0) << k.name;
    EXPECT_STREQ(name, k.name);
  }
  EXPECT_STREQ(garage_name, "Garage");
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

// A peer in front of the platform that says "Connection: close" on every
// reply and then closes, at once or some ms later, losing any request that
// comes meanwhile; on loopback or across a link that delays each way.
struct closing_peer_t {
  int close_after_ms;
  int link_delay_ms;
};

class SignInThroughAClosingPeer : public SignInLoopbackTest,
                                  public ::testing::WithParamInterface<closing_peer_t> {};

// The sign-in succeeds, and each of its requests reaches the platform, on
// a connection of its own.
TEST_P(SignInThroughAClosingPeer, SignsInAndEveryRequestArrives) {
  const closing_peer_t peer = GetParam();
  platform.set_reply_edit([peer](const qvsim::platform_request_t&, qvsim::platform_reply_t& r) {
    using end_t = qvsim::platform_reply_t::end_t;
    if (r.end == end_t::silent) return;
    r = r.with_header("Connection: close");
    r.end = end_t::close;
    r.end_delay_ms = peer.close_after_ms;
  });
  std::unique_ptr<qvtest::delaying_proxy_t> link;
  if (peer.link_delay_ms > 0) {
    link = std::make_unique<qvtest::delaying_proxy_t>(platform.port(), peer.link_delay_ms);
    ASSERT_NE(link->port(), 0);
    d->setServerStr("127.0.0.1:" + std::to_string(link->port()));
  }
  ASSERT_NE(signInToTabs("erin", "erin-Pa55"), nullptr) << h.screen();
  const auto reqs = platform.requests();
  std::vector<std::string> ops;
  std::set<int> connections;
  for (const auto& r : reqs) {
    ops.push_back(r.operation);
    connections.insert(r.connection);
  }
  for (const char* op : {"AuthenticateV2", "GetUserInfo", "GetGroupList", "GetDeviceList"})
    EXPECT_EQ(count_of(op), 1) << op;
  EXPECT_EQ(connections.size(), reqs.size());
  EXPECT_EQ(platform.connections(), static_cast<int>(reqs.size())) << ::testing::PrintToString(ops);
}

INSTANTIATE_TEST_SUITE_P(Peers, SignInThroughAClosingPeer,
                         ::testing::Values(closing_peer_t{0, 0}, closing_peer_t{20, 0},
                                           closing_peer_t{0, 20}, closing_peer_t{20, 20}),
                         [](const ::testing::TestParamInfo<closing_peer_t>& i) {
                           return "ClosedAfter" + std::to_string(i.param.close_after_ms) + "ms" +
                                  (i.param.link_delay_ms > 0
                                       ? "DelayedEachWay" + std::to_string(i.param.link_delay_ms) +
                                             "ms"
                                       : std::string("Loopback"));
                         });

}  // namespace
}  // namespace app_test
