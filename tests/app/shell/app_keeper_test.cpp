// The session keeper's ends of a sign-in, through the delegate, against the
// scripted SDK on the virtual clock: what a sign-out waits for, and the
// "stop pushing" that outlives its sign-out's deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/session_call.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/slow_load_run.h"

namespace app_test {
namespace {

constexpr double kLogout = 3.0;
constexpr int kFailed = 0x700036;
// A call whose session a re-login's Logout cut under it, as the SDK answers.
constexpr int kCutUnder = 0x0080000F;

class KeeperTest : public ShellTest {
 protected:
  void SetUp() override {
    fake->setLogoutTimeoutMs(static_cast<int>(kLogout * 1000));
    h.setInfo("PushGatewayServiceUrl", PlistValue::string("127.0.0.1"));
    d = launch();
    d->setServerStr("10.0.0.5:8080");
  }
  // A sign-in of the page's: its session handed to the app.
  void* signIn(const std::string& user) {
    LoginRequest r;
    r.user = user;
    void* server = nullptr;
    EXPECT_EQ(fake->server_login(r, &server, nullptr, 0), 0);
    d->signIn(server, SessionAccount{"10.0.0.5:8080", user, user + "-pw"}, nullptr, nullptr);
    return server;
  }
  // The page's sign-out, finished off the main thread; the answer is set
  // once it has returned.
  std::shared_ptr<std::atomic<bool>> signOut() {
    auto returned = std::make_shared<std::atomic<bool>>(false);
    if (auto ending = d->endSignIn())
      performSelectorInBackground("sign-out", [app = d, ending, returned] {
        app->finishSignOut(ending);
        *returned = true;
      });
    h.settle();
    return returned;
  }
  // A call on the app's session taking `seconds`; its result lands in the
  // answer (1 while under way).
  std::shared_ptr<std::atomic<int>> callFor(double seconds) {
    fake->script("server_unbind_device", {0, seconds});
    auto result = std::make_shared<std::atomic<int>>(1);
    performSelectorInBackground("call", [result] {
      *result = callOnSession([](void* on) { return sdk().server_unbind_device(on, 7); });
    });
    h.settle();
    return result;
  }
  // The More tab's log-out: "stop pushing", then the sign-out.
  std::shared_ptr<std::atomic<bool>> logOut(const std::string& user) {
    d->HandleSaveToken(NotificationEntry{user, "1", "defaultSound", "0"});
    return signOut();
  }
  // The app's end, on a thread of its own; the answer is set once it has
  // returned.
  std::shared_ptr<std::atomic<bool>> endApp() {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    performSelectorInBackground("end", [app = d, ended] {
      app->endSession();
      *ended = true;
    });
    h.settle();
    return ended;
  }
  void reLogin() {
    performSelectorInBackground(
        "re-login", [app = d, g = d->signInGeneration()] { app->reconnectToServer(g); });
    h.settle();
  }
  int logged(const std::string& text) {
    const auto log = h.log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  // The session the last re-login signed in with; null if none.
  void* reLoginSession() {
    void* late = nullptr;
    for (const auto& c : fake->sessionCalls())
      if (c.function == "server_login" && c.thread == "re-login") late = c.server;
    return late;
  }
  // erin's one "stop pushing" since `tokensBefore` went out on `late`, a
  // session of hers, before its Logout.
  void expectHerStopOn(void* late, size_t tokensBefore) {
    EXPECT_EQ(fake->userOf(late), "erin");
    const auto tokens = fake->savedTokens();
    const auto sessions = fake->savedTokenSessions();
    ASSERT_EQ(tokens.size(), tokensBefore + 1) << "erin's stop was not sent";
    EXPECT_EQ(tokens.back().user, "erin");
    EXPECT_EQ(tokens.back().status, 0);
    EXPECT_EQ(sessions.back(), late);
    ASSERT_TRUE(fake->loggedOut(late));
    EXPECT_LT(callIndex("server_save_token", late), callIndex("server_logout", late));
  }
  // The session the last registration went out on; null if none.
  void* lastTokenSession() {
    const auto sessions = fake->savedTokenSessions();
    return sessions.empty() ? nullptr : sessions.back();
  }
  // The position of the first call of `function` on `server` (the last
  // one with `last`); -1 if none.
  int callIndex(const std::string& function, void* server, bool last = false) {
    const auto calls = fake->sessionCalls();
    int found = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].function != function || calls[i].server != server) continue;
      found = static_cast<int>(i);
      if (!last) break;
    }
    return found;
  }

  // The first call the keeper starts from now on parks until released.
  struct HeldStart {
    std::shared_ptr<std::atomic<bool>> reached = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  };
  HeldStart holdFirstStart() {
    HeldStart held;
    d->sessionKeeper().setStartHook([held](const char*) {
      if (held.reached->exchange(true)) return;
      parkThreadUntil([released = held.released] { return released->load(); });
    });
    return held;
  }
  // erin signed in, her re-login under way, pushes switched off meanwhile
  // (waiting for it); then the re-login brings its session, and the start
  // of that "off" is held until released.
  HeldStart offHeldAsAReLoginEnds() {
    signIn("erin");
    fake->script("server_login", {0, 1});
    reLogin();
    pushes(false, "off");
    const auto held = holdFirstStart();
    h.advance(1);
    return held;
  }
  void releaseStart(const HeldStart& held) {
    held.released->store(true);
    wakeParkedThreads();
    h.settle();
    d->sessionKeeper().setStartHook(nullptr);
  }

