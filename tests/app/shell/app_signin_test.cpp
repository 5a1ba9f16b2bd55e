// The sign-in page and the device-list fetch, against the scripted SDK on
// the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/shell/qv_device_tab_maker.h"
#include "app/shell/qv_drop_down.h"
#include "app/shell/qv_lan_device_page.h"
#include "app/shell/qv_later_pages.h"
#include "app/shell/qv_login_view.h"
#include "app/shell/qv_register_view.h"
#include "app/shell/qv_retrieve_pass_view.h"
#include "app/shell/qv_setting_controller.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/session_call.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/device/application.h"
#include "platform/foundation/files.h"
#include "platform/ui/tab_bar.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/support/spin_wait.h"

namespace app_test {
namespace {

constexpr int kRefused = 7;
constexpr int kRetryRefused = 0x700003;
constexpr int kSignedInNotice = 14;

FakeNodeSpec twoDevices() {
  return group(0, "", {group(10, "G", {device(101, "cam1", "SN1"), device(102, "cam2", "SN2")})});
}

// A device tab that keeps the mirrored nodes it is given, as the real one
// does, so the tree they point into stays while the tabs are shown.
struct KeptTab : UIViewController {
  using UIViewController::UIViewController;
  QVObjNodeList nodes;
};

class SignInTest : public ShellTest {
 protected:
  // What the sign-in page handed to the device tab's maker.
  struct MadeTab {
    int64_t actor = 0;
    std::vector<std::string> firstLevel;
    const UIViewController* page = nullptr;
  };

  void SetUp() override {
    setDeviceTabMaker([this](int64_t actor, const QVObjNodeList& firstLevel) {
      MadeTab m;
      m.actor = actor;
      for (const auto& n : firstLevel) m.firstLevel.push_back(n->nodeName());
      auto page = std::make_shared<KeptTab>(kDeviceTabNib);
      page->nodes = firstLevel;
      m.page = page.get();
      made.push_back(std::move(m));
      return page;
    });
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    page =
        std::dynamic_pointer_cast<QVLoginView>(d->navigationControllerLogin()->topViewController());
    ASSERT_NE(page, nullptr);
    fake->setTree(twoDevices());
  }

  // Types the account and taps "登录"; the answers follow as the clock moves.
  void signIn(const std::string& user, const std::string& password) {
    h.type("@textName", user);
    h.type("@userPassword", password);
    h.tap("登录");
  }
  std::shared_ptr<UILabel> label(const std::string& name) {
    return outlet<UILabel>(*shade(), name);
  }
  std::shared_ptr<UIView> shade() { return page->shadeView(); }
  bool shadeShown() { return shade() && shade()->superview() == page->view(); }
  bool controlsEnabled() {
    return h.outlet<UITextField>("textName")->isEnabled() &&
           h.outlet<UITextField>("userPassword")->isEnabled() &&
           h.outlet<UIButton>("btnLogin")->isEnabled();
  }
  std::string errorLine() {
    auto l = h.outlet<UILabel>("textLabel");
    return l && !l->isHidden() ? l->text() : std::string();
  }
  std::shared_ptr<UITabBarController> tabs() {
    return std::dynamic_pointer_cast<UITabBarController>(
        d->navigationControllerLogin()->topViewController());
  }
  // The sign-in just started shows nothing until the minute is up; then the
  // failure, on a usable page.
  void expectTheFailureAtTheMinute() {
    h.advance(kLoginTimeoutSeconds - 0.5);
    EXPECT_TRUE(shadeShown());
    EXPECT_FALSE(controlsEnabled());
    EXPECT_EQ(errorLine(), "");
    h.advance(0.5);
    EXPECT_EQ(errorLine(), "登录失败");
    EXPECT_TRUE(controlsEnabled());
    EXPECT_FALSE(shadeShown());
  }
  // Back to the sign-in page, as the More tab's log-out does.
  void backToSignIn() {
    d->navigationControllerLogin()->popViewControllerAnimated(true);
    h.settle();
  }

  void TearDown() override { setDeviceTabMaker(nullptr); }

  std::shared_ptr<QVAppDelegate> d;
  std::shared_ptr<QVLoginView> page;
  std::vector<MadeTab> made;
};

TEST_F(SignInTest, EmptyInputIsRefusedOnThePage) {
  struct {
    const char* address;
    const char* user;
    const char* password;
  } const rows[] = {{"", "demo", "pw"}, {"10.0.0.5", "", "pw"}, {"10.0.0.5", "demo", ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.address) + "|" + r.user + "|" + r.password);
    d->setServerStr(r.address);
    signIn(r.user, r.password);
    EXPECT_EQ(errorLine(), "用户名或密码错误");
    EXPECT_EQ(label("loadLabel")->text(), "5%");
    EXPECT_FALSE(shadeShown());
    EXPECT_TRUE(controlsEnabled());
  }
  EXPECT_EQ(fake->count("server_login"), 0);
}

TEST_F(SignInTest, RefusalsShowTheFailureAndLeaveNoSession) {
  struct {
    int result;
    int logouts;  // sessions the refusal still handed out
  } const rows[] = {{kRefused, 0}, {kSignedInNotice, 1}, {kRetryRefused, 1}};
  int logouts = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.result);
    fake->script("server_login", {r.result});
    signIn("demo", "pw");
    logouts += r.logouts;
    EXPECT_EQ(errorLine(), "登陆失败");
    EXPECT_TRUE(controlsEnabled());
    EXPECT_FALSE(shadeShown());
    EXPECT_EQ(fake->count("server_logout"), logouts);
    EXPECT_EQ(page->myserver_id(), nullptr);
    EXPECT_EQ(d->Getmyserverid(), nullptr);
  }
  EXPECT_EQ(fake->count("server_get_group_list"), 0);
  // The SDK's error text never reaches the screen.
  EXPECT_EQ(h.screen().find("refused"), std::string::npos);
}

