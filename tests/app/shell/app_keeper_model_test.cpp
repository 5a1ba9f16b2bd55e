// The session keeper under seeded random schedules: sign-ins of two
// accounts, sign-outs (with and without their "stop pushing"), re-logins,
// platform answers at once, slow, failing or silent, calls begun and
// ended, push registrations, the app's own sign-ins (the sign-in page's,
// the main job's) and the app's end. The re-logins, calls and
// registrations run on threads of their own and every SDK call of the
// stand-in parks on the virtual clock until the schedule moves it; a
// re-login may also be parked between its check that it may call and the
// call, and a thread starting work handed to the keeper between the work's
// acceptance and the choice of its session. So the schedule reaches the
// interleavings at SDK call boundaries and inside the app's check-then-act
// steps. The rules are checked after every step, by the sign-in
// (generation) each session was obtained for:
// 1. a call of sign-in g runs on a session of g or not at all;
// 2. every session the app obtains is logged out exactly once;
// 3. g's "stop pushing" goes out on a session of g before that session's
//    Logout, or is logged as not sent; one that waited for a re-login of g
//    is not sent only when that re-login's sign-in failed, or the app ended
//    first and the re-login brought no session by the end's bound (a logout
//    deadline from the end), whenever g's sign-out came;
// 4. a call that meets a re-login waits at most the session wait, then
//    fails;
// 5. a sign-out waits only for its own sign-in's work;
// 6. the app's end returns by its bound, and at once when neither a stop
//    waits for a re-login nor anything of the current sign-in, a sign-out,
//    a re-login or a sign-in of the app's own is under way;
// 7. every session the app obtains has its Logout begun by the end's
//    return, or the end logs that one is not logged out; a sign-in of the
//    app's own (answered, not yet handed over when the end comes) makes no
//    call on its session after that session's Logout began.
// A failing schedule names its seed. QV_KEEPER_SEEDS=N runs N seeds,
// QV_KEEPER_SEED=S only seed S.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "app/shell/session_call.h"
#include "platform/core/clock.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

constexpr int kDefaultSeeds = 20;
constexpr int kStepsPerSchedule = 40;
constexpr double kLogoutDeadline = 3.0;
constexpr double kSlack = 1e-6;
const char* const kAccounts[] = {"alice", "bob"};