  // Pushes switched off or on by the user, or the log-out's "stop
  // pushing": each named by its sound.
  void pushes(bool on, const std::string& sound) {
    d->HandleSaveToken(NotificationEntry{"erin", on ? "1" : "0", sound, "1"});
  }
  void stopPushing() { d->HandleSaveToken(NotificationEntry{"erin", "1", "stop", "0"}); }
  // The registrations the token service has answered since `before`, in
  // that order: each one's sound and status.
  std::vector<std::string> answered(size_t before) {
    std::vector<std::string> out;
    const auto tokens = fake->savedTokens();
    for (size_t i = before; i < tokens.size(); ++i)
      out.push_back(tokens[i].sound + " " + std::to_string(tokens[i].status));
    return out;
  }

  // The same, of those that went out on `session` only.
  std::vector<std::string> answeredOn(void* session, size_t before) {
    std::vector<std::string> out;
    const auto tokens = fake->savedTokens();
    const auto sessions = fake->savedTokenSessions();
    for (size_t i = before; i < tokens.size(); ++i)
      if (sessions[i] == session)
        out.push_back(tokens[i].sound + " " + std::to_string(tokens[i].status));
    return out;
  }

  std::shared_ptr<QVAppDelegate> d;
};

// Pushes switched off and on, then the log-out, with no pause between:
// the token service answers them in the order they were made, whichever
// of them it is slow to answer, the stop last and before the Logout.
TEST_F(KeeperTest, PushRegistrationsReachTheTokenServiceInTheOrderMade) {
  struct {
    const char* what;
    const char* held;  // the sound of the registration whose answer is held
  } const rows[] = {{"none held", ""},
                    {"the off held", "off.mp3"},
                    {"the on held", "on.mp3"},
                    {"the stop held", "stop.mp3"}};
  const std::vector<std::string> made{"off.mp3 0", "on.mp3 1", "stop.mp3 0"};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fake->setTokenHold([held = std::string(r.held)](const PushTokenRequest& t) {
      return t.sound == held ? kLogout / 4 : 0;
    });
    const size_t before = fake->savedTokens().size();
    void* erin = signIn("erin");
    pushes(false, "off");
    pushes(true, "on");
    stopPushing();
    const auto returned = signOut();
    h.advance(kLogout + 0.1);
    EXPECT_EQ(answered(before), made);
    ASSERT_TRUE(fake->loggedOut(erin));
    EXPECT_TRUE(returned->load());
    EXPECT_LT(callIndex("server_save_token", erin, true), callIndex("server_logout", erin))
        << "a registration answered after the Logout";
  }
  EXPECT_EQ(fake->openSessions(), 0);
  EXPECT_TRUE(fake->misuse().empty());
}

// A registration the token service never answers holds neither the
// log-out's stop nor its Logout past the sign-out's deadline: the stop
// waits for it half that deadline, then goes out in place of those still
// waiting between them, and the Logout follows at the deadline.
TEST_F(KeeperTest, ARegistrationThatNeverAnswersHoldsNeitherTheStopNorTheLogout) {
  struct {
    const char* what;
    std::vector<std::pair<bool, const char*>> made;  // before the stop
    int replaced;                                    // registrations the stop goes out in place of
  } const rows[] = {
      {"off, then on unanswered", {{false, "off"}, {true, "never"}}, 0},
      {"off, on unanswered, off and on again",
       {{false, "off"}, {true, "never"}, {false, "off2"}, {true, "on2"}},
       2},
  };
  fake->setTokenHold([](const PushTokenRequest& t) { return t.sound == "never.mp3" ? 200.0 : 0; });
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t before = fake->savedTokens().size();
    const int replacedBefore = logged("a later one goes out in its place");
    void* erin = signIn("erin");
    for (const auto& [on, sound] : r.made) pushes(on, sound);
    stopPushing();
    const auto returned = signOut();
    h.advance(kLogout / 2 - 0.1);
    EXPECT_EQ(answered(before), std::vector<std::string>{"off.mp3 0"})
        << "the stop did not wait for the one before it";
    h.advance(0.2);
    EXPECT_EQ(answered(before), (std::vector<std::string>{"off.mp3 0", "stop.mp3 0"}));
    EXPECT_EQ(logged("a later one goes out in its place") - replacedBefore, r.replaced);
    h.advance(kLogout / 2 - 0.2);
    EXPECT_FALSE(fake->loggedOut(erin)) << "logged out before the sign-out's deadline";
    EXPECT_FALSE(returned->load());
    h.advance(0.2);
    EXPECT_TRUE(fake->loggedOut(erin)) << "the Logout waited past the sign-out's deadline";
    EXPECT_TRUE(returned->load());
    EXPECT_LT(callIndex("server_save_token", erin, true), callIndex("server_logout", erin));
    const size_t misuseBefore = fake->misuse().size();
    h.advance(200);  // the unanswered one ends, cut off with its session
    EXPECT_EQ(answered(before),
              (std::vector<std::string>{"off.mp3 0", "stop.mp3 0", "never.mp3 1"}));
    const auto misuse = fake->misuse();
    EXPECT_EQ(std::vector<std::string>(misuse.begin() + misuseBefore, misuse.end()),
              std::vector<std::string>{"server_save_token on an ended session"})
        << "only the call under way at the Logout may reach its session after it";
  }
  EXPECT_EQ(fake->openSessions(), 0);
}