TEST_F(SignInTest, TheLoginRecordCarriesTheAddressAndThePhone) {
  struct {
    const char* address;
    const char* host;
    uint16_t port;
  } const rows[] = {{"10.0.0.5:8080", "10.0.0.5", 8080},
                    {"platform.example", "platform.example", 80},
                    {"10.0.0.5:web", "10.0.0.5", 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.address);
    d->setServerStr(r.address);
    fake->script("server_login", {kRefused});
    signIn("demo", "pw");
    const LoginRequest req = fake->lastLogin();
    EXPECT_EQ(req.host, r.host);
    EXPECT_EQ(req.port, r.port);
    EXPECT_EQ(req.user, "demo");
    EXPECT_EQ(req.password, "pw");
    EXPECT_EQ(req.platType, "ios");
    EXPECT_EQ(req.platScreen, "iphone5");
    EXPECT_EQ(req.keepTime, 60u);
  }
}

TEST_F(SignInTest, NoAnswerWithinAMinuteFailsAndALateSuccessIsLoggedOut) {
  fake->script("server_login", {0, 70});
  signIn("demo", "pw");
  EXPECT_EQ(label("loadLabel")->text(), "10%");
  EXPECT_EQ(label("progressLable")->text(), "登录平台...");
  expectTheFailureAtTheMinute();
  EXPECT_EQ(fake->count("server_logout"), 0);
  h.advance(10);
  EXPECT_EQ(fake->count("server_logout"), 1);
  EXPECT_EQ(fake->count("server_get_group_list"), 0);
  EXPECT_EQ(errorLine(), "登录失败");
  EXPECT_EQ(page->myserver_id(), nullptr);
  EXPECT_EQ(d->Getmyserverid(), nullptr);
  EXPECT_TRUE(fake->misuse().empty());
}

// The time-out counts from the sign-in's start on the page, not from its
// thread's: a thread whose start never comes (the loader held for ever)
// still ends in the failure a minute later, with the page usable again.
// When the thread does begin after that, it signs nothing in.
TEST_F(SignInTest, ASignInWhoseThreadNeverBeginsFailsAMinuteAfterItsStart) {
  struct {
    const char* what;
    std::function<void()> start;
  } const rows[] = {
      {"the button", [this] { signIn("demo", "pw"); }},
      // The launch's and the notification's automatic sign-in.
      {"no sender",
       [this] {
         h.type("@textName", "demo");
         h.type("@userPassword", "pw");
         page->login(nullptr);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    HeldStart held("AuthenticateWithData");
    r.start();
    expectTheFailureAtTheMinute();
    EXPECT_EQ(held.held(), 1);
    held.release();
    h.settle();
    h.advance(kLoginTimeoutSeconds);
    EXPECT_EQ(fake->count("server_login"), 0);
    EXPECT_EQ(errorLine(), "登录失败");
    EXPECT_EQ(page->myserver_id(), nullptr);
    EXPECT_EQ(d->Getmyserverid(), nullptr);
  }
  // The next sign-in, its thread on time, goes through.
  signIn("demo", "pw");
  h.settle();
  ASSERT_NE(tabs(), nullptr);
  EXPECT_EQ(fake->count("server_login"), 1);
}

TEST_F(SignInTest, ProgressStepsWithAndWithoutRelay) {
  for (bool relay : {false, true}) {
    SCOPED_TRACE(relay);
    fake->setUseTransferService(relay);
    for (auto* call : {"server_get_group_list", "server_get_user_info",
                       "server_get_transfer_service_info", "server_get_tree", "tree_sort"})
      fake->script(call, {0, 1});
    signIn("demo", "pw");
    std::vector<std::string> seen;
    for (int i = 0; i < 6; ++i) {
      seen.push_back(label("loadLabel")->text() + " " + label("progressLable")->text());
      h.advance(1);
    }
    std::vector<std::string> want = {"30% 获取设备列表...", "60% 获取用户信息...",
                                     "70% 获取连接信息..."};
    if (relay) want.push_back("80% 获取设备树...");
    want.push_back("95% 设备树排序...");
    want.push_back("100% ");
    while (want.size() < seen.size()) want.push_back("100% ");
    EXPECT_EQ(seen, want);
    EXPECT_EQ(fake->count("server_get_transfer_service_info"), relay ? 1 : 0);
    ASSERT_NE(tabs(), nullptr);
    backToSignIn();
  }
}

TEST_F(SignInTest, TheTabsFollowThePatrolRight) {
  struct {
    bool patrol;
    std::vector<std::string> items;  // title image tag
  } const rows[] = {
      {false,
       {"设备 list_icon_list.png 100", "信息 list_icon_message.png 101",
        "更多 list_icon_more.png 102"}},
      {true,
       {"设备 list_icon_list.png 100", "信息 list_icon_message.png 101",
        "巡店 home_tabbar_icon_patrol_nor.png 103", "更多 list_icon_more.png 102"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.patrol);
    // The rights come from the patrol service's two answers.
    fake->scriptCommonReply(
        "GetPowerValue",
        FakeSdk::CommonReply{"\r\n<GetPowerValueResult>" + std::string(r.patrol ? "2" : "1") +
                             "</GetPowerValueResult>"});
    fake->scriptCommonReply(
        "CheckShopPatrolPower",
        FakeSdk::CommonReply{"\r\n<Code>" + std::string(r.patrol ? "1" : "0") + "</Code>"});
    signIn("demo", "pw");
    h.settle();
    auto t = tabs();
    ASSERT_NE(t, nullptr);
    std::vector<std::string> items;
    for (auto& p : t->viewControllers()) {
      auto item = p->tabBarItem();
      items.push_back(item->title() + " " + item->image()->name() + " " +
                      std::to_string(item->tag()));
    }
    EXPECT_EQ(items, r.items);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(t->viewControllers()[0].get(), made.back().page);
    auto more = std::dynamic_pointer_cast<QVSettingController>(t->viewControllers().back());
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->powerOfPedestrianCounting(), r.patrol);
    EXPECT_NE(
        h.screen().find(r.patrol ? "tabs 设备* | 信息 | 巡店 | 更多" : "tabs 设备* | 信息 | 更多"),
        std::string::npos);
    // Signed in: the app holds the session, the tree and the user record.
    EXPECT_NE(d->Getmyserverid(), nullptr);
    EXPECT_EQ(d->GetUserInfo(), fake->userInfoOf(d->Getmyserverid()));
    EXPECT_NE(d->GetTreeHandle(), nullptr);
    EXPECT_EQ(d->loginUserName(), "demo");
    EXPECT_EQ(d->loginPass(), "pw");
    EXPECT_TRUE(d->netStatisticsTimerRunning());
    EXPECT_EQ(fake->liveReplyBlocks(), 0);
    backToSignIn();
  }
  // Both rights were asked on each sign-in.
  ASSERT_EQ(fake->commonCommands().size(), 4u);
  EXPECT_EQ(fake->commonCommands()[0].command, "GetPowerValue");
  EXPECT_EQ(fake->commonCommands()[1].command, "CheckShopPatrolPower");
  // Neither on the main thread, which never waits for the platform.
  const auto onMain = fake->mainThreadCalls();
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), "server_common_command"), 0);
}