int seedCount() {
  const char* n = std::getenv("QV_KEEPER_SEEDS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : kDefaultSeeds;
}

// The stand-in, with the answers planned per thread (or per registration)
// rather than per function, so each goes to the call it was meant for,
// and with the start of each call the rules look at: when, on which thread
// and session, and whether that session was still open then.
class ModelSdk : public FakeSdk {
 public:
  struct Start {
    std::string thread, function;
    void* server = nullptr;
    bool open = true;
    double at = 0;
    std::string sound;  // a registration's
    bool ended = false;
    double endedAt = 0;
  };
  std::vector<Start> starts() const {
    std::lock_guard<std::mutex> l(m_);
    return starts_;
  }
  // The answer of the next `function` call of thread (or registration)
  // `who`; none planned: at once.
  void plan(const std::string& who, const std::string& function, Step step) {
    std::lock_guard<std::mutex> l(m_);
    plans_[who][function].push_back(step);
  }

  // A sign-in as it returned: when, on which thread, with which session.
  struct Login {
    std::string thread;
    double at = 0;
    void* server = nullptr;
  };
  std::vector<Login> logins() const {
    std::lock_guard<std::mutex> l(m_);
    return logins_;
  }

  int server_login(const LoginRequest& param, void** out_server, char* err_text,
                   int err_size) override {
    const int rc = planned(NSThread::currentName(), "server_login", [&] {
      return FakeSdk::server_login(param, out_server, err_text, err_size);
    });
    std::lock_guard<std::mutex> l(m_);
    logins_.push_back({NSThread::currentName(), SystemClock::now(),
                       rc == 0 && out_server ? *out_server : nullptr});
    return rc;
  }
  int server_logout(void* server) override {
    const size_t i = started("server_logout", server, {});
    const int rc = planned(NSThread::currentName(), "server_logout",
                           [&] { return FakeSdk::server_logout(server); });
    ended(i);
    return rc;
  }
  int server_get_user_info(void* server, _USER_INFO** out) override {
    const size_t i = started("server_get_user_info", server, {});
    const int rc = planned(NSThread::currentName(), "server_get_user_info",
                           [&] { return FakeSdk::server_get_user_info(server, out); });
    ended(i);
    return rc;
  }
  int server_get_group_list(void* server) override {
    const size_t i = started("server_get_group_list", server, {});
    const int rc = planned(NSThread::currentName(), "server_get_group_list",
                           [&] { return FakeSdk::server_get_group_list(server); });
    ended(i);
    return rc;
  }
  int server_get_tree(void* server, void** out_tree) override {
    const size_t i = started("server_get_tree", server, {});
    const int rc = planned(NSThread::currentName(), "server_get_tree",
                           [&] { return FakeSdk::server_get_tree(server, out_tree); });
    ended(i);
    return rc;
  }
  int server_unbind_device(void* server, int device_id) override {
    return planned(NSThread::currentName(), "server_unbind_device",
                   [&] { return FakeSdk::server_unbind_device(server, device_id); });
  }
  int server_save_token(void* server, const PushTokenRequest& token) override {
    const size_t i = started("server_save_token", server, token.sound);
    const int rc = planned(token.sound, "server_save_token",
                           [&] { return FakeSdk::server_save_token(server, token); });
    ended(i);
    return rc;
  }

 private:
  // The planned delay, then the stand-in's call answering the planned
  // result at once.
  int planned(const std::string& who, const char* function, const std::function<int()>& call) {
    Step step;
    {
      std::lock_guard<std::mutex> l(m_);
      auto& q = plans_[who][function];
      if (!q.empty()) {
        step = q.front();
        q.pop_front();
      }
    }
    if (step.delay > 0) NSThread::sleepForTimeInterval(step.delay);
    std::lock_guard<std::mutex> l(call_m_);
    script(function, {step.result, 0});
    return call();
  }
  size_t started(const char* function, void* server, const std::string& sound) {
    Start s{NSThread::currentName(), function, server, server && !loggedOut(server),
            SystemClock::now(),      sound,    false};
    std::lock_guard<std::mutex> l(m_);
    starts_.push_back(std::move(s));
    return starts_.size() - 1;
  }
  void ended(size_t i) {
    const double now = SystemClock::now();
    std::lock_guard<std::mutex> l(m_);
    starts_[i].ended = true;
    starts_[i].endedAt = now;
  }
  mutable std::mutex m_;
  std::mutex call_m_;  // a planned result goes to the call that follows it
  std::vector<Start> starts_;
  std::vector<Login> logins_;
  std::map<std::string, std::map<std::string, std::deque<Step>>> plans_;
};

// A call as its thread saw it.
struct CallRecord {
  uint64_t asked = 0;  // the sign-in current when it was asked
  double start = 0;
  std::atomic<bool> done{false};
  std::atomic<bool> ran{false};
  double ranAt = 0, end = 0;
  void* on = nullptr;
  int result = 0;
};

// A push registration the model asked for.
struct Registration {
  std::string sound;  // names it in the saved token
  uint64_t asked = 0;
  bool stop = false;       // "stop pushing"
  bool submitted = false;  // handed to the keeper
  // The re-logins of its sign-in under way when it was handed over while
  // one of them held the turn: it waits for them.
  std::vector<std::string> relogins;
  int threadsBefore = 0;  // the model's thread count when it was handed over
};

// A sign-out of the model's, and whether its wait is over (its Logout has
// started, or it has returned).
struct SignOut {
  uint64_t signIn = 0;
  double at = 0;
  std::string thread;
  std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);
};

// How long thread `thread` parks at `point`: one of `parks`, chosen by the
// seed, the thread and the point, not by which thread gets there first.
template <size_t N>
double parkFor(uint32_t seed, const std::string& thread, const char* point,
               const double (&parks)[N]) {
  return parks[std::hash<std::string>()(std::to_string(seed) + thread + point) % N];
}
template <size_t N>
void park(uint32_t seed, const char* point, const double (&parks)[N]) {
  if (const double p = parkFor(seed, NSThread::currentName(), point, parks); p > 0)
    NSThread::sleepForTimeInterval(p);
}
// Where a re-login parks between its check that it may call and the call;
// one whose thread is named so never does.
constexpr double kReloginParks[] = {0, 0, 0, 0.5, 1.5, 3.0, 4.5, 40};
constexpr const char* kSteadyRelogin = "steady-relogin-";
double reloginParkFor(uint32_t seed, const std::string& thread, const char* point) {
  if (thread.rfind(kSteadyRelogin, 0) == 0) return 0;
  return parkFor(seed, thread, point, kReloginParks);
}

// Where a thread starting work handed to the keeper parks between the
// work's acceptance and the choice of its session.
constexpr double kStartParks[] = {0, 0.5, 1.5, 2.5};