// A registration made while the work a re-login left is still being
// handed on goes out after that work: the order holds across a re-login.
TEST_F(KeeperTest, ARegistrationMadeAsAReLoginEndsGoesOutAfterTheOnesThatWaitedForIt) {
  const size_t before = fake->savedTokens().size();
  const auto held = offHeldAsAReLoginEnds();
  ASSERT_TRUE(held.reached->load()) << "the waiting registration was never started";
  pushes(true, "on");
  releaseStart(held);
  EXPECT_EQ(answered(before), (std::vector<std::string>{"off.mp3 0", "on.mp3 1"}));
  signOut();
  h.advance(kLogout);
  EXPECT_EQ(fake->openSessions(), 0);
}

// A second re-login that ends while the work the first one left is still
// being handed on: what waited for the second goes out after that work.
TEST_F(KeeperTest, WorkLeftByTwoReLoginsInARowGoesOutInTheOrderMade) {
  const size_t before = fake->savedTokens().size();
  const auto held = offHeldAsAReLoginEnds();
  ASSERT_TRUE(held.reached->load()) << "the waiting registration was never started";
  fake->script("server_login", {0, 1});
  reLogin();
  pushes(true, "on");  // waits for the second re-login
  h.advance(1);        // the second one brings its session
  releaseStart(held);
  EXPECT_EQ(answered(before), (std::vector<std::string>{"off.mp3 0", "on.mp3 1"}));
  signOut();
  h.advance(kLogout);
  EXPECT_EQ(fake->openSessions(), 0);
}

// A re-login takes the session over from a registration that never
// answers: the one waiting behind it goes out on the new session once the
// re-login brings it, never on the old one after its Logout.
TEST_F(KeeperTest, ARegistrationWaitingOnASessionAReLoginTakesOverGoesOutOnTheNewOne) {
  fake->setTokenHold([](const PushTokenRequest& t) { return t.sound == "never.mp3" ? 200.0 : 0; });
  void* old = signIn("erin");
  const size_t before = fake->savedTokens().size();
  pushes(true, "never");
  pushes(false, "off");
  reLogin();
  h.advance(kLogout + 0.1);  // the re-login's wait for the session's calls
  ASSERT_TRUE(fake->loggedOut(old));
  void* fresh = reLoginSession();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(answered(before), std::vector<std::string>{"off.mp3 0"});
  EXPECT_EQ(lastTokenSession(), fresh);
  h.advance(200);  // the unanswered one ends, cut off with its session
  EXPECT_EQ(answered(before), (std::vector<std::string>{"off.mp3 0", "never.mp3 1"}));
  EXPECT_EQ(fake->misuse(), std::vector<std::string>{"server_save_token on an ended session"})
      << "only the call under way at the re-login's Logout may reach its session after it";
  signOut();
  h.advance(kLogout);
  EXPECT_EQ(fake->openSessions(), 0);
}

