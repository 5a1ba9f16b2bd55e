// Signing in again and the device-tree mirror, against the scripted SDK.
#include <gtest/gtest.h>

#include <atomic>

#include "app/shell/qv_obj_node.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

// root: "B grp" [cam2 SN2, cam1 (no serial)], "zeta" SN1, "A grp" ["C sub" [nvr SN1 with two
// channels]]; the fake sorts children by name.
FakeNodeSpec accountTree(bool with_cam2 = true) {
  std::vector<FakeNodeSpec> b_devices;
  if (with_cam2) b_devices.push_back(device(102, "cam2", "SN2"));
  b_devices.push_back(device(101, "cam1", ""));
  return group(0, "",
               {
                   group(10, "B grp", b_devices),
                   device(201, "zeta", "SN1"),
                   group(11, "A grp",
                         {group(12, "C sub",
                                {device(121, "nvr", "SN1", kNodeMultiChannelDevice,
                                        {device(1211, "ch2", "", kNodeChannel),
                                         device(1210, "ch1", "", kNodeChannel)})})}),
               });
}

std::vector<std::string> names(const QVObjNodeList& l) {
  std::vector<std::string> out;
  for (auto& n : l) out.push_back(n->nodeName());
  return out;
}

std::vector<std::string> keys(const QVObjNodeMap& m) {
  std::vector<std::string> out;
  for (auto& [k, v] : m) out.push_back(k + "=" + v->nodeName());
  return out;
}

class SessionTest : public ShellTest {
 protected:
  void SetUp() override {
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    d->setLoginUserName("demo");
    d->setLoginPass("pw");
    fake->setTree(accountTree());
  }
  std::shared_ptr<QVAppDelegate> d;
};