class KeeperModel {
 public:
  KeeperModel(platform_test::Harness& h, ModelSdk& fake, std::shared_ptr<QVAppDelegate> d,
              uint32_t seed)
      : h_(h),
        fake_(fake),
        d_(std::move(d)),
        seed_(seed),
        rnd_(seed),
        logStart_(h.log().size()),
        start_(SystemClock::now()) {
    // The re-login parks between a check and its call on some schedules.
    d_->sessionKeeper().setReloginCallHook([seed](const char* call) {
      if (const double p = reloginParkFor(seed, NSThread::currentName(), call); p > 0)
        NSThread::sleepForTimeInterval(p);
    });
    // Work handed to the keeper parks between its acceptance and the
    // choice of its session on some schedules, so sign-ins come and go in
    // between. Within the logout deadline, as a thread's turn would be.
    d_->sessionKeeper().setStartHook([seed](const char* point) {
      if (!NSThread::isMainThread()) park(seed, point, kStartParks);  // there it moves the clock
    });
  }

  // One random step, then the rules.
  void step() {
    const int kind = pick(13);
    steps_.push_back(std::to_string(SystemClock::now() - start_) + " step " + std::to_string(kind) +
                     " g" + std::to_string(d_->signInGeneration()));
    switch (kind) {
      case 0:
      case 1:
        signIn();
        break;
      case 2:
        signOut();
        break;
      case 3:
        logOut();
        break;
      case 4:
      case 5:
        relogin();
        break;
      case 6:
      case 7:
        call();
        break;
      case 8:
        registration(pick(2) == 0, pick(2) == 0);
        break;
      case 9:
        ownSignIn();
        break;
      default:
        // Mostly short, so steps meet each other under way; now and then
        // long, past the waits' deadlines.
        h_.advance(pick(3) == 0 ? 20 + pick(30) : 0.5 + pick(8));
        break;
    }
    h_.settle();
    checkNow();
  }

  // The app's end, everything run out, then the rules that hold at the end.
  void finish() {
    // Now and then the end comes shortly after a log-out during a re-login
    // (the one re-login turn free first).
    if (pick(2) == 0) {
      for (int i = 0; i < 100 && !platform_test::liveThreads().empty(); ++i) {
        h_.advance(30);
        checkCalls();
      }
      steps_.push_back(std::to_string(SystemClock::now() - start_) + " log-out, then the end");
      if (!d_->sessionKeeper().signedIn()) signIn();
      relogin(true, true);
      h_.settle();
      registration(true, true);
      signOut();
      if (pick(2) == 0) signIn();
      h_.advance(0.5 * pick(4));
      checkNow();
    }
    // Now and then the end comes during a sign-in of the app's own.
    if (pick(2) == 0) {
      ownSignIn();
      h_.settle();
      h_.advance(0.5 * pick(3));
      checkNow();
    }
    for (const auto& [name, done] : reloginDone_)
      if (!done->load()) underWayAtEnd_.push_back(name);
    endAt_ = SystemClock::now();
    // What the end may wait for (rule 6).
    const bool mayWait =
        (d_->sessionKeeper().signedIn() && busy(d_->signInGeneration(), fake_.starts())) ||
        stopWaitsForRelogin() || otherEndsUnderWay();
    auto d = d_;
    auto returned = std::make_shared<std::atomic<double>>(-1);
    performSelectorInBackground("end", [d, returned] {
      d->endSession();
      returned->store(SystemClock::now());
    });
    // Until every thread has ended: silent answers run out on the clock.
    for (int i = 0; i < 100 && !platform_test::liveThreads().empty(); ++i) {
      h_.advance(30);
      checkCalls();
    }
    h_.settle();
    EXPECT_TRUE(platform_test::liveThreads().empty()) << "a thread never ended";
    ASSERT_GE(returned->load(), endAt_) << "the end never returned";
    EXPECT_LE(returned->load() - endAt_, kLogoutDeadline + kSlack) << "the end outlived its bound";
    if (!mayWait) {
      EXPECT_EQ(returned->load(), endAt_) << "the end waited for nothing";
    }
    checkNow();
    checkLoggedOutByTheEnd(returned->load());
    for (const auto& m : fake_.misuse())
      EXPECT_EQ(m.find("server_logout"), std::string::npos) << "logged out twice: " << m;
    EXPECT_EQ(fake_.openSessions(), 0) << "a session left open";
    checkStops();
  }

  // After a failure: the app's end and every thread run out, unchecked.
  void drain() {
    auto d = d_;
    performSelectorInBackground("end", [d] { d->endSession(); });
    for (int i = 0; i < 100 && !platform_test::liveThreads().empty(); ++i) h_.advance(30);
  }