TEST_F(SignInTest, EveryEarlyEndLeavesAUsablePageAndNoSession) {
  const char* const rows[] = {"server_get_group_list", "server_get_tree", "tree_get_root"};
  int logouts = 0;
  for (const char* failing : rows) {
    SCOPED_TRACE(failing);
    fake->script(failing, {kRefused});
    signIn("demo", "pw");
    h.settle();
    ++logouts;
    EXPECT_EQ(errorLine(), "登陆失败");
    EXPECT_TRUE(controlsEnabled());
    EXPECT_FALSE(shadeShown());
    EXPECT_EQ(fake->count("server_logout"), logouts);
    EXPECT_EQ(page->myserver_id(), nullptr);
    EXPECT_EQ(page->myTree_hd(), nullptr);
    EXPECT_EQ(d->Getmyserverid(), nullptr);
    EXPECT_EQ(d->GetUserInfo(), nullptr);
    EXPECT_EQ(d->GetTreeHandle(), nullptr);
    EXPECT_EQ(fake->liveTrees(), 0);
    EXPECT_EQ(tabs(), nullptr);
  }
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(SignInTest, RightsComeFromTheFirstDeviceThatHasThemAndNeverCarryOver) {
  struct {
    FakeNodeSpec tree;
    int64_t actor;
  } const rows[] = {
      {group(0, "",
             {device(1, "a", "SN1"), powered(device(2, "b", "SN2"), 0x30),
              powered(device(3, "c", "SN3"), 5)}),
       0x30},
      {group(0, "", {device(1, "a", "SN1"), device(2, "b", "SN2")}), -1},
      {group(0, "", {group(5, "empty")}), 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.actor);
    fake->setTree(r.tree);
    signIn("demo", "pw");
    h.settle();
    EXPECT_EQ(page->actorPower(), r.actor);
    auto t = tabs();
    ASSERT_NE(t, nullptr);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back().actor, r.actor);
    for (auto& p : t->viewControllers())
      if (auto tab = std::dynamic_pointer_cast<QVTabPage>(p)) {
        EXPECT_EQ(tab->deviceActor(), r.actor);
      }
    backToSignIn();
  }
}

