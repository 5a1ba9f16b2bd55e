// The session keeper under seeded random schedules: sign-ins of two
// accounts, sign-outs, re-logins, platform answers at once, slow, failing
// or silent, calls begun and ended, push registrations and the app's end.
// The re-logins, calls and registrations run on threads of their own and
// every SDK call of the stand-in parks on the virtual clock until the
// schedule moves it, so the schedule reaches the interleavings at SDK call
// boundaries. The keeper's rules are checked after every step; a failing
// schedule names its seed. QV_KEEPER_SEEDS=N runs N seeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "app/shell/session_call.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

constexpr int kDefaultSeeds = 12;
constexpr int kStepsPerSchedule = 40;
constexpr double kLogoutDeadline = 3.0;
const char* const kAccounts[] = {"alice", "bob"};

int seedCount() {
  const char* n = std::getenv("QV_KEEPER_SEEDS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : kDefaultSeeds;
}

class KeeperModel {
 public:
  KeeperModel(platform_test::Harness& h, FakeSdk& fake, std::shared_ptr<QVAppDelegate> d,
              uint32_t seed)
      : h_(h), fake_(fake), d_(std::move(d)), rnd_(seed) {}

  // One random step, then the rules.
  void step() {
    switch (pick(10)) {
      case 0:
        signIn();
        break;
      case 1:
        signOut();
        break;
      case 2:
      case 3:
        relogin();
        break;
      case 4:
      case 5:
        call();
        break;
      case 6:
        registration();
        break;
      default:
        h_.advance(0.5 + pick(8));
        break;
    }
    h_.settle();
    checkNow();
  }

  // The app's end, everything run out, then the rules that hold at the end.
  void finish() {
    auto d = d_;
    performSelectorInBackground("end", [d] { d->endSession(); });
    // Until every thread has ended: silent answers run out on the clock.
    for (int i = 0; i < 100 && !platform_test::liveThreads().empty(); ++i) h_.advance(30);
    h_.settle();
    EXPECT_TRUE(platform_test::liveThreads().empty()) << "a thread never ended";
    checkNow();
    for (const auto& m : fake_.misuse())
      EXPECT_EQ(m.find("server_logout"), std::string::npos) << "logged out twice: " << m;
    EXPECT_EQ(fake_.openSessions(), 0) << "a session left open";
    if (std::getenv("QV_KEEPER_TRACE"))
      for (const auto& line : h_.log()) std::fprintf(stderr, "log: %s\n", line.c_str());
    if (std::getenv("QV_KEEPER_TRACE"))
      for (const auto& c : fake_.sessionCalls())
        std::fprintf(stderr, "%-14s %-24s %p %s %s\n", c.thread.c_str(), c.function.c_str(),
                     c.server, c.server ? fake_.userOf(c.server).c_str() : "-",
                     c.server && fake_.loggedOut(c.server) ? "" : "OPEN");
  }

 private:
  int pick(int n) { return static_cast<int>(rnd_() % static_cast<uint32_t>(n)); }
  // A platform answer: at once, slow, failing or silent.
  FakeSdk::Step answer(bool mayFail = true) {
    switch (pick(mayFail ? 5 : 4)) {
      case 0:
      case 1:
        return {0, 0};
      case 2:
        return {0, 1.0 + pick(4)};
      case 3:
        return {0, 200};  // silent: far past every deadline of the app
      default:
        return {0x700036, 0.5};
    }
  }
  std::string user() const {
    const std::string u = d_->sessionKeeper().signedIn() ? current_ : std::string();
    return u;
  }

  void signIn() {
    const std::string u = kAccounts[pick(2)];
    LoginRequest r;
    r.user = u;
    void* server = nullptr;
    // A scripted failure meant for a re-login may meet this one: again.
    for (int i = 0; i < 8 && !server; ++i)
      if (fake_.server_login(r, &server, nullptr, 0) != 0 && server) {
        fake_.server_logout(server);
        server = nullptr;
      }
    ASSERT_NE(server, nullptr);
    _USER_INFO* info = nullptr;
    fake_.server_get_user_info(server, &info);
    d_->signIn(server, SessionAccount{"10.0.0.5:8080", u, u + "-pw"}, info, nullptr);
    current_ = u;
  }
  void signOut() {
    auto ending = d_->endSignIn();
    auto d = d_;
    if (ending) performSelectorInBackground("sign-out", [d, ending] { d->finishSignOut(ending); });
  }
  void relogin() {
    if (!d_->sessionKeeper().signedIn()) return;
    for (const char* f : {"server_logout", "server_login", "server_get_user_info",
                          "server_get_group_list", "server_get_tree"})
      fake_.script(f, answer(std::string(f) != "server_logout"));
    const std::string name = "relogin-" + std::to_string(++threads_);
    reloginUser_[name] = current_;
    auto d = d_;
    performSelectorInBackground(
        name, [d, signIn = d->signInGeneration()] { d->reconnectToServer(signIn); });
  }
  void call() {
    fake_.script("server_unbind_device", answer());
    const std::string name = "call-" + std::to_string(++threads_);
    const std::string asked = user();
    auto wrong = wrong_;
    auto fake = &fake_;
    performSelectorInBackground(name, [asked, wrong, fake] {
      callOnSession([&](void* on) {
        // Rule 1: only on a session of the account it was asked under.
        if (fake->userOf(on) != asked)
          wrong->push_back("call asked as '" + asked + "' on " + fake->userOf(on) + "'s session");
        return fake->server_unbind_device(on, 1);
      });
    });
  }
  void registration() {
    if (!d_->sessionKeeper().signedIn()) return;
    fake_.script("server_save_token", answer());
    d_->HandleSaveToken(NotificationEntry{current_, "1", "defaultSound", pick(2) ? "1" : "0"});
  }

  void checkNow() {
    for (const auto& w : *wrong_) ADD_FAILURE() << w;
    wrong_->clear();
    // Rule 1: a re-login acts only with its own sign-in's account.
    for (const auto& c : fake_.sessionCalls()) {
      auto it = reloginUser_.find(c.thread);
      if (it == reloginUser_.end()) continue;
      if (c.function == "server_login") {
        EXPECT_EQ(c.user, it->second) << c.thread << " signed in as another account";
      } else if (c.server) {
        EXPECT_EQ(fake_.userOf(c.server), it->second) << c.thread << " " << c.function;
      }
    }
    // Registrations go out on a session of their own account. (One slower
    // than the logout deadline may still be answered after the Logout that
    // cut it: the stand-in then sees it on an ended session.)
    const auto tokens = fake_.savedTokens();
    const auto sessions = fake_.savedTokenSessions();
    for (size_t i = 0; i < tokens.size(); ++i)
      EXPECT_EQ(fake_.userOf(sessions[i]), tokens[i].user) << "registration " << i;
    // Rule 2: the current session is open, and what is stored is its own.
    const auto now = d_->peekSession();
    if (now.server) {
      EXPECT_FALSE(fake_.loggedOut(now.server)) << "the current session was logged out";
      EXPECT_EQ(fake_.userOf(now.server), current_) << "the session of another account";
      if (_USER_INFO* info = d_->GetUserInfo()) {
        EXPECT_EQ(info, fake_.userInfoOf(now.server)) << "another session's user record";
      }
    }
    if (!d_->sessionKeeper().signedIn()) {
      EXPECT_EQ(d_->Getmyserverid(), nullptr);
      EXPECT_EQ(d_->GetTreeHandle(), nullptr);
    }
  }

  platform_test::Harness& h_;
  FakeSdk& fake_;
  std::shared_ptr<QVAppDelegate> d_;
  std::mt19937 rnd_;
  std::string current_;
  std::map<std::string, std::string> reloginUser_;
  int threads_ = 0;
  std::shared_ptr<std::vector<std::string>> wrong_ = std::make_shared<std::vector<std::string>>();
};

class KeeperModelTest : public ShellTest {};

TEST_F(KeeperModelTest, RandomSchedulesKeepTheRules) {
  const int seeds = seedCount();
  const char* only = std::getenv("QV_KEEPER_SEED");
  for (int seed = only ? std::atoi(only) : 1; seed <= (only ? std::atoi(only) : seeds); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fake = std::make_shared<FakeSdk>();
    fake->setLogoutTimeoutMs(static_cast<int>(kLogoutDeadline * 1000));
    fake->setTree(group(0, "", {device(1, "cam", "SN1")}));
    setSdkPort(fake);
    h.setInfo("PushGatewayServiceUrl", PlistValue::string("127.0.0.1"));
    auto d = launch();
    d->setServerStr("10.0.0.5:8080");
    KeeperModel model(h, *fake, d, static_cast<uint32_t>(seed));
    for (int i = 0; i < kStepsPerSchedule && !HasFailure(); ++i) model.step();
    if (!HasFailure()) model.finish();
    if (HasFailure()) {
      ADD_FAILURE() << "failing schedule: seed " << seed << " (QV_KEEPER_SEEDS=" << seed << ")";
      return;
    }
  }
}

}  // namespace
}  // namespace app_test