  // What the schedule did, for a failing seed.
  void trace() {
    for (const auto& s : steps_) std::fprintf(stderr, "%s\n", s.c_str());
    const auto log = h_.log();
    for (size_t i = logStart_; i < log.size(); ++i)
      std::fprintf(stderr, "log: %s\n", log[i].c_str());
    for (const auto& c : fake_.starts())
      std::fprintf(stderr, "%8.1f %-16s %-18s %p g%llu %s %s\n", c.at - start_, c.thread.c_str(),
                   c.function.c_str(), c.server,
                   static_cast<unsigned long long>(signInOf(c.server)), c.sound.c_str(),
                   c.open ? "" : "ENDED");
    for (const auto& c : fake_.sessionCalls())
      std::fprintf(stderr, "done %-16s %-22s %p g%llu\n", c.thread.c_str(), c.function.c_str(),
                   c.server, static_cast<unsigned long long>(signInOf(c.server)));
    for (size_t i = 0; i < calls_.size(); ++i)
      std::fprintf(stderr, "call %zu g%llu start %.1f ran %d at %.1f end %.1f result %d\n", i,
                   static_cast<unsigned long long>(calls_[i]->asked), calls_[i]->start - start_,
                   calls_[i]->ran.load() ? 1 : 0, calls_[i]->ranAt - start_,
                   calls_[i]->end - start_, calls_[i]->result);
  }

 private:
  int pick(int n) { return static_cast<int>(rnd_() % static_cast<uint32_t>(n)); }
  // A platform answer: at once, slow, failing or silent; slow instead of
  // silent when it `comes` within the schedule.
  FakeSdk::Step answer(bool mayFail = true, bool comes = false) {
    switch (pick(mayFail ? 5 : 4)) {
      case 0:
      case 1:
        return {0, 0};
      case 2:
        return {0, 1.0 + pick(6)};
      case 3:  // silent: past every deadline of the app
        return {0, comes ? 2.0 : 200};
      default:
        return {0x700036, 0.5};
    }
  }