// A sort may move the handle to a sorted copy (another handle read the
// same state): the sign-in and the refresh walk the root read after the
// sort, so the mirror shows the sorted order either way, and the rights
// still come from the platform's first device.
TEST_F(SignInTest, TheMirrorWalksTheSortedRootWhenASortMovesTheHandle) {
  auto names = [](const QVObjNodeList& l) {
    std::vector<std::string> out;
    for (const auto& n : l) out.push_back(n->nodeName());
    return out;
  };
  for (bool moves : {false, true}) {
    SCOPED_TRACE(moves);
    fake->setSortMovesToCopy(moves);
    fake->setTree(group(0, "",
                        {group(20, "Yard", {powered(device(201, "zcam", "SN2"), 0x30)}),
                         group(10, "Attic", {powered(device(101, "acam", "SN1"), 5)})}));
    signIn("demo", "pw");
    h.settle();
    ASSERT_NE(tabs(), nullptr);
    EXPECT_EQ(page->actorPower(), 0x30);
    EXPECT_EQ(names(d->AllDevice()), (std::vector<std::string>{"acam", "zcam"}));
    fake->setTree(group(0, "",
                        {group(20, "Yard", {device(201, "zcam", "SN2")}),
                         group(10, "Attic", {device(101, "acam", "SN1"), device(102, "bcam", "SN3")})}));
    performSelectorInBackground("refresh", [p = page] { p->updateGroupOrDeviceData(); });
    h.settle();
    EXPECT_EQ(names(d->AllDevice()), (std::vector<std::string>{"acam", "bcam", "zcam"}));
    backToSignIn();
  }
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(SignInTest, AnEmptyTreeStillShowsTheTabs) {
  fake->setTree(group(0, ""));
  signIn("demo", "pw");
  h.settle();
  auto t = tabs();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(d->expandViewArray().empty());
  EXPECT_TRUE(d->AllDevice().empty());
  EXPECT_TRUE(d->deviceData().empty());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(t->viewControllers()[0].get(), made[0].page);
  EXPECT_TRUE(made[0].firstLevel.empty());
}

TEST_F(SignInTest, WithoutTheDevicePagesTheDeviceTabIsAnEmptyPage) {
  setDeviceTabMaker(nullptr);
  signIn("demo", "pw");
  h.settle();
  auto t = tabs();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(t->viewControllers()[0]->nibName(), kDeviceTabNib);
  EXPECT_NE(h.screen().find("tabs 设备* | 信息 | 更多"), std::string::npos) << h.screen();
}

TEST_F(SignInTest, TheMirrorIsHandedToTheDeviceTab) {
  signIn("demo", "pw");
  h.settle();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].firstLevel, std::vector<std::string>{"G"});
  EXPECT_EQ(d->AllDevice().size(), 2u);
  EXPECT_EQ(d->deviceData().count("SN2"), 1u);
}

TEST_F(SignInTest, ShowingThePageAgainEndsTheSessionTheAppHolds) {
  signIn("demo", "pw");
  h.settle();
  void* first = d->Getmyserverid();
  ASSERT_NE(first, nullptr);
  // A re-login replaced the session the page made.
  ASSERT_TRUE(d->reconnectToServer(d->signInGeneration()));
  void* current = d->Getmyserverid();
  ASSERT_NE(current, first);
  EXPECT_TRUE(fake->loggedOut(first));
  backToSignIn();
  EXPECT_TRUE(fake->loggedOut(current));
  EXPECT_EQ(d->Getmyserverid(), nullptr);
  EXPECT_EQ(d->GetUserInfo(), nullptr);
  EXPECT_EQ(d->GetTreeHandle(), nullptr);
  EXPECT_EQ(page->myTree_hd(), nullptr);
  // The mirror still points into the last tree: it stays until replaced.
  EXPECT_FALSE(d->AllDevice().empty());
  EXPECT_EQ(fake->liveTrees(), 1);
  fake->setTree(group(0, ""));
  signIn("demo", "pw");
  h.settle();
  EXPECT_EQ(fake->liveTrees(), 1);
  EXPECT_TRUE(fake->misuse().empty());
}

// A pull's re-login is under way when the user signs out and another
// account signs in: the re-login stores nothing and ends what it got, and
// the new account's session is the one the app goes on with.
TEST_F(SignInTest, ASignOutVoidsAReLoginUnderWayAndTheNextSignInKeepsItsSession) {
  signIn("demo", "pw");
  h.settle();
  ASSERT_NE(tabs(), nullptr);
  fake->script("server_login", {0, 2.0});
  performSelectorInBackground(
      "doInBackground", [this, signIn = d->signInGeneration()] { d->reconnectToServer(signIn); });
  h.settle();  // the re-login's sign-in is parked
  backToSignIn();
  signIn("other", "pw2");
  h.settle();
  h.advance(2.0);
  h.settle();
  void* server = d->Getmyserverid();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(fake->userOf(server), "other");
  EXPECT_FALSE(fake->loggedOut(server));
  EXPECT_EQ(fake->openSessions(), 1);
  EXPECT_EQ(errorLine(), "");
  // Later calls go out on it.
  performSelectorInBackground("later call", [] {
    callOnSession([](void* on) { return sdk().server_unbind_device(on, 101); });
  });
  h.settle();
  EXPECT_EQ(fake->unboundDevices(), std::vector<int>{101});
  EXPECT_TRUE(fake->misuse().empty()) << fake->misuse().front();
}

// A bind queued on one account is cut by that account's log-out after the
// next account has signed in: it never goes out on the next account's
// session.
TEST_F(SignInTest, ACallCutByTheLastAccountsLogOutNeverGoesOutOnTheNextOnesSession) {
  signIn("alice", "pw");
  h.settle();
  ASSERT_NE(tabs(), nullptr);
  fake->script("server_bind_device", {static_cast<int>(kSessionCallCancelled), 2.0});
  auto result = std::make_shared<std::atomic<int>>(0);
  performSelectorInBackground("bind", [result] {
    int id = 0;
    *result =
        callOnSession([&id](void* on) { return sdk().server_bind_device(on, "SN9", "code", &id); });
  });
  h.settle();  // the bind is under way on alice's session
  backToSignIn();
  signIn("bob", "pw2");
  h.settle();
  ASSERT_NE(d->Getmyserverid(), nullptr);
  EXPECT_EQ(fake->userOf(d->Getmyserverid()), "bob");
  h.advance(2.0);
  h.settle();
  EXPECT_EQ(fake->binds().size(), 1u);
  EXPECT_EQ(result->load(), static_cast<int>(kSessionCallCancelled));
}