// A registration that a re-login's Logout cut under way goes once more on
// the session the re-login brings, in its place: ahead of the one the user
// made after it, or not at all once that one has gone out there, answered
// or still under way (it would undo the user's later choice).
TEST_F(KeeperTest, ARegistrationCutByAReLoginKeepsItsPlaceOnTheNewSession) {
  struct {
    const char* what;
    double cutAt;     // when the cut call returns, from its start
    double offTakes;  // how long the off takes on the new session
    std::vector<std::string> fresh;
    int superseded;
  } const rows[] = {
      {"cut before the new session comes", kLogout + 0.5, 0, {"on.mp3 1", "off.mp3 0"}, 0},
      {"cut once the off has gone out on it", kLogout + 2, 0, {"off.mp3 0"}, 1},
      {"cut while the off is under way on it", kLogout + 2, 2, {"off.mp3 0"}, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fake->setTokenHold(
        [held = r.offTakes](const PushTokenRequest& t) { return t.sound == "off.mp3" ? held : 0; });
    const size_t before = fake->savedTokens().size();
    const int supersededBefore = logged("not sent, a later one went out before it");
    const int droppedBefore = logged("not sent, no session");
    void* old = signIn("erin");
    fake->script("server_save_token", {kCutUnder, r.cutAt});
    pushes(true, "on");    // under way until the re-login's Logout cuts it
    pushes(false, "off");  // waits for its turn
    fake->script("server_login", {0, 1});
    reLogin();
    // The re-login's wait, its Logout, its sign-in, then the off.
    h.advance(kLogout + 3 + r.offTakes);
    ASSERT_TRUE(fake->loggedOut(old));
    void* fresh = reLoginSession();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(answeredOn(fresh, before), r.fresh);
    EXPECT_EQ(logged("not sent, a later one went out before it") - supersededBefore, r.superseded);
    EXPECT_EQ(logged("not sent, no session"), droppedBefore);
    signOut();
    h.advance(kLogout);
  }
  EXPECT_EQ(fake->openSessions(), 0);
}

// A registration cut by a re-login goes once more, not again and again:
// cut a second time by the next re-login, it ends there, logged. So also
// when its once-more meets the next re-login at its start and is moved to
// wait for that one: it goes out on the session that one brings, once.
TEST_F(KeeperTest, ARegistrationCutTwiceGoesOnceMoreOnly) {
  struct {
    const char* what;
    bool moved;  // its once-more meets the next re-login at its start
  } const rows[] = {{"once more on the session the re-login brings", false},
                    {"once more moved by the next re-login", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    void* old = signIn("erin");
    const int calls = fake->count("server_save_token");
    const int cutBefore = logged("cut with its session");
    fake->script("server_save_token", {kCutUnder, kLogout + 0.5});
    fake->script("server_save_token", {kCutUnder, kLogout + 0.7});
    pushes(true, "on");
    h.settle();
    ASSERT_EQ(fake->count("server_save_token"), calls + 1);
    fake->script("server_login", {0, 1});
    reLogin();
    HeldStart held;
    if (r.moved) held = holdFirstStart();
    // The first Logout cuts it; it goes once more on the session the
    // re-login brings, or is held at its start there.
    h.advance(kLogout + 1.5);
    ASSERT_TRUE(fake->loggedOut(old));
    void* on = reLoginSession();
    ASSERT_NE(on, nullptr);
    if (r.moved) {
      ASSERT_TRUE(held.reached->load()) << "the cut registration was never handed on";
      // The next re-login begins before it starts, and takes it over.
      fake->script("server_login", {0, 1});
      reLogin();
      releaseStart(held);
      h.advance(1.5);
      ASSERT_TRUE(fake->loggedOut(on));
      void* next = reLoginSession();
      ASSERT_NE(next, nullptr);
      ASSERT_NE(next, on);
      on = next;
    }
    EXPECT_EQ(fake->count("server_save_token"), calls + 2);
    // The next re-login's Logout cuts that try as well.
    fake->script("server_login", {0, 1});
    reLogin();
    h.advance(kLogout + 3);
    ASSERT_TRUE(fake->loggedOut(on));
    void* last = reLoginSession();
    ASSERT_NE(last, nullptr);
    ASSERT_NE(last, on);
    EXPECT_EQ(fake->count("server_save_token"), calls + 2);
    EXPECT_GE(callIndex("server_save_token", on), 0) << "its once-more went out elsewhere";
    EXPECT_EQ(logged("cut with its session") - cutBefore, 1);
    signOut();
    h.advance(kLogout);
  }
  EXPECT_EQ(fake->openSessions(), 0);
}

// A registration accepted just as a re-login begins (its start held
// between its acceptance and the choice of its session) waits for that
// re-login and goes out on the session it brings.
TEST_F(KeeperTest, ARegistrationWhoseStartMeetsAReLoginWaitsForIt) {
  void* old = signIn("erin");
  const auto held = holdFirstStart();
  auto on = std::make_shared<std::atomic<void*>>(nullptr);
  performSelectorInBackground("pushes", [app = d, on] {
    app->sessionKeeper().submit(
        [on](void* server, uint64_t) {
          *on = server;
          return 0;
        },
        false, "probe");
  });
  h.settle();
  ASSERT_TRUE(held.reached->load()) << "the registration was never started";
  fake->script("server_login", {0, 1});
  reLogin();  // nothing under way: it takes the session over at once
  ASSERT_TRUE(fake->loggedOut(old));
  releaseStart(held);
  EXPECT_EQ(on->load(), nullptr) << "it did not wait for the re-login";
  h.advance(1);
  void* fresh = reLoginSession();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(on->load(), fresh);
  EXPECT_EQ(logged("not sent"), 0);
  signOut();
  h.advance(kLogout);
  EXPECT_EQ(fake->openSessions(), 0);
}

// The registrations a re-login moves from the session it ends to the one
// it brings go out there ahead of those made while it waited for the call
// under way on the old one.
TEST_F(KeeperTest, CallsAReLoginMovesGoOutAheadOfThoseMadeDuringItsWait) {
  signIn("erin");
  const size_t before = fake->savedTokens().size();
  fake->script("server_save_token", {0, kLogout + 0.5});  // past the re-login's wait
  pushes(true, "on");
  pushes(false, "off");  // waits behind it, on the old session
  reLogin();
  h.advance(kLogout / 2);
  pushes(true, "on2");  // waits for the re-login
  h.advance(kLogout);
  void* fresh = reLoginSession();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(answeredOn(fresh, before), (std::vector<std::string>{"off.mp3 0", "on2.mp3 1"}));
  signOut();
  h.advance(kLogout);
  EXPECT_EQ(fake->openSessions(), 0);
}

// Two stops of erin's outlive her sign-out, waiting for her re-login; the
// first is never answered. The last one goes out on the session the
// re-login brings half its bound later, beside it, not dropped at the bound.
TEST_F(KeeperTest, AKeptStopDoesNotWaitTheWholeBoundBehindOneThatNeverAnswers) {
  fake->setTokenHold([](const PushTokenRequest& t) { return t.sound == "never.mp3" ? 200.0 : 0; });
  signIn("erin");
  fake->script("server_login", {0, 10});  // the re-login's
  reLogin();
  pushes(false, "never");  // pushes off: a stop too
  logOut("erin");
  signIn("bob");
  const size_t before = fake->savedTokens().size();
  h.advance(10 + kLogout / 2 + 0.1);  // the session comes, and half its bound passes
  void* late = reLoginSession();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(fake->savedTokens().size(), before + 1) << "the stop still waits";
  EXPECT_FALSE(fake->loggedOut(late));
  h.advance(kLogout / 2);
  expectHerStopOn(late, before);
  EXPECT_EQ(logged("its session's deadline came first"), 0);
  h.advance(200);  // the unanswered one ends
  signOut();
  h.advance(kLogout);
  EXPECT_EQ(fake->openSessions(), 0);
}

// The end's deadline is kept by the waiting thread itself: asked on the
// main thread while a library loads (the stand-in, whose load holds every
// thread start), it ends the wait for a use that never ends at the
// deadline, not before, and long before the load ends.
TEST_F(KeeperTest, TheEndsDeadlineFiresOnTimeWhileAThreadStartWouldWaitForTheLoader) {
  constexpr double kDeadline = 0.5;
  fake->setLogoutTimeoutMs(static_cast<int>(kDeadline * 1000));
  void* server = signIn("erin");
  auto use = d->holdSession();
  platform_test::useRealClock();
  platform_detail::loaderBusyBegins();
  qvtest::SlowLoad load(QV_SLOW_LOAD_LIB, "5000");
  if (!load.waitHolds()) {
    platform_detail::loaderBusyEnds();
    GTEST_SKIP() << "the stand-in did not load";
  }
  const auto began = std::chrono::steady_clock::now();
  d->endSession();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const bool load_ended = load.ended();
  platform_detail::loaderBusyEnds();
  load.join();
  EXPECT_FALSE(load_ended) << "the deadline came only once the load had ended";
  // The two clocks may differ by a little.
  EXPECT_GE(waited, kDeadline - 0.05);
  EXPECT_EQ(logged("signing out with the session still in use"), 1);
  EXPECT_TRUE(fake->loggedOut(server));
  use.use.reset();
}

// A sign-out waits for the calls of its own sign-in only: with a call of
// the next sign-in under way, it ends as soon as its own are done.
TEST_F(KeeperTest, ASignOutWaitsOnlyForItsOwnSignInsCalls) {
  struct {
    const char* what;
    double own;    // its own call, from the sign-out on
    double later;  // the next sign-in's call, begun meanwhile
  } const rows[] = {{"the next call slow", 1.0, 2.5},
                    {"the next call silent", 1.0, 200},
                    {"its own call silent too: the deadline", 200, 200}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    void* alice = signIn("alice");
    const auto own = callFor(r.own);
    signOut();
    void* bob = signIn("bob");
    const auto later = callFor(r.later);
    const double loggedOutAt = std::min(r.own, kLogout);
    h.advance(loggedOutAt - 0.1);
    EXPECT_FALSE(fake->loggedOut(alice)) << "logged out under its own call";
    h.advance(0.2);
    EXPECT_TRUE(fake->loggedOut(alice)) << "the sign-out waited for the next sign-in's call";
    EXPECT_EQ(later->load(), 1) << "the next sign-in's call is still under way";
    EXPECT_FALSE(fake->loggedOut(bob));
    h.advance(std::max(r.own, r.later));
    EXPECT_EQ(own->load(), 0);
    EXPECT_EQ(later->load(), 0);
    signOut();
    h.advance(kLogout);
  }
  EXPECT_EQ(fake->openSessions(), 0);
}

// erin signs out while her re-login is under way, and bob signs in. The
// re-login brings a session of erin's only after the sign-out's deadline:
// the sign-out has ended, but its "stop pushing" goes out on that session
// before its Logout, bounded by a deadline of its own, counted once the
// stop holds the session (its start may be held up longer than that).
// Nothing of erin's goes out on bob's session.
TEST_F(KeeperTest, AStopThatOutlivesItsSignOutGoesOutOnTheSessionItsReLoginBrings) {
  struct {
    const char* what;
    double save;     // how long the platform takes with the stop
    double started;  // how long the stop's start is held up
  } const rows[] = {{"answered", 0.5, 0},
                    {"silent", 200, 0},
                    {"its start held up past a deadline", 0.5, kLogout + 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    d->sessionKeeper().setStartHook([held = r.started](const char* point) {
      if (std::string(point) == "kept stop") NSThread::sleepForTimeInterval(held);
    });
    const size_t tokensBefore = fake->savedTokens().size();
    const size_t misuseBefore = fake->misuse().size();
    void* old = signIn("erin");
    fake->script("server_login", {0, 10});  // the re-login's
    reLogin();
    logOut("erin");
    void* bob = signIn("bob");
    h.advance(kLogout + 0.1);
    EXPECT_TRUE(fake->loggedOut(old));
    EXPECT_EQ(fake->savedTokens().size(), tokensBefore) << "no session of erin's yet";
    EXPECT_EQ(logged("(stop pushing)"), 0) << "the stop was dropped at the sign-out's deadline";
    fake->script("server_save_token", {0, r.save});
    h.advance(10 - kLogout - 0.1);  // the re-login's session comes
    const auto calls = fake->sessionCalls();
    void* late = nullptr;
    for (const auto& c : calls)
      if (c.function == "server_login" && c.thread == "re-login") late = c.server;
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(fake->userOf(late), "erin");
    // Its own deadline: the stop's answer is waited for that long at most.
    h.advance(r.started + std::min(r.save, kLogout) - 0.1);
    EXPECT_FALSE(fake->loggedOut(late));
    h.advance(0.2);
    EXPECT_TRUE(fake->loggedOut(late));
    h.advance(r.save);
    // Answered within the deadline: before the Logout.
    const auto misuse = fake->misuse();
    for (size_t i = misuseBefore; r.save < kLogout && i < misuse.size(); ++i)
      EXPECT_EQ(misuse[i].find("server_save_token"), std::string::npos) << misuse[i];
    const auto tokens = fake->savedTokens();
    const auto sessions = fake->savedTokenSessions();
    ASSERT_EQ(tokens.size(), tokensBefore + 1);
    EXPECT_EQ(tokens.back().user, "erin");
    EXPECT_EQ(tokens.back().status, 0);
    EXPECT_EQ(sessions.back(), late);
    EXPECT_EQ(callIndex("server_save_token", bob), -1) << "erin's stop went out on bob's session";
    EXPECT_FALSE(fake->loggedOut(bob));
    EXPECT_EQ(d->Getmyserverid(), bob);
    d->sessionKeeper().setStartHook(nullptr);
    signOut();
    h.advance(kLogout);
  }
  EXPECT_EQ(fake->openSessions(), 0);
}

// erin signs out while her re-login's first step, the old session's Logout,
// is under way (or its sign-in), and bob signs in. The re-login still signs
// in for her stop: it goes out on that session of erin's before its Logout,
// whether the session comes within the sign-out's deadline or after it, and
// nothing else goes out on it. The sign-out ends at its deadline; nothing
// of erin's goes out on bob's session, and no stop for bob.
TEST_F(KeeperTest, ASignOutDuringAnyStepOfTheReLoginStillSendsItsStop) {
  struct {
    const char* what;
    double logout;  // the re-login's Logout of the old session
    double login;   // the re-login's sign-in
  } const rows[] = {{"Logout held within the deadline", 1.0, 0},
                    {"Logout held past the deadline", 6.0, 0},
                    {"Logout and sign-in across the deadline", 2.0, 2.0},
                    {"sign-in held within the deadline", 0, 1.0},
                    {"sign-in held past the deadline", 0, 10.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t tokensBefore = fake->savedTokens().size();
    const int notSentBefore = logged("not sent, ");
    void* old = signIn("erin");
    fake->script("server_logout", {0, r.logout});
    fake->script("server_login", {0, r.login});
    reLogin();
    h.advance(r.logout / 2);  // erin signs out in the middle of the step
    const auto signedOut = logOut("erin");
    void* bob = signIn("bob");
    h.advance(kLogout + 0.1);
    EXPECT_TRUE(signedOut->load()) << "the sign-out outlived its deadline";
    h.advance(r.logout + r.login + kLogout);
    EXPECT_TRUE(fake->loggedOut(old));
    void* late = reLoginSession();
    ASSERT_NE(late, nullptr) << "the re-login never signed in";
    expectHerStopOn(late, tokensBefore);
    for (const auto& c : fake->sessionCalls()) {
      if (c.server != late) continue;
      EXPECT_TRUE(c.function == "server_login" || c.function == "server_save_token" ||
                  c.function == "server_logout")
          << c.function << " on the session that carries the stop";
    }
    EXPECT_EQ(callIndex("server_save_token", bob), -1) << "erin's stop went out on bob's session";
    EXPECT_FALSE(fake->loggedOut(bob));
    EXPECT_EQ(d->Getmyserverid(), bob);
    EXPECT_EQ(logged("not sent, "), notSentBefore);
    signOut();
    h.advance(kLogout);
  }
  for (const auto& t : fake->savedTokens()) EXPECT_NE(t.user, "bob");
  EXPECT_EQ(fake->openSessions(), 0);
}

// The app ends during a sign-in of its own (the main job's): the session
// the platform answered with is not the app's yet, and the end logs it out
// after the call under way on it (the device lists), at its bound at the
// latest, and no call of the sign-in goes out on it after that; one still
// awaited at the bound is logged as not logged out, and logged out by its
// sign-in once it comes.
TEST_F(KeeperTest, TheEndLogsOutASignInOfTheAppsOwnNotYetHandedOver) {
  struct {
    const char* what;
    FakeSdk::Step login, lists;
    double loggedOutBy;  // from the end; 0: not by the end
  } const rows[] = {{"the lists come within the bound", {0, 0}, {0, 1.0}, 1.0},
                    {"the lists never come", {0, 0}, {0, 200}, kLogout},
                    {"the answer comes after the bound", {0, 10}, {0, 0}, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    d->setLoginUserName("erin");
    d->setLoginPass("erin-pw");
    const int notOutBefore = logged("not logged out: a sign-in");
    const size_t misuseBefore = fake->misuse().size();
    fake->script("server_login", r.login);
    fake->script("server_get_group_list", r.lists);
    auto handed = std::make_shared<std::atomic<bool>>(false);
    performSelectorInBackground("sign-in", [app = d, handed] { *handed = app->signInToServer(); });
    h.settle();
    const auto ended = endApp();
    void* session = nullptr;
    const auto sessionOf = [&] {
      for (const auto& c : fake->sessionCalls())
        if (c.function == "server_login" && c.thread == "sign-in") session = c.server;
      return session;
    };
    if (r.loggedOutBy > 0) {
      ASSERT_NE(sessionOf(), nullptr);
      EXPECT_FALSE(ended->load()) << "the end did not wait for the call under way";
      h.advance(r.loggedOutBy - 0.1);
      EXPECT_FALSE(fake->loggedOut(session)) << "logged out under its call";
      h.advance(0.1);
      EXPECT_TRUE(fake->loggedOut(session)) << "not logged out by the end";
      EXPECT_TRUE(ended->load());
    } else {
      h.advance(kLogout);
      EXPECT_TRUE(ended->load()) << "the end outlived its bound";
      EXPECT_EQ(logged("not logged out: a sign-in"), notOutBefore + 1);
    }
    h.advance(200);  // everything of the row runs out
    ASSERT_NE(sessionOf(), nullptr);
    EXPECT_TRUE(fake->loggedOut(session));
    EXPECT_EQ(callIndex("server_get_tree", session), -1) << "a call after the end";
    EXPECT_FALSE(*handed) << "handed over after the end";
    // The stand-in looks at a call's session as the call returns: the
    // list call cut by the end's Logout is the only one to find it ended.
    const auto misuse = fake->misuse();
    for (size_t i = misuseBefore; i < misuse.size(); ++i)
      EXPECT_TRUE(r.loggedOutBy == kLogout &&
                  misuse[i] == "server_get_group_list on an ended session")
          << misuse[i];
    EXPECT_EQ(fake->openSessions(), 0);
  }
}

// A kept stop that finds no session of its sign-in is logged as not sent:
// the re-login fails, or it brings none by the end's bound (a logout
// deadline from the end), which the end waits for and no longer; then the
// end logs that the session its sign-in still awaits is not logged out.
// Nothing goes out on bob's session either way.
TEST_F(KeeperTest, AKeptStopIsLoggedAsNotSentWhenNoSessionOfItsSignInComes) {
  struct {
    const char* what;
    FakeSdk::Step login;  // the re-login's
    bool endApp;          // the app ends before the re-login answers
    double endAt;         // after bob's sign-in
  } const rows[] = {{"the re-login fails", {kFailed, 10}, false, kLogout + 0.1},
                    {"the app ends first", {0, 10}, true, kLogout + 0.1},
                    {"the app ends within the sign-out's deadline", {0, 10}, true, 1.0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    const int before = logged("not sent, ");
    const int stopsBefore = logged("HandleSaveToken (stop pushing)");
    const char* const droppedAtEnd =
        "not sent, the app ended first: HandleSaveToken (stop pushing)";
    const int droppedBefore = logged(droppedAtEnd);
    const char* const notOut = "not logged out: the re-login of sign-in";
    const int notOutBefore = logged(notOut);
    signIn("erin");
    fake->script("server_login", r.login);
    reLogin();
    logOut("erin");
    void* bob = signIn("bob");
    h.advance(r.endAt);
    EXPECT_EQ(logged("HandleSaveToken (stop pushing)"), stopsBefore);
    if (r.endApp) {
      const auto ended = endApp();
      EXPECT_FALSE(ended->load()) << "the end did not wait for the stop's session";
      h.advance(kLogout - 0.1);
      EXPECT_EQ(logged(droppedAtEnd), droppedBefore) << "dropped before the end's bound";
      EXPECT_FALSE(ended->load());
      h.advance(0.2);
      EXPECT_EQ(logged(droppedAtEnd), droppedBefore + 1) << "not dropped at the end's bound";
      EXPECT_TRUE(ended->load()) << "the end waited past its bound";
    }
    EXPECT_EQ(logged(notOut), notOutBefore + (r.endApp ? 1 : 0));
    h.advance(10);
    EXPECT_EQ(logged("not sent, "), before + 1);
    EXPECT_EQ(logged("HandleSaveToken (stop pushing)"), stopsBefore + 1);
    EXPECT_TRUE(fake->savedTokens().empty());
    EXPECT_EQ(callIndex("server_save_token", bob), -1);
    signOut();
    h.advance(kLogout);
    EXPECT_EQ(fake->openSessions(), 0);
    h.advance(30);  // the re-login's session, if any, is logged out by now
  }
}

// erin logs out while her re-login logs out her old session (held 3 s),
// and the app ends 1 s later: the end waits for the session the re-login
// is to bring, and her stop goes out on it before the end's bound and
// before that session's Logout; the end returns once the re-login is
// done. Also with bob signed in before the end.
TEST_F(KeeperTest, AStopWaitingForItsReLoginAtTheAppsEndStillGoesOutWithinTheEndsBound) {
  struct {
    const char* what;
    double login;  // the re-login's sign-in, after the old session's Logout
    bool bob;      // bob signs in between the log-out and the end
  } const rows[] = {{"the session comes at once", 0, false},
                    {"the session comes 1 s later", 1.0, false},
                    {"bob signed in before the end", 0, true}};
  constexpr double kHeldLogout = 3.0, kSignOutAt = 0.5, kEndAfter = 1.0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    const size_t tokensBefore = fake->savedTokens().size();
    const int notSentBefore = logged("not sent, ");
    void* old = signIn("erin");
    fake->script("server_logout", {0, kHeldLogout});
    fake->script("server_login", {0, r.login});
    reLogin();
    h.advance(kSignOutAt);
    logOut("erin");
    void* bob = r.bob ? signIn("bob") : nullptr;
    h.advance(kEndAfter);
    const auto ended = endApp();
    EXPECT_FALSE(ended->load()) << "the end did not wait for the stop";
    EXPECT_EQ(fake->savedTokens().size(), tokensBefore);
    // The session comes within the end's bound.
    const double sessionIn = kHeldLogout - kSignOutAt - kEndAfter + r.login;
    ASSERT_LT(sessionIn, kLogout);
    h.advance(kLogout - 0.1);
    EXPECT_TRUE(ended->load()) << "the end waited past the re-login";
    EXPECT_TRUE(fake->loggedOut(old));
    void* late = reLoginSession();
    ASSERT_NE(late, nullptr) << "the re-login never signed in";
    expectHerStopOn(late, tokensBefore);
    if (bob) {
      EXPECT_EQ(callIndex("server_save_token", bob), -1) << "erin's stop went out on bob's";
      EXPECT_TRUE(fake->loggedOut(bob));
    }
    EXPECT_EQ(logged("not sent, "), notSentBefore);
    h.advance(kLogout);
    EXPECT_EQ(fake->openSessions(), 0);
  }
}

// An end with no stop waiting for a re-login waits for nothing but the
// Logouts still to come of the sessions the app obtained: it returns
// before the clock moves when there are none (signed in and idle, signed
// out, a re-login that failed), and otherwise once they have gone out, by
// its bound: a plain log-out's session whose stop is still unanswered, a
// re-login's old session still being logged out, the session a re-login
// brought after its sign-in's log-out, its stop gone out on it.
TEST_F(KeeperTest, AnEndWithNoStopWaitingForAReLoginWaitsOnlyForLogouts) {
  struct {
    const char* what;
    std::function<void()> before;
    bool waits;
  } const rows[] = {
      {"signed in", [&] { signIn("erin"); }, false},
      {"signed out",
       [&] {
         signIn("erin");
         signOut();
       },
       false},
      {"a plain log-out, its stop unanswered",
       [&] {
         signIn("erin");
         fake->script("server_save_token", {0, 200});
         logOut("erin");
       },
       true},
      {"signed out during a re-login, no stop",
       [&] {
         signIn("erin");
         fake->script("server_logout", {0, 3});
         reLogin();
         signOut();
       },
       true},
      {"logged out during a re-login that has failed",
       [&] {
         signIn("erin");
         fake->script("server_login", {kFailed, 1});
         reLogin();
         logOut("erin");
         h.advance(1.5);
       },
       false},
      {"logged out during a re-login whose stop has gone",
       [&] {
         signIn("erin");
         fake->script("server_login", {0, 1});
         fake->script("server_save_token", {0, 200});
         reLogin();
         logOut("erin");
         h.advance(1.5);
       },
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    r.before();
    const double at = h.now();
    const auto ended = endApp();
    if (!r.waits) {
      EXPECT_TRUE(ended->load()) << "the end waited";
      EXPECT_EQ(h.now(), at);
    } else {
      EXPECT_FALSE(ended->load()) << "the end left a session to log out";
      h.advance(kLogout);
      EXPECT_TRUE(ended->load()) << "the end outlived its bound";
      EXPECT_EQ(fake->openSessions(), 0) << "a session not logged out by the end";
    }
    h.advance(200);  // everything of the row runs out
    EXPECT_EQ(fake->openSessions(), 0);
  }
}

// Work handed to the keeper is accepted under one sign-in and started a
// moment later, on another thread. When the sign-in is replaced in
// between, the work runs on a session of its own sign-in or not at all
// (logged as not sent). Here the work waited for a re-login of erin's, and
// the re-login's thread is held between the acceptance and the start while
// each row changes the sign-in.
TEST_F(KeeperTest, WorkAcceptedUnderOneSignInRunsOnlyOnASessionOfThatSignIn) {
  struct {
    const char* what;
    std::function<void()> between;
    bool runs;  // on a session of erin's sign-in; else not at all
  } const rows[] = {
      {"signed out", [&] { signOut(); }, false},
      {"signed out, bob signed in",
       [&] {
         signOut();
         signIn("bob");
       },
       false},
      {"bob's sign-in replacing hers",
       [&] {
         signIn("bob");
         h.settle();
       },
       false},
      {"signed out, erin signed in again as a new sign-in",
       [&] {
         signOut();
         signIn("erin");
       },
       false},
      {"signed out with a call of hers under way, bob signed in",
       [&] {
         callFor(200);
         signOut();
         signIn("bob");
       },
       true},
      // It waits for that re-login, as it would had it been accepted then.
      {"a re-login of hers under way",
       [&] {
         fake->script("server_login", {0, 10});
         reLogin();
       },
       true},
      {"a re-login of hers brought a new session", [&] { reLogin(); }, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    const int notSentBefore = logged("not sent, no session of its sign-in: probe");
    // The first start of handed-over work is held until released.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto released = std::make_shared<std::atomic<bool>>(false);
    d->sessionKeeper().setStartHook([reached, released](const char*) {
      if (reached->exchange(true)) return;
      parkThreadUntil([released] { return released->load(); });
    });
    void* first = signIn("erin");
    fake->script("server_login", {0, 1});
    reLogin();
    struct Probe {
      std::atomic<bool> ran{false}, open{false};
      std::atomic<void*> on{nullptr};
    };
    auto probe = std::make_shared<Probe>();
    d->sessionKeeper().submit(
        [probe, f = fake](void* on, uint64_t) {
          probe->open = !f->loggedOut(on);
          probe->on = on;
          probe->ran = true;
          return 0;
        },
        false, "probe");
    h.advance(1);  // the re-login brings its session and starts the probe
    const bool held = reached->load();
    EXPECT_TRUE(held) << "the probe's start was never reached";
    EXPECT_FALSE(probe->ran.load());
    if (held) r.between();
    released->store(true);
    wakeParkedThreads();
    h.settle();
    h.advance(10);  // a re-login of the row's brings its session
    // Erin's sign-in's sessions: her own and those her re-logins brought.
    std::vector<void*> hers{first};
    for (const auto& c : fake->sessionCalls())
      if (c.function == "server_login" && c.thread == "re-login") hers.push_back(c.server);
    if (probe->ran) {
      EXPECT_NE(std::find(hers.begin(), hers.end(), probe->on.load()), hers.end())
          << "ran on a session of another sign-in (" << fake->userOf(probe->on) << ")";
      EXPECT_TRUE(probe->open.load()) << "ran on a session already logged out";
    } else {
      EXPECT_EQ(logged("not sent, no session of its sign-in: probe"), notSentBefore + 1);
    }
    EXPECT_EQ(probe->ran.load(), r.runs);
    signOut();
    h.advance(200);  // everything of the row runs out
    EXPECT_EQ(fake->openSessions(), 0);
  }
}

}  // namespace
}  // namespace app_test