  void signIn() {
    // Mostly the page's way, a sign-out first; else a sign-in replacing
    // the current one.
    if (d_->sessionKeeper().signedIn() && pick(2) == 0) signOut();
    const std::string u = kAccounts[pick(2)];
    LoginRequest r;
    r.user = u;
    void* server = nullptr;
    ASSERT_EQ(fake_.server_login(r, &server, nullptr, 0), 0);
    ASSERT_NE(server, nullptr);
    _USER_INFO* info = nullptr;
    fake_.server_get_user_info(server, &info);
    d_->signIn(server, SessionAccount{"10.0.0.5:8080", u, u + "-pw"}, info, nullptr);
    sessionSignIn_[server] = d_->signInGeneration();
    current_ = u;
  }
  void signOut() {
    const uint64_t g = d_->signInGeneration();
    auto ending = d_->endSignIn();
    if (!ending) return;
    SignOut s;
    s.signIn = g;
    s.at = SystemClock::now();
    s.thread = "sign-out-" + std::to_string(++threads_);
    fake_.plan(s.thread, "server_logout", answer(false));
    auto d = d_;
    performSelectorInBackground(s.thread, [d, ending, returned = s.returned] {
      d->finishSignOut(ending);
      returned->store(true);
    });
    signOuts_.push_back(std::move(s));
  }
  // The More tab's log-out: "stop pushing", then the sign-out. Now and
  // then right after a re-login began (a device deleted just before), so
  // the stop waits for the session that re-login brings; now and then the
  // next account signs in at once.
  void logOut() {
    if (!d_->sessionKeeper().signedIn()) return;
    if (pick(2) == 0) {
      relogin(true);
      h_.settle();
    }
    registration(true, true);
    signOut();
    if (pick(2) == 0) signIn();
  }
  // `answersCome`: none silent, so the re-login ends within the schedule.
  // `steady`: it never parks between its checks and its calls, its old
  // session's Logout takes 0.5 to 2 s and its sign-in at most 0.5 s.
  void relogin(bool answersCome = false, bool steady = false) {
    if (!d_->sessionKeeper().signedIn()) return;
    const std::string name =
        std::string(steady ? kSteadyRelogin : "relogin-") + std::to_string(++threads_);
    // The old session's Logout and a voided one's session's.
    int logouts = 0;
    for (const char* f : {"server_logout", "server_logout", "server_login", "server_get_user_info",
                          "server_get_group_list", "server_get_tree"}) {
      const std::string fn = f;
      FakeSdk::Step step = answer(fn != "server_logout", answersCome);
      if (steady && fn == "server_logout" && logouts++ == 0) step = {0, 0.5 + 0.5 * pick(4)};
      if (steady && fn == "server_login") step = {0, 0.5 * pick(2)};
      if (fn == "server_login") reloginLogin_[name] = step;
      fake_.plan(name, f, step);
    }
    const uint64_t g = d_->signInGeneration();
    reloginSerial_[name] = threads_;
    reloginUser_[name] = currentUser();
    reloginSignIn_[name] = g;
    auto done = std::make_shared<std::atomic<bool>>(false);
    reloginDone_[name] = done;
    auto d = d_;
    performSelectorInBackground(name, [d, g, done] {
      d->reconnectToServer(g);
      done->store(true);
    });
  }
  // A sign-in of the app's own, on a thread of its own: its answers at
  // once, slow, failing or silent.
  void ownSignIn() {
    const std::string u = kAccounts[pick(2)];
    const std::string name = "own-sign-in-" + std::to_string(++threads_);
    for (const char* f :
         {"server_login", "server_get_user_info", "server_get_group_list", "server_get_tree"})
      fake_.plan(name, f, answer(std::string(f) != "server_get_user_info"));
    ownSignIns_[name] = u;
    d_->setServerStr("10.0.0.5:8080");
    d_->setLoginUserName(u);
    d_->setLoginPass(u + "-pw");
    auto done = std::make_shared<std::atomic<bool>>(false);
    ownSignInDone_[name] = done;
    auto d = d_;
    auto fake = &fake_;
    auto handed = handedOver_;
    performSelectorInBackground(name, [d, done, fake, handed, name, u] {
      // Handed over even when its lists failed.
      d->signInToServer();
      // The sign-in it became, unless another has replaced it already
      // (no step runs meanwhile: those come from the model's thread).
      const auto now = d->peekSession();
      for (const auto& l : fake->logins())
        if (l.thread == name && l.server && l.server == now.server)
          handed->set(now.server, now.signIn, u);
      done->store(true);
    });
  }
  void call() {
    const std::string name = "call-" + std::to_string(++threads_);
    fake_.plan(name, "server_unbind_device", answer());
    auto rec = std::make_shared<CallRecord>();
    rec->asked = d_->signInGeneration();
    rec->start = SystemClock::now();
    calls_.push_back(rec);
    auto fake = &fake_;
    performSelectorInBackground(name, [rec, fake] {
      rec->result = callOnSession([&](void* on) {
        if (!rec->ran.load()) {
          rec->ranAt = SystemClock::now();
          rec->on = on;
          rec->ran.store(true);
        }
        return fake->server_unbind_device(on, 1);
      });
      rec->end = SystemClock::now();
      rec->done = true;
    });
  }
  // Handed over on the main thread, or on a thread of its own (`onMain`
  // false): then the sign-in may change between its acceptance and its
  // start, as it does in the app when the sign-in page's thread signs in
  // meanwhile.
  void registration(bool stop, bool onMain) {
    if (!d_->sessionKeeper().signedIn()) return;
    Registration r;
    r.sound = "r" + std::to_string(registrations_.size());
    fake_.plan(r.sound + ".mp3", "server_save_token", answer());
    r.asked = d_->signInGeneration();
    r.stop = stop;
    // What the app looks at before handing it to the keeper (every other
    // thread is parked meanwhile).
    r.submitted = d_->peekSession().server || d_->reloginUnderWay();
    if (stop && d_->reloginUnderWay())
      for (const auto& [name, signIn] : reloginSignIn_)
        if (signIn == r.asked && !reloginDone_[name]->load()) r.relogins.push_back(name);
    r.threadsBefore = threads_;
    registrations_.push_back(r);
    handOver(NotificationEntry{currentUser(), "1", r.sound, stop ? "0" : "1"}, onMain);
  }
  // Nothing has changed when the thread of its own gets to it: every other
  // thread is parked until the schedule's next step.
  void handOver(const NotificationEntry& entry, bool onMain) {
    if (onMain) return d_->HandleSaveToken(entry);
    performSelectorInBackground("registration-" + std::to_string(++threads_),
                                [d = d_, entry] { d->HandleSaveToken(entry); });
  }

  // The sign-in each session was obtained for: the model's own sign-ins,
  // and the re-logins' by their threads. 0: none known.
  uint64_t signInOf(void* server) {
    if (!server) return 0;
    for (const auto& c : fake_.sessionCalls()) {
      if (c.function != "server_login" || !c.server) continue;
      if (auto it = reloginSignIn_.find(c.thread); it != reloginSignIn_.end())
        sessionSignIn_.emplace(c.server, it->second);
    }
    if (const auto own = handedOver_->get(server)) sessionSignIn_.emplace(server, own->first);
    auto it = sessionSignIn_.find(server);
    return it == sessionSignIn_.end() ? 0 : it->second;
  }
  // The account of the current sign-in.
  std::string currentUser() {
    const std::string own = handedOver_->userOf(d_->signInGeneration());
    return own.empty() ? current_ : own;
  }