// The sign-out gives a registration still using the session until the
// logout deadline, not longer: a silent gateway cannot keep the session.
TEST_F(SignInTest, TheSignOutWaitsForTheSessionsLastUseUntilTheLogoutDeadlineAtMost) {
  fake->setLogoutTimeoutMs(3000);
  struct {
    double use;        // how long the registration takes
    double loggedOut;  // when the session is logged out, after the sign-out
  } const rows[] = {{1.0, 1.0}, {20.0, 3.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.use);
    signIn("demo", "pw");
    h.settle();
    void* server = d->Getmyserverid();
    ASSERT_NE(server, nullptr);
    performSelectorInBackground("late registration", [use = d->holdSession().use, r]() mutable {
      NSThread::sleepForTimeInterval(r.use);
      use.reset();
    });
    h.settle();
    backToSignIn();
    EXPECT_EQ(d->Getmyserverid(), nullptr);
    h.advance(r.loggedOut - 0.1);
    EXPECT_FALSE(fake->loggedOut(server));
    h.advance(0.2);
    EXPECT_TRUE(fake->loggedOut(server));
    h.advance(r.use);  // the registration ends
  }
  EXPECT_EQ(fake->openSessions(), 0);
}

TEST_F(SignInTest, AFourthAccountDropsTheOldest) {
  for (const char* user : {"u1", "u2", "u3", "u4"}) {
    signIn(user, "pw");
    h.settle();
    ASSERT_NE(tabs(), nullptr);
    backToSignIn();
    h.advance(60);
  }
  std::vector<std::string> users;
  for (auto& a : page->UserListArray()) users.push_back(a.user);
  EXPECT_EQ(users, (std::vector<std::string>{"u4", "u3", "u2"}));
  auto stored = readUserProfileFile(d->userProfileFilePath());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 3u);
  EXPECT_EQ(stored->count("u1"), 0u);
  EXPECT_EQ(page->dropDown()->tableArray().size(), 3u);
}

TEST_F(SignInTest, TheRememberBoxDecidesWhetherThePasswordIsKept) {
  for (bool ticked : {false, true}) {
    SCOPED_TRACE(ticked);
    if (page->checkboxSelected() != ticked) h.tap("@checkboxButton");
    signIn("demo", "secret");
    h.settle();
    auto current = readCurUserFile(d->curUserFilePath());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->user, "demo");
    EXPECT_EQ(current->password, ticked ? "secret" : "");
    EXPECT_EQ(current->remember, ticked);
    // Stored as local wall-clock time.
    EXPECT_DOUBLE_EQ(current->signedIn.timeIntervalSince1970(), h.now() + 8 * 3600);
    auto profiles = readUserProfileFile(d->userProfileFilePath());
    ASSERT_TRUE(profiles);
    EXPECT_EQ(profiles->at("demo").password, current->password);
    auto notes = readNotificationFile(d->notificationFilePath());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->at("demo").signedIn, "1");
    ASSERT_TRUE(d->ArrayNotiProfile());
    EXPECT_EQ(d->ArrayNotiProfile()->user, "demo");
    // The next start shows the account as stored.
    auto again = launch();
    auto next = std::dynamic_pointer_cast<QVLoginView>(
        again->navigationControllerLogin()->topViewController());
    EXPECT_EQ(h.outlet<UITextField>("textName")->text(), "demo");
    EXPECT_EQ(h.outlet<UITextField>("userPassword")->text(), ticked ? "secret" : "");
    EXPECT_EQ(next->checkboxSelected(), ticked);
    d = again;
    page = next;
    d->setServerStr("10.0.0.5:8080");
  }
}

TEST_F(SignInTest, KnownNotificationSettingsAreKept) {
  writeNotificationFile(d->notificationFilePath(), {{"demo", {"demo", "0", "bell", "0"}}});
  signIn("demo", "pw");
  h.settle();
  auto notes = readNotificationFile(d->notificationFilePath());
  ASSERT_TRUE(notes);
  const NotificationEntry e = notes->at("demo");
  EXPECT_EQ(e.pushes, "0");
  EXPECT_EQ(e.sound, "bell");
  EXPECT_EQ(e.signedIn, "1");
}