TEST_F(SessionTest, ReconnectSignsInAndFetchesTheTree) {
  ASSERT_TRUE(d->signInToServer());
  void* server = d->Getmyserverid();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(d->GetUserInfo(), fake->userInfoOf(server));
  EXPECT_NE(d->GetTreeHandle(), nullptr);
  const LoginRequest req = fake->lastLogin();
  EXPECT_EQ(req.host, "10.0.0.5");
  EXPECT_EQ(req.port, 8080);
  EXPECT_EQ(req.user, "demo");
  EXPECT_EQ(req.password, "pw");
  EXPECT_EQ(req.platType, "ios");
  EXPECT_EQ(req.platScreen, "iphone5");
  EXPECT_EQ(req.platVersion, "1.0.0");
  EXPECT_EQ(req.keepTime, 60u);
  EXPECT_EQ(fake->count("server_logout"), 0);

  // Again: the old session is logged out first, and its tree goes with the
  // last reference to it.
  ASSERT_TRUE(d->reconnectToServer(d->signInGeneration()));
  EXPECT_TRUE(fake->loggedOut(server));
  EXPECT_NE(d->Getmyserverid(), server);
  EXPECT_EQ(fake->releasedTrees(), 1);
  EXPECT_EQ(fake->liveTrees(), 1);
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(SessionTest, ReconnectFailures) {
  struct {
    const char* what;
    const char* failing;
    int code;
    bool session_after;  // a session is left
    bool holder_logged_out;
    bool tree_fetched;
  } const rows[] = {
      {"login 14", "server_login", 14, false, true, false},
      {"refused retry", "server_login", 0x700003, false, true, false},
      {"refused", "server_login", 0x00900105, false, false, false},
      {"group list", "server_get_group_list", 0x00800001, true, false, false},
      {"tree", "server_get_tree", -1, true, false, true},
  };
  ASSERT_TRUE(d->signInToServer());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Start with a session and a tree, as after a sign-in.
    ASSERT_TRUE(d->reconnectToServer(d->signInGeneration()));
    void* before = d->Getmyserverid();
    void* tree_before = d->GetTreeHandle();
    const int logouts = fake->count("server_logout");
    const int trees = fake->count("server_get_tree");
    fake->script(r.failing, {r.code, 0});
    EXPECT_FALSE(d->reconnectToServer(d->signInGeneration()));
    EXPECT_TRUE(fake->loggedOut(before));
    void* after = d->Getmyserverid();
    EXPECT_EQ(after != nullptr, r.session_after);
    if (after) {
      EXPECT_EQ(d->GetUserInfo(), fake->userInfoOf(after));
      EXPECT_FALSE(fake->loggedOut(after));
    } else {
      EXPECT_EQ(d->GetUserInfo(), nullptr);  // no session, no user record
    }
    // The old session, plus the new holder when the login handed one over.
    EXPECT_EQ(fake->count("server_logout"), logouts + 1 + (r.holder_logged_out ? 1 : 0));
    EXPECT_EQ(fake->count("server_get_tree"), trees + (r.tree_fetched ? 1 : 0));
    if (std::string(r.failing) == "server_get_tree")
      EXPECT_EQ(d->GetTreeHandle(), nullptr);
    else
      EXPECT_EQ(d->GetTreeHandle(), tree_before);
  }
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(SessionTest, MirrorOrderAndKeys) {
  ASSERT_TRUE(d->signInToServer());
  d->SaveAllGroupOrDevice();
  d->myexpandViewArrayEx();
  EXPECT_EQ(names(d->AllGroup()), (std::vector<std::string>{"root", "A grp", "B grp", "C sub"}));
  EXPECT_EQ(names(d->AllDevice()), (std::vector<std::string>{"zeta", "cam1", "cam2", "nvr"}));
  EXPECT_EQ(keys(d->groupData()),
            (std::vector<std::string>{"0=root", "10=B grp", "11=A grp", "12=C sub"}));
  // No serial: keyed by id; a serial seen twice keeps the later device.
  EXPECT_EQ(keys(d->deviceData()), (std::vector<std::string>{"101=cam1", "SN1=nvr", "SN2=cam2"}));
  EXPECT_EQ(keys(d->AllgroupAnddevData()),
            (std::vector<std::string>{"0=root", "10=B grp", "101=cam1", "102=cam2", "11=A grp",
                                      "12=C sub", "121=nvr", "201=zeta"}));
  EXPECT_EQ(d->DictCurDevAtindex(), (std::map<std::string, std::string>{
                                        {"201", "0"}, {"101", "1"}, {"102", "2"}, {"121", "3"}}));
  const auto first = d->expandViewArray();
  EXPECT_EQ(names(first), (std::vector<std::string>{"A grp", "B grp", "zeta"}));
  for (auto& n : first) EXPECT_EQ(n->getNodeLeve(), 1);
  // Nodes mirror their subtrees: the recorder's channels, sorted.
  auto nvr = d->deviceData()["SN1"];
  EXPECT_EQ(names(nvr->Devices()), (std::vector<std::string>{"ch1", "ch2"}));
  EXPECT_EQ(nvr->getNodeLeve(), 0);

  // A refresh that drops a device rebuilds the positions.
  fake->setTree(accountTree(false));
  ASSERT_TRUE(d->reconnectToServer(d->signInGeneration()));
  d->SaveAllGroupOrDevice();
  d->myexpandViewArrayEx();
  EXPECT_EQ(names(d->AllDevice()), (std::vector<std::string>{"zeta", "cam1", "nvr"}));
  EXPECT_EQ(d->DictCurDevAtindex(),
            (std::map<std::string, std::string>{{"201", "0"}, {"101", "1"}, {"121", "2"}}));
  for (auto& [id, pos] : d->DictCurDevAtindex()) EXPECT_LT(std::stoul(pos), d->AllDevice().size());
  EXPECT_TRUE(fake->misuse().empty());
}

// Threads that mirror different trees (a pull's re-login, an add's
// completion) finish in any order: the lists made from an older tree,
// arriving last, never replace those made from a newer one.
TEST_F(SessionTest, AMirrorOfAnOlderTreeArrivingLastIsDropped) {
  fake->setTree(accountTree(false));
  ASSERT_TRUE(d->signInToServer());
  const TreeRef older = d->treeRef();
  fake->setTree(accountTree(true));
  ASSERT_TRUE(d->reconnectToServer(d->signInGeneration()));
  const TreeRef newer = d->treeRef();
  ASSERT_NE(older, newer);
  for (const TreeRef& t : {newer, older}) {
    void* root = t->sortedRoot();
    d->SaveAllGroupOrDevice(t, root);
    d->myexpandViewArrayEx(t, root);
  }
  EXPECT_EQ(names(d->AllDevice()), (std::vector<std::string>{"zeta", "cam1", "cam2", "nvr"}));
  const auto tab = d->expandViewArray();
  ASSERT_EQ(names(tab), (std::vector<std::string>{"A grp", "B grp", "zeta"}));
  EXPECT_EQ(names(tab[1]->Devices()), (std::vector<std::string>{"cam1", "cam2"}));
  // The newer tree mirrored again still goes in, and so does an empty
  // list made after it (signed out).
  d->SaveAllGroupOrDevice(newer, newer->sortedRoot());
  EXPECT_EQ(d->AllDevice().size(), 4u);
  d->SaveAllGroupOrDevice(nullptr, nullptr);
  d->myexpandViewArrayEx(nullptr, nullptr);
  EXPECT_TRUE(d->AllDevice().empty());
  EXPECT_TRUE(d->expandViewArray().empty());
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(SessionTest, OldTreeLivesWhileANodePointsIntoIt) {
  ASSERT_TRUE(d->signInToServer());
  d->SaveAllGroupOrDevice();
  d->myexpandViewArrayEx();
  auto kept = d->AllDevice()[0];  // as a player page keeps its node
  ASSERT_TRUE(d->reconnectToServer(d->signInGeneration()));
  EXPECT_EQ(fake->releasedTrees(), 0);  // the mirror still points into it
  d->SaveAllGroupOrDevice();
  d->myexpandViewArrayEx();
  EXPECT_EQ(fake->releasedTrees(), 0);  // `kept` still does
  char* name = nullptr;
  EXPECT_EQ(sdk().node_get_name(kept->getNodeHandel(), &name), 0);
  EXPECT_STREQ(name, "zeta");
  kept.reset();
  EXPECT_EQ(fake->releasedTrees(), 1);
  EXPECT_EQ(fake->liveTrees(), 1);
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(SessionTest, TwoReLoginsAtOnceLeaveOnlyTheLastSessionOpen) {
  ASSERT_TRUE(d->signInToServer());
  EXPECT_EQ(fake->openSessions(), 1);
  fake->script("server_login", {0, 2.0});
  fake->script("server_login", {0, 2.0});
  std::atomic<int> ok{0};
  // The device tab's refresh after an unbinding and a pull-to-refresh.
  for (const char* name : {"refreshDeviceList", "doInBackground"})
    performSelectorInBackground(name, [this, &ok, signIn = d->signInGeneration()] {
      ok += d->reconnectToServer(signIn) ? 1 : 0;
    });
  h.settle();
  h.advance(2.0);
  h.advance(2.0);
  EXPECT_EQ(ok.load(), 2);
  EXPECT_EQ(fake->count("server_login"), 3);
  EXPECT_EQ(fake->openSessions(), 1);
  EXPECT_FALSE(fake->loggedOut(d->Getmyserverid()));
  EXPECT_TRUE(fake->misuse().empty());
}

// A sign-in that hands its session over while a re-login is under way
// supersedes the re-login: the re-login stores neither its session nor its
// tree and ends its session; the sign-in's stays.
TEST_F(SessionTest, ASignInDuringAReLoginVoidsIt) {
  ASSERT_TRUE(d->signInToServer());
  fake->script("server_login", {0, 2.0});
  std::atomic<bool> ok{true};
  performSelectorInBackground("relogin", [this, &ok, signIn = d->signInGeneration()] {
    ok = d->reconnectToServer(signIn);
  });
  h.settle();  // in the login's delay
  void* other = nullptr;
  ASSERT_EQ(fake->server_login(LoginRequest{}, &other, nullptr, 0), 0);
  d->Setmyserverid(other);
  h.advance(2.0);
  h.settle();
  EXPECT_FALSE(ok.load());
  EXPECT_EQ(d->Getmyserverid(), other);
  EXPECT_FALSE(fake->loggedOut(other));
  EXPECT_EQ(fake->openSessions(), 1);
  EXPECT_EQ(d->GetTreeHandle(), nullptr);
  EXPECT_EQ(fake->count("server_get_tree"), 1) << "the sign-in's only";
}

// A sign-in replacing a stored session ends it.
TEST_F(SessionTest, ASessionReplacedByASignInIsLoggedOut) {
  ASSERT_TRUE(d->signInToServer());
  void* first = d->Getmyserverid();
  void* other = nullptr;
  ASSERT_EQ(fake->server_login(LoginRequest{}, &other, nullptr, 0), 0);
  d->Setmyserverid(other);
  h.settle();
  EXPECT_TRUE(fake->loggedOut(first));
  EXPECT_EQ(d->Getmyserverid(), other);
  EXPECT_EQ(fake->openSessions(), 1);
}

TEST_F(SessionTest, MirrorBuiltOffTheMainThreadAndSwappedOnIt) {
  ASSERT_TRUE(d->signInToServer());
  fake->script("server_login", {0, 2.0});
  fake->script("server_get_tree", {0, 1.0});
  std::atomic<bool> ok{false};
  std::weak_ptr<QVAppDelegate> weak = d;
  performSelectorInBackground("refresh", [weak, &ok, signIn = d->signInGeneration()] {
    auto self = weak.lock();
    ok = self->reconnectToServer(signIn);
    self->SaveAllGroupOrDevice();
    self->myexpandViewArrayEx();
  });
  h.settle();  // parked in the login's delay
  EXPECT_TRUE(d->AllDevice().empty());
  h.advance(2.0);
  EXPECT_TRUE(d->AllDevice().empty());  // now in the tree's
  h.advance(1.0);
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(d->AllDevice().size(), 4u);
  EXPECT_EQ(d->expandViewArray().size(), 3u);
}

TEST_F(SessionTest, NoTreeGivesAnEmptyMirror) {
  d->SaveAllGroupOrDevice();
  d->myexpandViewArrayEx();
  EXPECT_TRUE(d->AllGroup().empty());
  EXPECT_TRUE(d->AllDevice().empty());
  EXPECT_TRUE(d->expandViewArray().empty());
}

TEST_F(SessionTest, NullHandleKeepsTheLists) {
  ASSERT_TRUE(d->signInToServer());
  d->SaveAllGroupOrDevice();
  auto g = d->groupData()["12"];
  ASSERT_EQ(g->Devices().size(), 1u);
  g->setNodeHandel(nullptr);
  EXPECT_EQ(g->getNodeHandel(), nullptr);
  EXPECT_EQ(g->Devices().size(), 1u);
}

}  // namespace
}  // namespace app_test