  // Rules 1 and 4 for the calls.
  void checkCalls() {
    const double now = SystemClock::now();
    const double wait = kSessionWaitSeconds;
    for (size_t i = 0; i < calls_.size(); ++i) {
      const auto& c = calls_[i];
      if (c->ran) {
        EXPECT_EQ(signInOf(c->on), c->asked) << "call " << i << " of sign-in " << c->asked
                                             << " ran on a session of sign-in " << signInOf(c->on);
        EXPECT_LE(c->ranAt - c->start, wait + kSlack)
            << "call " << i << " ran after waiting past the session wait";
      } else if (c->done) {
        EXPECT_LE(c->end - c->start, wait + kSlack)
            << "call " << i << " failed only after waiting past the session wait";
        EXPECT_EQ(c->result, kNoSessionResult) << "call " << i;
      } else {
        EXPECT_LE(now - c->start, wait + kSlack)
            << "call " << i << " still waits for a session past the session wait";
      }
      if (::testing::Test::HasFailure()) return;
    }
  }

  // Whether re-login `name` brought a session within the end's bound (its
  // sign-in and, if it asked for it, the user record, are done, early
  // enough for its stop to start on it by then), or would
  // have had it been let sign in: from the end of its old session's Logout
  // (its check whether it may sign in), its park before the sign-in and the
  // sign-in's planned answer.
  bool sessionWithinTheEndsBound(const std::string& name,
                                 const std::vector<ModelSdk::Start>& starts) {
    // The stop's start on the session: the re-login's thread parks before
    // it, and at the bound the app's end takes the session to log it out.
    const double bound =
        endAt_ + kLogoutDeadline - kSlack - parkFor(seed_, name, "kept stop", kStartParks);
    for (const auto& l : fake_.logins()) {
      if (l.thread != name || !l.server) continue;
      double brought = l.at;
      for (const auto& s : starts)
        if (s.thread == name && s.function == "server_get_user_info" && s.server == l.server)
          brought = s.ended ? std::max(brought, s.endedAt) : bound;
      return brought < bound;
    }
    const FakeSdk::Step login = reloginLogin_[name];
    if (login.result != 0) return false;
    for (const auto& s : starts) {
      if (s.thread != name || s.function != "server_logout") continue;
      // Its first Logout is the old session's.
      return s.ended &&
             s.endedAt + reloginParkFor(seed_, name, "server_login") + login.delay < bound;
    }
    return false;
  }

  // Whether a "stop pushing" handed over, not sent yet, waits for a
  // re-login still under way.
  bool stopWaitsForRelogin() {
    const auto starts = fake_.starts();
    for (const auto& r : registrations_) {
      if (!r.stop || !r.submitted) continue;
      bool sent = false;
      for (const auto& s : starts)
        sent = sent || (s.function == "server_save_token" && s.sound == r.sound + ".mp3");
      if (sent) continue;
      for (const auto& name : r.relogins)
        if (!reloginDone_[name]->load()) return true;
    }
    return false;
  }

  // Whether anything of sign-in g is under way: a call, a re-login, a
  // registration's call.
  bool busy(uint64_t g, const std::vector<ModelSdk::Start>& starts) {
    for (const auto& c : calls_)
      if (c->asked == g && !c->done) return true;
    for (const auto& [name, signIn] : reloginSignIn_)
      if (signIn == g && !reloginDone_[name]->load()) return true;
    for (const auto& s : starts) {
      if (s.function != "server_save_token" || s.ended) continue;
      for (const auto& r : registrations_)
        if (r.sound + ".mp3" == s.sound && r.asked == g) return true;
    }
    return false;
  }