TEST_F(SignInTest, TheRefreshRunsSixTimesAndShowsAddedDevices) {
  signIn("demo", "pw");
  h.settle();
  const int before = fake->count("server_get_group_list");
  page->refreshlistTimerInterface();
  h.settle();
  page->refreshlistTimerInterface();  // a second start adds no timer
  h.settle();
  EXPECT_TRUE(page->refreshlistTimerRunning());
  fake->setTree(group(0, "",
                      {group(10, "G",
                             {device(101, "cam1", "SN1"), device(102, "cam2", "SN2"),
                              device(103, "cam3", "SN3")})}));
  h.advance(30);
  EXPECT_EQ(fake->count("server_get_group_list"), before + 1);
  EXPECT_EQ(d->AllDevice().size(), 3u);
  EXPECT_EQ(d->deviceData().count("SN3"), 1u);
  EXPECT_EQ(page->myTree_hd()->handle(), d->GetTreeHandle());
  // The device tab still shows nodes of the first tree: it stays.
  EXPECT_EQ(fake->liveTrees(), 2);
  for (int i = 0; i < 6; ++i) h.advance(30);
  EXPECT_EQ(fake->count("server_get_group_list"), before + 6);
  EXPECT_FALSE(page->refreshlistTimerRunning());
  h.advance(90);
  EXPECT_EQ(fake->count("server_get_group_list"), before + 6);
  // With the tabs gone nothing points into the first tree any more.
  backToSignIn();
  EXPECT_EQ(fake->liveTrees(), 1);
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(SignInTest, ARefusedTreeRefreshMirrorsTheTreeInHand) {
  signIn("demo", "pw");
  h.settle();
  fake->script("server_get_group_list", {kRefused});
  fake->script("server_get_tree", {kRefused});
  performSelectorInBackground("refresh", [p = page] { p->updateGroupOrDeviceData(); });
  h.settle();
  EXPECT_EQ(d->AllDevice().size(), 2u);
  EXPECT_EQ(page->myTree_hd()->handle(), d->GetTreeHandle());
}

TEST_F(SignInTest, ARefreshAfterAReLoginUsesTheNewSessionAndItsTree) {
  signIn("demo", "pw");
  h.settle();
  void* first = page->myserver_id();
  ASSERT_NE(first, nullptr);
  // A device is added and a re-login (a pull-to-refresh, say) ends the
  // session the page opened.
  fake->setTree(group(0, "",
                      {group(10, "G",
                             {device(101, "cam1", "SN1"), device(102, "cam2", "SN2"),
                              device(103, "cam3", "SN3")})}));
  ASSERT_TRUE(d->reconnectToServer(d->signInGeneration()));
  ASSERT_TRUE(fake->loggedOut(first));
  // No fresh tree this time: the delegate's, which has the new device, is
  // mirrored, not the one of the sign-in.
  fake->script("server_get_tree", {kRefused});
  performSelectorInBackground("refresh", [p = page] { p->updateGroupOrDeviceData(); });
  h.settle();
  EXPECT_EQ(d->AllDevice().size(), 3u);
  EXPECT_EQ(d->deviceData().count("SN3"), 1u);
  EXPECT_EQ(page->myTree_hd()->handle(), d->GetTreeHandle());
  // Nothing was asked of the ended session.
  const auto misuse = fake->misuse();
  EXPECT_TRUE(misuse.empty()) << misuse.front();
}

TEST_F(SignInTest, TheStripTurnsAPageEveryThreeSeconds) {
  auto ctrl = h.outlet<UIPageControl>("pageCtrl");
  auto strip = h.outlet<UIScrollView>("LoginScrView");
  ASSERT_NE(ctrl, nullptr);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->tag(), 1);
  EXPECT_EQ(ctrl->numberOfPages(), 3);
  const int64_t start = QVLoginView::advertPageIndex();
  for (int step = 1; step <= 4; ++step) {
    h.advance(2.9);
    EXPECT_EQ(QVLoginView::advertPageIndex(), (start + step - 1) % 3);
    h.advance(0.1);
    const int64_t want = (start + step) % 3;
    EXPECT_EQ(QVLoginView::advertPageIndex(), want);
    EXPECT_EQ(ctrl->currentPage(), want);
    EXPECT_DOUBLE_EQ(strip->contentOffset().x, 320.0 * static_cast<double>(want));
  }
  // A swipe moves the dots; a dot moves the strip.
  strip->scrollByUser({650, 0});
  EXPECT_EQ(ctrl->currentPage(), 2);
  ctrl->selectPageByUser(0);
  EXPECT_DOUBLE_EQ(strip->contentOffset().x, 0);
  // Off screen the strip stops.
  signIn("demo", "pw");
  h.settle();
  const int64_t shown = QVLoginView::advertPageIndex();
  h.advance(10);
  EXPECT_EQ(QVLoginView::advertPageIndex(), shown);
}

TEST_F(SignInTest, TheAddressFormKeepsOneAddressBesideTheDefault) {
  const auto defaults = d->localSettingArray();
  ASSERT_EQ(defaults.size(), 1u);
  auto form = [&](const std::string& text) {
    page->SetplatformAction(*h.outlet<UIButton>("btnSetPlatform"));
    h.settle();
    EXPECT_EQ(h.outlet<UITextField>("textPlatform")->text(), d->serverStr());
    h.type("@textPlatform", text);
    h.tap("确定");
    EXPECT_EQ(h.find("@platformSetView"), nullptr);
  };
  form("10.1.1.1:81");
  EXPECT_EQ(d->localSettingArray(), (std::vector<std::string>{defaults[0], "10.1.1.1:81"}));
  form("10.2.2.2:82");
  EXPECT_EQ(d->localSettingArray(), (std::vector<std::string>{defaults[0], "10.2.2.2:82"}));
  EXPECT_EQ(d->serverStr(), "10.2.2.2:82");
  EXPECT_EQ(readSettingFile(d->LocalSettingFilePath()), d->localSettingArray());
  form("");
  EXPECT_EQ(d->serverStr(), d->infoManager()->oemServiceUrl());
}

TEST_F(SignInTest, TheRegisterAndRecoverButtonsPresentTheirPages) {
  h.tap("注册");
  auto modal = std::dynamic_pointer_cast<UINavigationController>(page->presentedViewController());
  ASSERT_NE(modal, nullptr);
  auto reg = std::dynamic_pointer_cast<QVRegisterView>(modal->topViewController());
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->nibName(), "QVRegisterView_iPhone");
  EXPECT_EQ(reg->title(), "注册用户");
  EXPECT_EQ(h.screen().find("page QVLoginView"), std::string::npos);
  page->dismissViewControllerAnimated(true);
  h.tap("忘记密码");
  modal = std::dynamic_pointer_cast<UINavigationController>(page->presentedViewController());
  ASSERT_NE(modal, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<QVRetrievePassView>(modal->topViewController()), nullptr);
  reg->dismissViewControllerAnimated(true);  // not presented any more: nothing happens
  modal->dismissViewControllerAnimated(true);
  EXPECT_EQ(page->presentedViewController(), nullptr);
  h.tap("局域网设备");
  auto lan = d->navigationControllerLogin()->topViewController();
  ASSERT_NE(lan, nullptr);
  EXPECT_EQ(lan->nibName(), kLanDevicePageNib);
}

TEST_F(SignInTest, EditingSlidesThePageByOrientation) {
  struct {
    int orientation;
    double dx, dy;
  } const rows[] = {{UIInterfaceOrientationPortrait, 0, -70},
                    {UIInterfaceOrientationPortraitUpsideDown, 0, 260},
                    {UIInterfaceOrientationLandscapeLeft, 320, 0},
                    {UIInterfaceOrientationLandscapeRight, -320, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.orientation);
    UIApplication::sharedApplication().setStatusBarOrientation(r.orientation);
    const CGRect before = page->view()->frame();
    h.type("@userPassword", "x");
    EXPECT_DOUBLE_EQ(page->view()->frame().x, before.x + r.dx);
    EXPECT_DOUBLE_EQ(page->view()->frame().y, before.y + r.dy);
    EXPECT_EQ(h.outlet<UIImageView>("TextPassImageView")->image()->name(),
              "sign in page_textfeild_user name_press");
    h.pressReturn();
    EXPECT_DOUBLE_EQ(page->view()->frame().y, before.y);
    EXPECT_DOUBLE_EQ(page->view()->frame().x, before.x);
  }
  UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
  const auto anims = h.animations();
  ASSERT_FALSE(anims.empty());
  EXPECT_DOUBLE_EQ(anims.back().duration, 0.3);
  EXPECT_TRUE(anims.back().fromCurrentState);
}

TEST_F(SignInTest, TappingTheBackgroundClosesTheAccountList) {
  signIn("demo", "pw");
  h.settle();
  backToSignIn();
  h.tap("@dropButton");
  EXPECT_TRUE(page->dropDown()->showList());
  EXPECT_FALSE(h.outlet<UIImageView>("imageListbg")->isHidden());
  h.tap("@backgroundTap");
  EXPECT_FALSE(page->dropDown()->showList());
  EXPECT_TRUE(h.outlet<UIImageView>("imageListbg")->isHidden());
}

TEST_F(SignInTest, TheWaitingImageSpins) {
  signIn("demo", "pw");
  const auto anims = h.animations();
  auto it = std::find_if(anims.begin(), anims.end(),
                         [](auto& a) { return a.key == "rotationAnimation"; });
  ASSERT_NE(it, anims.end());
  EXPECT_EQ(it->outlet, "loadRoundImgView");
  EXPECT_EQ(it->keyPath, "transform.rotation.z");
  EXPECT_NEAR(it->toValue, 6.283185307, 1e-6);
  EXPECT_DOUBLE_EQ(it->duration, 1.5);
  EXPECT_TRUE(it->cumulative);
  EXPECT_DOUBLE_EQ(it->repeatCount, 1000);
}

// A re-login and a switch of account: what a re-login of one account does
// never reaches the next account's session, and the log-out's "stop
// pushing" is never lost to it.
class AccountSwitchTest : public SignInTest {
 protected:
  void signedInAs(const std::string& user) {
    signIn(user, user + "-pw");
    h.settle();
    ASSERT_NE(tabs(), nullptr);
  }
  // The pull's re-login, on its own thread, for the sign-in the app is in.
  void pullReLogin() {
    const uint64_t signIn = d->signInGeneration();
    performSelectorInBackground("doInBackground", [this, signIn] { d->reconnectToServer(signIn); });
    h.settle();
  }
  // The More tab's log-out: the profile says signed out, the platform is
  // told to stop pushing, then back to the sign-in page.
  void logOut() {
    auto profile = d->ArrayNotiProfile();
    ASSERT_TRUE(profile);
    profile->signedIn = "0";
    d->setArrayNotiProfile(profile);
    storeNotificationProfile(*profile);
    d->uploadNotificationInfo();
    backToSignIn();
  }
  // Every token went out on a session of its own account.
  void expectTokensOnTheirOwnAccounts() {
    const auto tokens = fake->savedTokens();
    const auto sessions = fake->savedTokenSessions();
    for (size_t i = 0; i < tokens.size(); ++i)
      EXPECT_EQ(fake->userOf(sessions[i]), tokens[i].user) << i;
  }
};