  void checkNow() {
    checkCalls();
    const auto starts = fake_.starts();
    // Rule 1: a re-login acts only with its own sign-in's account and
    // sessions.
    for (const auto& c : fake_.sessionCalls()) {
      auto it = reloginUser_.find(c.thread);
      if (it == reloginUser_.end()) continue;
      if (c.function == "server_login") {
        EXPECT_EQ(c.user, it->second) << c.thread << " signed in as another account";
      } else if (c.server) {
        EXPECT_EQ(signInOf(c.server), reloginSignIn_[c.thread]) << c.thread << " " << c.function;
      }
    }
    // Rule 1: registrations go out on a session of their own sign-in.
    for (const auto& s : starts) {
      if (s.function != "server_save_token") continue;
      for (const auto& r : registrations_) {
        if (r.sound + ".mp3" != s.sound) continue;
        EXPECT_EQ(signInOf(s.server), r.asked)
            << "registration " << r.sound << " of sign-in " << r.asked
            << " went out on a session of sign-in " << signInOf(s.server);
      }
    }
    // Rule 2: the current session is open, and what is stored is its own.
    const auto now = d_->peekSession();
    if (now.server) {
      EXPECT_FALSE(fake_.loggedOut(now.server)) << "the current session was logged out";
      EXPECT_EQ(signInOf(now.server), d_->signInGeneration())
          << "the current sign-in holds a session of sign-in " << signInOf(now.server);
      if (_USER_INFO* info = d_->GetUserInfo()) {
        EXPECT_EQ(info, fake_.userInfoOf(now.server)) << "another session's user record";
      }
    }
    if (!d_->sessionKeeper().signedIn()) {
      EXPECT_EQ(d_->Getmyserverid(), nullptr);
      EXPECT_EQ(d_->GetTreeHandle(), nullptr);
    }
    // Rule 5: everything has run as far as it can, so a sign-out still
    // waiting has something of its own sign-in under way, and its logout
    // deadline has not passed.
    for (const auto& s : signOuts_) {
      bool over = s.returned->load();
      for (const auto& c : starts)
        over = over || (c.function == "server_logout" && c.thread == s.thread);
      if (over) continue;
      EXPECT_LE(SystemClock::now() - s.at, kLogoutDeadline + kSlack)
          << s.thread << " of sign-in " << s.signIn << " waits past the logout deadline";
      EXPECT_TRUE(busy(s.signIn, starts)) << s.thread << " of sign-in " << s.signIn
                                          << " waits though nothing of its sign-in is under way";
    }
  }

  // Whether a sign-out, a re-login or a sign-in of the app's own is under
  // way, or a replaced sign-in's session still to be logged out.
  bool otherEndsUnderWay() {
    for (const auto& s : signOuts_)
      if (!s.returned->load()) return true;
    for (const auto& [name, done] : reloginDone_)
      if (!done->load()) return true;
    for (const auto& [name, done] : ownSignInDone_)
      if (!done->load()) return true;
    for (const auto& t : platform_test::liveThreads())
      if (t.name == "replaced sign-in logout") return true;
    return false;
  }

  // Rule 7, once everything has ended.
  void checkLoggedOutByTheEnd(double returned) {
    const auto starts = fake_.starts();
    size_t notOut = 0;
    for (const auto& l : fake_.logins()) {
      if (!l.server) continue;
      bool out = false;
      double outAt = 0;
      for (const auto& s : starts)
        if (s.function == "server_logout" && s.server == l.server && !out) {
          out = s.at <= returned + kSlack;
          outAt = s.at;
        }
      notOut += out ? 0 : 1;
      if (!ownSignIns_.count(l.thread)) continue;
      // Nothing of the sign-in's own goes out on its session after its
      // Logout began.
      for (const auto& s : starts)
        if (s.thread == l.thread && s.server == l.server && s.function != "server_logout") {
          EXPECT_TRUE(s.open) << l.thread << ": " << s.function << " after the session's Logout";
          if (out) {
            EXPECT_LE(s.at, outAt) << l.thread << ": " << s.function << " after its Logout began";
          }
        }
    }
    size_t logged = 0;
    const auto log = h_.log();
    for (size_t i = logStart_; i < log.size(); ++i)
      logged += log[i].find("not logged out: ") != std::string::npos;
    EXPECT_LE(notOut, logged) << "a session neither logged out by the end nor logged as not";
  }