TEST_F(AccountSwitchTest, AVoidedReLoginLeavesTheNextAccountsSessionAlone) {
  signedInAs("alice");
  fake->script("server_unbind_device", {0, 3.0});
  performSelectorInBackground("unbind", [] {
    callOnSession([](void* on) { return sdk().server_unbind_device(on, 101); });
  });
  h.settle();     // the call is under way
  pullReLogin();  // waits for the call
  backToSignIn();
  signedInAs("bob");
  void* bob = d->Getmyserverid();
  ASSERT_NE(bob, nullptr);
  h.advance(3.0);
  h.settle();
  h.advance(10.0);
  EXPECT_EQ(d->Getmyserverid(), bob);
  EXPECT_FALSE(fake->loggedOut(bob));
  EXPECT_EQ(fake->openSessions(), 1);
  EXPECT_EQ(fake->count("server_login"), 2);
}

TEST_F(AccountSwitchTest, AVoidedReLoginNeverSignsInWithTheNextAccount) {
  signedInAs("alice");
  fake->script("server_logout", {0, 2.0});
  pullReLogin();  // in the Logout of alice's session
  backToSignIn();
  signedInAs("bob");
  void* bob = d->Getmyserverid();
  h.advance(2.0);
  h.settle();
  h.advance(10.0);
  std::vector<std::string> logins;
  for (const auto& c : fake->calls())
    if (c == "server_login") logins.push_back(c);
  EXPECT_EQ(logins.size(), 2u) << "a sign-in for the page's two sign-ins only";
  EXPECT_EQ(fake->lastLogin().user, "bob");
  EXPECT_EQ(d->Getmyserverid(), bob);
  EXPECT_EQ(fake->count("server_get_user_info"), 2);
  EXPECT_EQ(fake->openSessions(), 1);
}

TEST_F(AccountSwitchTest, TheLogOutsStopPushingGoesOutWhileAReLoginIsUnderWay) {
  fake->setLogoutTimeoutMs(5000);
  struct {
    const char* what;
    double login;  // the re-login's sign-in
  } const rows[] = {{"no re-login", -1}, {"re-login signing in", 2.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    signedInAs("alice");
    const size_t before = fake->savedTokens().size();
    if (r.login >= 0) {
      fake->script("server_login", {0, r.login});
      pullReLogin();  // the old session is logged out, the sign-in under way
    }
    logOut();
    h.advance(2.0);
    h.settle();
    h.advance(10.0);
    const auto tokens = fake->savedTokens();
    ASSERT_EQ(tokens.size(), before + 1);
    EXPECT_EQ(tokens.back().user, "alice");
    EXPECT_EQ(tokens.back().status, 0);
    expectTokensOnTheirOwnAccounts();
    EXPECT_EQ(fake->openSessions(), 0);
    EXPECT_TRUE(fake->misuse().empty()) << fake->misuse().front();
  }
}

TEST_F(AccountSwitchTest, ARegistrationWaitingForAReLoginNeverGoesOutOnTheNextAccount) {
  signedInAs("alice");
  fake->script("server_login", {0, 2.0});
  pullReLogin();
  d->uploadNotificationInfo();  // a settings page's change
  // Another account's sign-in hands over its session meanwhile.
  d->setLoginUserName("bob");
  LoginRequest bob;
  bob.user = "bob";
  void* server = nullptr;
  ASSERT_EQ(fake->server_login(bob, &server, nullptr, 0), 0);
  d->Setmyserverid(server);
  h.settle();
  h.advance(2.0);
  h.settle();
  h.advance(10.0);
  expectTokensOnTheirOwnAccounts();
  EXPECT_EQ(fake->openSessions(), 1);
  EXPECT_TRUE(fake->misuse().empty()) << fake->misuse().front();
}

// A background call that meets a re-login waits for it on a clock that runs
// while the main loop is held, at most kSessionWaitSeconds, then fails as a
// call without a session fails; one that meets a re-login ending within
// that runs on the session it leaves.
TEST_F(AccountSwitchTest, ACallMeetingAReLoginWaitsOnTheClockNotOnTheMainLoop) {
  struct {
    const char* what;
    double login;  // the re-login's sign-in
    bool runs;
  } const rows[] = {{"re-login within the wait", kSessionWaitSeconds - 5, true},
                    {"re-login past the wait", kSessionWaitSeconds + 100, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    signedInAs("alice");
    fake->script("server_login", {0, r.login});
    pullReLogin();
    ASSERT_TRUE(d->reloginUnderWay());
    auto result = std::make_shared<std::atomic<int>>(1);
    performSelectorInBackground("unread count", [result] {
      *result = callOnSession([](void* on) {
        int n = 0;
        return sdk().server_get_alarm_history_unread_count(on, &n);
      });
    });
    h.settle();  // the call waits
    EXPECT_EQ(result->load(), 1);
    // The main loop is held: the time passes without a turn of it, past
    // the re-login's sign-in or past the wait, whichever comes first.
    NSThread::sleepForTimeInterval((r.runs ? r.login : kSessionWaitSeconds) + 1);
    // Once the clock has passed, the call ends at once: a margin of real
    // time for a loaded machine.
    EXPECT_TRUE(spinUntil([&] { return result->load() != 1; }, 30))
        << "the call neither ran nor failed once the clock had passed its wait";
    EXPECT_EQ(result->load(), r.runs ? 0 : kNoSessionResult);
    h.advance(r.login);
    h.settle();
    backToSignIn();
    h.advance(10);
  }
}

}  // namespace
}  // namespace app_test