  // Rule 3, once everything has ended: each "stop pushing" handed to the
  // keeper went out on a session of its sign-in while that was open, or
  // was logged as not sent.
  void checkStops() {
    const auto starts = fake_.starts();
    int unsent = 0;
    for (const auto& r : registrations_) {
      if (!r.stop || !r.submitted) continue;
      bool sent = false;
      for (const auto& s : starts) {
        if (s.function != "server_save_token" || s.sound != r.sound + ".mp3") continue;
        sent = true;
        EXPECT_TRUE(s.open) << "stop " << r.sound << " went out after its session's Logout";
      }
      unsent += sent ? 0 : 1;
      if (sent || r.relogins.empty()) continue;
      // Waiting for a re-login: only its failed sign-in, or the app's end
      // with no session of it by the end's bound, leaves it without one.
      bool excused = false;
      for (const auto& name : r.relogins) {
        const bool inTime = sessionWithinTheEndsBound(name, starts);
        excused = excused || (!inTime && std::find(underWayAtEnd_.begin(), underWayAtEnd_.end(),
                                                   name) != underWayAtEnd_.end());
        for (const auto& c : fake_.sessionCalls())
          excused = excused || (c.thread == name && c.function == "server_login" && !c.server);
      }
      // Started once those re-logins were over, it met a later re-login of
      // its sign-in that had taken the turn meanwhile (rule 1 holds there).
      for (const auto& [name, serial] : reloginSerial_)
        excused = excused || (reloginSignIn_[name] == r.asked && serial > r.threadsBefore);
      EXPECT_TRUE(excused) << "stop " << r.sound
                           << " was not sent though its re-login neither failed to sign in nor "
                              "was still without a session at the end's bound";
    }
    int logged = 0;
    const auto log = h_.log();
    for (size_t i = logStart_; i < log.size(); ++i)
      if (const auto& line = log[i]; line.find("not sent") != std::string::npos &&
                                     line.find("(stop pushing)") != std::string::npos)
        ++logged;
    EXPECT_EQ(logged, unsent) << "a \"stop pushing\" neither sent nor logged as not sent";
  }

  platform_test::Harness& h_;
  ModelSdk& fake_;
  std::shared_ptr<QVAppDelegate> d_;
  uint32_t seed_;
  std::mt19937 rnd_;
  size_t logStart_;  // the harness's log lines before this schedule
  double start_;
  std::vector<std::string> steps_;
  std::string current_;
  std::map<std::string, std::string> reloginUser_;
  std::map<std::string, uint64_t> reloginSignIn_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> reloginDone_;
  std::map<std::string, FakeSdk::Step> reloginLogin_;  // each re-login's planned sign-in
  std::map<std::string, int> reloginSerial_;           // the thread count at its start
  std::map<void*, uint64_t> sessionSignIn_;
  std::vector<std::shared_ptr<CallRecord>> calls_;
  std::vector<Registration> registrations_;
  std::vector<SignOut> signOuts_;
  std::vector<std::string> underWayAtEnd_;  // re-logins not done when the end began
  std::map<std::string, std::string> ownSignIns_;  // the app's own sign-ins' accounts
  // The sessions the app's own sign-ins handed over: their sign-in and
  // account (set on the sign-ins' threads).
  struct HandedOver {
    void set(void* server, uint64_t signIn, const std::string& user) {
      std::lock_guard<std::mutex> l(m);
      map[server] = {signIn, user};
    }
    std::optional<std::pair<uint64_t, std::string>> get(void* server) {
      std::lock_guard<std::mutex> l(m);
      auto it = map.find(server);
      if (!server || it == map.end()) return std::nullopt;
      return it->second;
    }
    std::string userOf(uint64_t signIn) {
      std::lock_guard<std::mutex> l(m);
      for (const auto& [server, own] : map)
        if (own.first == signIn) return own.second;
      return {};
    }
    std::mutex m;
    std::map<void*, std::pair<uint64_t, std::string>> map;
  };
  std::shared_ptr<HandedOver> handedOver_ = std::make_shared<HandedOver>();
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> ownSignInDone_;
  double endAt_ = 0;
  int threads_ = 0;
};

class KeeperModelTest : public ShellTest {};

TEST_F(KeeperModelTest, RandomSchedulesKeepTheRules) {
  const int seeds = seedCount();
  const char* only = std::getenv("QV_KEEPER_SEED");
  for (int seed = only ? std::atoi(only) : 1; seed <= (only ? std::atoi(only) : seeds); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto model = std::make_shared<ModelSdk>();
    fake = model;
    fake->setLogoutTimeoutMs(static_cast<int>(kLogoutDeadline * 1000));
    fake->setTree(group(0, "", {device(1, "cam", "SN1")}));
    setSdkPort(fake);
    h.setInfo("PushGatewayServiceUrl", PlistValue::string("127.0.0.1"));
    auto d = launch();
    d->setServerStr("10.0.0.5:8080");
    KeeperModel m(h, *model, d, static_cast<uint32_t>(seed));
    for (int i = 0; i < kStepsPerSchedule && !HasFailure(); ++i) m.step();
    if (!HasFailure()) m.finish();
    if (HasFailure()) {
      m.drain();
      if (std::getenv("QV_KEEPER_TRACE")) m.trace();
      ADD_FAILURE() << "failing schedule: seed " << seed << " (QV_KEEPER_SEED=" << seed << ")";
      return;
    }
  }
}

}  // namespace
}  // namespace app_test
