#include "app/shell/session_keeper.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/shell/session_call.h"
#include "app/shell/session_use.h"
#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"

struct SessionKeeper::Ending {
  uint64_t signIn = 0;
  void* server = nullptr;         // logged out when the ending is finished
  double deadline = kNoDeadline;  // the logout deadline from the end
  // Past it, its session's last call waiting no longer waits for one
  // before it that has not answered.
  double turn = kNoDeadline;
  // "Stop pushing" registrations still waiting for a session of the sign-in.
  std::vector<Waiting> stops;
  bool closed = false;  // finished: nothing more runs for it
};

namespace {
// The share of a sign-out's logout deadline that its last registration
// waits for one before it: the rest is left for its own answer before the
// Logout.
constexpr double kOrderShare = 0.5;

void setBounds(SessionKeeper::Ending& e, double deadline, double seconds) {
  e.deadline = deadline;
  e.turn = deadline - seconds * (1 - kOrderShare);
}
}  // namespace

SessionKeeper::SessionKeeper(Deadlines deadlines) : deadlines_(std::move(deadlines)) {}

void SessionKeeper::notSent(const Waiting& w, const char* why) {
  notSent(w.what, w.stopPushing, why);
}

void SessionKeeper::notSent(const std::string& what, bool stopPushing, const char* why) {
  NSLog("not sent, %s: %s%s", why, what.c_str(), stopPushing ? " (stop pushing)" : "");
}

void SessionKeeper::changed() { changes_.fetch_add(1); }

bool SessionKeeper::waitLocked(std::unique_lock<std::mutex>& l, const std::function<bool()>& done,
                               double deadline) {
  // Parked on a change count: the platform's wait may only read atomics.
  while (!done()) {
    if (deadline < kNoDeadline && SystemClock::now() >= deadline) return false;
    const uint64_t seen = changes_.load();
    l.unlock();
    const bool changed =
        parkThreadUntil([this, seen] { return changes_.load() != seen; }, deadline);
    l.lock();
    if (!changed) return done();
  }
  return true;
}

// ---- the stored account

std::string SessionKeeper::serverStr() const {
  std::lock_guard<std::mutex> l(m_);
  return stored_.server;
}
void SessionKeeper::setServerStr(const std::string& s) {
  std::lock_guard<std::mutex> l(m_);
  stored_.server = s;
}
std::string SessionKeeper::loginUserName() const {
  std::lock_guard<std::mutex> l(m_);
  return stored_.user;
}
void SessionKeeper::setLoginUserName(const std::string& s) {
  std::lock_guard<std::mutex> l(m_);
  stored_.user = s;
}
std::string SessionKeeper::loginPass() const {
  std::lock_guard<std::mutex> l(m_);
  return stored_.password;
}
void SessionKeeper::setLoginPass(const std::string& s) {
  std::lock_guard<std::mutex> l(m_);
  stored_.password = s;
}
SessionAccount SessionKeeper::storedAccount() const {
  std::lock_guard<std::mutex> l(m_);
  return stored_;
}

// ---- state

bool SessionKeeper::reloginCurrent_locked() const {
  return signedIn_ && relogin_.busy && relogin_.signIn == generation_;
}

bool SessionKeeper::signedIn() const {
  std::lock_guard<std::mutex> l(m_);
  return signedIn_;
}

uint64_t SessionKeeper::generation() const {
  std::lock_guard<std::mutex> l(m_);
  return generation_;
}

bool SessionKeeper::reloginUnderWay() const {
  std::lock_guard<std::mutex> l(m_);
  return reloginCurrent_locked();
}

_USER_INFO* SessionKeeper::userInfo() const {
  std::lock_guard<std::mutex> l(m_);
  return userInfo_;
}

void SessionKeeper::setUserInfo(_USER_INFO* info) {
  std::lock_guard<std::mutex> l(m_);
  userInfo_ = info;
}

TreeRef SessionKeeper::tree() const {
  std::lock_guard<std::mutex> l(m_);
  return tree_;
}

bool SessionKeeper::setTree(TreeRef tree, uint64_t signIn) {
  TreeRef old;  // released outside the lock: the release is an SDK call
  std::lock_guard<std::mutex> l(m_);
  if (signIn != 0 && (!signedIn_ || signIn != generation_)) {
    old = std::move(tree);
    return false;
  }
  old = std::move(tree_);
  tree_ = std::move(tree);
  return true;
}

// ---- sign-in and its end

std::shared_ptr<SessionKeeper::Ending> SessionKeeper::endCurrent_locked(std::vector<Waiting>& run) {
  if (!signedIn_) return nullptr;
  auto e = std::make_shared<Ending>();
  e->signIn = generation_;
  e->server = server_;
  // A re-login of this sign-in is voided: the work waiting for it is
  // dropped, all but the sign-out's "stop pushing".
  std::vector<Waiting> kept;
  for (auto& w : waiting_) {
    if (w.signIn == generation_ && w.stopPushing)
      e->stops.push_back(std::move(w));
    else if (w.signIn != generation_)
      kept.push_back(std::move(w));
    else
      NSLog("dropped with its sign-in: %s", w.what.empty() ? "main-thread work" : w.what.c_str());
  }
  waiting_ = std::move(kept);
  started_.erase(generation_);
  ++generation_;
  signedIn_ = false;
  server_ = nullptr;
  userInfo_ = nullptr;
  account_ = {};
  endings_[e->signIn] = e;
  if (e->server) startStops_locked(e, run);
  changed();
  return e;
}

uint64_t SessionKeeper::signIn(void* server, const SessionAccount& account, _USER_INFO* info,
                               TreeRef tree, uint64_t underWay) {
  std::shared_ptr<Ending> e;
  std::vector<Waiting> run;
  TreeRef old;
  uint64_t g = 0;
  {
    std::lock_guard<std::mutex> l(m_);
    // The app's end logs the session out.
    if (ended_) return 0;
    underWay_.erase(underWay);
    if (signedIn_ && server == server_) {
      if (info) userInfo_ = info;
      if (tree) old = std::exchange(tree_, std::move(tree));
      return generation_;
    }
    e = endCurrent_locked(run);
    old = std::move(tree_);
    ++generation_;
    signedIn_ = true;
    server_ = server;
    account_ = account;
    stored_ = account;
    userInfo_ = info;
    tree_ = std::move(tree);
    g = generation_;
    changed();
  }
  startDeadline(e);
  wakeParkedThreads();
  runOffMain(std::move(run));
  // The replaced sign-in's session is logged out off the calling thread.
  if (e) {
    auto self = shared_from_this();
    performSelectorInBackground("replaced sign-in logout", [self, e] { self->finishEnding(e); });
  }
  return g;
}

std::shared_ptr<SessionKeeper::Ending> SessionKeeper::signOut() {
  std::shared_ptr<Ending> e;
  std::vector<Waiting> run;
  TreeRef old;
  {
    std::lock_guard<std::mutex> l(m_);
    e = endCurrent_locked(run);
    // Its tree goes with it, in the same step: a re-login cannot store one
    // in between.
    old = std::move(tree_);
  }
  startDeadline(e);
  wakeParkedThreads();
  runOffMain(std::move(run));
  return e;
}

void SessionKeeper::startDeadline(const std::shared_ptr<Ending>& e) {
  if (!e) return;
  const double seconds = deadlines_.logoutSeconds();
  const double deadline = expireAfter(seconds);
  std::lock_guard<std::mutex> l(m_);
  setBounds(*e, deadline, seconds);
}

void SessionKeeper::finishEnding(const std::shared_ptr<Ending>& e, bool logOut) {
  if (!e) return;
  void* server = nullptr;
  // Calls that will not go out: their holds are let go outside the lock.
  std::vector<Queued> dropped;
  {
    std::unique_lock<std::mutex> l(m_);
    const uint64_t g = e->signIn;
    const LaneKey lane{g, e->server};
    const auto done = [&] {
      return uses_.count(g) == 0 && !(relogin_.busy && relogin_.signIn == g) && e->stops.empty();
    };
    bool settled = waitLocked(l, done, e->turn);
    if (!settled && lane.second) {
      std::vector<Queued> start;
      overtake_locked(lane, dropped, start);
      if (!start.empty()) {
        l.unlock();
        dropped.clear();
        startLanes(std::move(start));
        l.lock();
      }
    }
    if (!settled) settled = waitLocked(l, done, e->deadline);
    if (!settled) NSLog("signing out with the session still in use");
    // What still waits for its turn would find the session logged out.
    dropLane_locked(lane, dropped, "its sign-out's deadline came first");
    // A re-login of the sign-in still under way may yet bring a session for
    // its "stop pushing": only that outlives the sign-out (at the app's end,
    // until the end's bound).
    const bool reloginLeft = (!ended_ || endWaits_) && relogin_.busy && relogin_.signIn == g;
    for (auto& w : e->stops) {
      if (reloginLeft)
        kept_[g].push_back(std::move(w));
      else
        notSent(w, "no session of its sign-in");
    }
    e->stops.clear();
    e->closed = true;
    server = std::exchange(e->server, nullptr);
    if (!logOut) server = nullptr;
    if (server) ++loggingOut_;
    endings_.erase(g);
    changed();
  }
  dropped.clear();
  wakeParkedThreads();
  if (server) logOutCounted(server);
}

void SessionKeeper::logOut(void* server) {
  if (auto port = sdkPort()) port->server_logout(server);
}

void SessionKeeper::logOutCounted(void* server) {
  logOut(server);
  {
    std::lock_guard<std::mutex> l(m_);
    --loggingOut_;
    changed();
  }
  wakeParkedThreads();
}

bool SessionKeeper::othersSettled_locked() const {
  if (loggingOut_ != 0) return false;
  for (const auto& [g, en] : endings_)
    if (!en->closed && en->server) return false;
  for (const auto& [id, u] : underWay_)
    if (!u.server || u.uses != 0) return false;
  return !(relogin_.busy && (relogin_.signingIn || relogin_.session));
}

std::vector<void*> SessionKeeper::takeLeftAtTheEnd_locked(std::vector<Queued>& dropped) {
  std::vector<void*> out;
  for (auto& [g, en] : endings_) {
    if (en->closed || !en->server) continue;
    // Its sign-out's own finishing finds nothing left to log out.
    if (uses_.count(g) != 0) NSLog("signing out with the session still in use");
    dropLane_locked({g, en->server}, dropped, "the app ended first");
    out.push_back(std::exchange(en->server, nullptr));
  }
  for (auto it = underWay_.begin(); it != underWay_.end();) {
    if (!it->second.server) {
      // Its answer, if it brings a session, is logged out by its thread.
      NSLog("not logged out: a sign-in still awaiting the platform's answer");
      ++it;
      continue;
    }
    if (it->second.uses != 0) NSLog("signing out with the session still in use");
    out.push_back(it->second.server);
    it = underWay_.erase(it);
  }
  if (relogin_.busy && relogin_.signingIn)
    NSLog("not logged out: the re-login of sign-in %llu still awaiting the platform's answer",
          static_cast<unsigned long long>(relogin_.signIn));
  if (relogin_.busy && relogin_.session) {
    // A stop still going out on it keeps it: a Logout now could come
    // before the stop's request.
    if (uses_.count(relogin_.signIn) != 0)
      NSLog("not logged out: the session of the re-login of sign-in %llu, its stop still going out",
            static_cast<unsigned long long>(relogin_.signIn));
    else
      out.push_back(std::exchange(relogin_.session, nullptr));
  }
  return out;
}

void SessionKeeper::end() {
  std::shared_ptr<Ending> e;
  std::vector<Waiting> run;
  TreeRef old;
  // The sign-ins whose "stop pushing" waits for the session their re-login
  // under way is to bring: it may still come within the end's bound.
  std::set<uint64_t> stopsWait;
  // Sessions to log out besides the current one, or still awaited.
  bool others = false;
  std::vector<void*> left;
  std::vector<Queued> dropped;
  {
    std::lock_guard<std::mutex> l(m_);
    ended_ = true;
    endWaits_ = true;
    // Stops no re-login is to bring a session for go nowhere.
    for (auto& [g, en] : endings_) {
      if (en->closed || en->server || en->stops.empty()) continue;
      if (relogin_.busy && relogin_.signIn == g) continue;
      for (const auto& w : en->stops) notSent(w, "the app ended first");
      en->stops.clear();
    }
    e = endCurrent_locked(run);
    old = std::move(tree_);
    if (relogin_.busy && stopWaitsForRelogin_locked(relogin_.signIn))
      stopsWait.insert(relogin_.signIn);
    others = !othersSettled_locked();
    changed();
  }
  // One bound for the whole end, and none when nothing is waited for.
  const double seconds = deadlines_.logoutSeconds();
  const double deadline = e || !stopsWait.empty() || others ? expireAfter(seconds) : kNoDeadline;
  if (e) {
    std::lock_guard<std::mutex> l(m_);
    setBounds(*e, deadline, seconds);
  }
  wakeParkedThreads();
  runOffMain(std::move(run));
  finishEnding(e);
  {
    std::unique_lock<std::mutex> l(m_);
    // Until that re-login has ended: its stop sent and its session logged
    // out, or no session brought.
    if (!stopsWait.empty())
      waitLocked(
          l, [&] { return !(relogin_.busy && stopsWait.count(relogin_.signIn) != 0); }, deadline);
    // The sessions of ended sign-ins, of the app's own sign-ins not handed
    // over (after their call under way) and of a re-login, once their
    // Logouts have gone out or at the bound.
    if (deadline < kNoDeadline)
      waitLocked(
          l, [&] { return othersSettled_locked(); }, deadline);
    left = takeLeftAtTheEnd_locked(dropped);
    // Past the bound no session of theirs is obtained any more for the
    // stops still waiting.
    endWaits_ = false;
    for (auto& [g, en] : endings_) {
      if (en->closed || en->server) continue;
      for (const auto& w : en->stops) notSent(w, "the app ended first");
      en->stops.clear();
    }
    for (const auto& [g, stops] : kept_)
      for (const auto& w : stops) notSent(w, "the app ended first");
    kept_.clear();
    changed();
  }
  dropped.clear();
  wakeParkedThreads();
  for (void* server : left) logOut(server);
}

// ---- a sign-in of the app's own

uint64_t SessionKeeper::beginSignIn() {
  std::lock_guard<std::mutex> l(m_);
  if (ended_) return 0;
  underWay_[++underWayIds_] = {};
  return underWayIds_;
}

bool SessionKeeper::signInAnswered(uint64_t underWay, void* server) {
  bool mine = false;
  void* out = nullptr;
  {
    std::lock_guard<std::mutex> l(m_);
    auto it = underWay_.find(underWay);
    if (it == underWay_.end() || !server) {
      // None of its own, or no session.
      if (it != underWay_.end()) underWay_.erase(it);
      out = server;
    } else if (!ended_ || endWaits_) {
      it->second.server = server;
      mine = !ended_;
    } else {
      // Past the end's bound: logged out here.
      underWay_.erase(it);
      out = server;
    }
    if (out) ++loggingOut_;
    changed();
  }
  wakeParkedThreads();
  if (out) logOutCounted(out);
  return mine;
}

SessionKeeper::Hold SessionKeeper::holdSignIn(uint64_t underWay) {
  std::lock_guard<std::mutex> l(m_);
  auto it = underWay_.find(underWay);
  if (ended_ || it == underWay_.end() || !it->second.server) return {};
  ++it->second.uses;
  auto self = shared_from_this();
  return {
      it->second.server,
      std::shared_ptr<void>(nullptr, [self, underWay](void*) { self->releaseSignIn(underWay); }),
      0};
}

int SessionKeeper::callOnSignIn(uint64_t underWay, const std::function<int(void*)>& call) {
  const Hold h = holdSignIn(underWay);
  return h.server ? call(h.server) : kNoSessionResult;
}

void SessionKeeper::releaseSignIn(uint64_t underWay) {
  {
    std::lock_guard<std::mutex> l(m_);
    if (auto it = underWay_.find(underWay); it != underWay_.end()) --it->second.uses;
    changed();
  }
  wakeParkedThreads();
}

void SessionKeeper::dropSignIn(uint64_t underWay) {
  void* out = nullptr;
  {
    std::lock_guard<std::mutex> l(m_);
    auto it = underWay_.find(underWay);
    // During the app's end the end logs it out.
    if (it == underWay_.end() || (ended_ && endWaits_)) return;
    out = it->second.server;
    underWay_.erase(it);
    if (out) ++loggingOut_;
    changed();
  }
  wakeParkedThreads();
  if (out) logOutCounted(out);
}

// ---- calls

SessionKeeper::Hold SessionKeeper::hold_locked(uint64_t signIn, void* server) {
  ++uses_[signIn];
  auto self = shared_from_this();
  return {server, std::shared_ptr<void>(nullptr, [self, signIn](void*) { self->release(signIn); }),
          signIn};
}

void SessionKeeper::release(uint64_t signIn) {
  {
    std::lock_guard<std::mutex> l(m_);
    auto it = uses_.find(signIn);
    if (it != uses_.end() && --it->second == 0) uses_.erase(it);
    changed();
  }
  wakeParkedThreads();
}

SessionKeeper::Hold SessionKeeper::hold() {
  std::unique_lock<std::mutex> l(m_);
  const uint64_t g = generation_;
  if (reloginCurrent_locked() && !NSThread::isMainThread()) {
    // On the platform's clock: the main loop may be held meanwhile. In all,
    // also across a second re-login right after the first (a pull).
    l.unlock();
    const double deadline = expireAfter(deadlines_.sessionWaitSeconds);
    l.lock();
    waitLocked(
        l, [&] { return generation_ != g || !reloginCurrent_locked(); }, deadline);
  }
  if (generation_ != g || reloginCurrent_locked() || !server_) return {nullptr, nullptr, g};
  return hold_locked(g, server_);
}

SessionKeeper::Hold SessionKeeper::peek() const {
  std::lock_guard<std::mutex> l(m_);
  return {reloginCurrent_locked() ? nullptr : server_, nullptr, generation_};
}

// ---- work waiting for a re-login

void SessionKeeper::whenSettled(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(m_);
    if (reloginCurrent_locked()) {
      addWaiting_locked({generation_, std::move(fn), {}, false, {}, ++seqs_});
      return;
    }
  }
  if (NSThread::isMainThread())
    fn();
  else
    performSelectorOnMainThread(std::move(fn), false);
}

void SessionKeeper::submit(Call call, bool stopPushing, const std::string& what) {
  std::vector<Waiting> run;
  {
    std::lock_guard<std::mutex> l(m_);
    if (!signedIn_) return;
    Waiting w{generation_, {}, std::move(call), stopPushing, what, ++seqs_};
    // Behind the work a re-login left, until that is queued: in the order
    // accepted.
    if (reloginCurrent_locked() || flushing_.count(generation_) != 0) {
      addWaiting_locked(std::move(w));
      return;
    }
    if (!server_) {
      notSent(w, "no session");
      return;
    }
    run.push_back(std::move(w));
  }
  runOffMain(std::move(run));
}

void SessionKeeper::startStops_locked(const std::shared_ptr<Ending>& e, std::vector<Waiting>& run) {
  for (auto& w : e->stops) run.push_back(std::move(w));
  e->stops.clear();
}

void SessionKeeper::addWaiting_locked(Waiting w) {
  const auto at = std::upper_bound(waiting_.begin(), waiting_.end(), w.seq,
                                   [](uint64_t seq, const Waiting& o) { return seq < o.seq; });
  waiting_.insert(at, std::move(w));
}

void SessionKeeper::runOffMain(std::vector<Waiting> run, void* on, bool flushed) {
  for (auto& w : run) {
    if (w.onMain) {
      performSelectorOnMainThread(std::move(w.onMain), false);
      continue;
    }
    std::shared_ptr<const std::function<void(const char*)>> hook;
    {
      std::lock_guard<std::mutex> l(m_);
      hook = startHook_;
    }
    if (hook) (*hook)(on ? "kept stop" : "call");
    // Held from its queueing on: the end waits for it from now on.
    std::vector<Queued> start, dropped;
    bool placed = false;
    {
      std::lock_guard<std::mutex> l(m_);
      void* server = on;
      // A re-login of its sign-in begun since it was accepted (or a
      // hand-on of what one left, which takes it in its order): it waits,
      // as it would had it come a moment later.
      if (!on && signedIn_ && generation_ == w.signIn &&
          (reloginCurrent_locked() || (!flushed && flushing_.count(w.signIn) != 0))) {
        addWaiting_locked(std::move(w));
        continue;
      }
      if (server) {
        // The session a re-login of the ended sign-in brought, unless the
        // app's end has taken it to log out.
        if (relogin_.session != on) server = nullptr;
      } else if (signedIn_ && generation_ == w.signIn && !reloginCurrent_locked()) {
        server = server_;
      } else if (auto it = endings_.find(w.signIn); it != endings_.end() && !it->second->closed) {
        server = it->second->server;
      }
      if (server) {
        enqueue_locked({std::move(w.call), hold_locked(w.signIn, server), w.what, w.stopPushing,
                        w.seq, w.retried},
                       start, dropped);
        placed = true;
      }
    }
    dropped.clear();
    if (!placed) {
      notSent(w, "no session of its sign-in");
      continue;
    }
    startLanes(std::move(start));
  }
}

bool SessionKeeper::startable_locked(Queued& q, std::vector<Queued>& dropped) {
  // An ended sign-in's calls are no longer tried again: the ones still
  // going out keep the order they were queued in.
  if (!signedIn_ || generation_ != q.hold.signIn) return true;
  uint64_t& latest = started_[q.hold.signIn];
  if (q.seq < latest) {
    // Going out now would undo the later one.
    notSent(q.what, q.stopPushing, "a later one went out before it");
    dropped.push_back(std::move(q));
    return false;
  }
  latest = q.seq;
  return true;
}

void SessionKeeper::enqueue_locked(Queued q, std::vector<Queued>& start,
                                   std::vector<Queued>& dropped) {
  const LaneKey key{q.hold.signIn, q.hold.server};
  Lane& lane = lanes_[key];
  if (lane.running == 0) {
    if (startable_locked(q, dropped)) {
      ++lane.running;
      start.push_back(std::move(q));
    } else if (lane.waiting.empty()) {
      lanes_.erase(key);
    }
    return;
  }
  const auto at = std::upper_bound(lane.waiting.begin(), lane.waiting.end(), q.seq,
                                   [](uint64_t seq, const Queued& o) { return seq < o.seq; });
  lane.waiting.insert(at, std::move(q));
}

void SessionKeeper::startLanes(std::vector<Queued> start) {
  auto self = shared_from_this();
  for (auto& q : start) {
    const std::string what = q.what;
    performSelectorInBackground(
        what, [self, q = std::move(q)]() mutable { self->runLane(std::move(q)); });
  }
}

bool SessionKeeper::retry_locked(Waiting&& w, void* cut, std::vector<Queued>& start,
                                 std::vector<Queued>& dropped) {
  // Only a session a re-login of the same sign-in replaced: a sign-out's
  // Logout has no successor, and the next account's session is not one.
  if (!signedIn_ || generation_ != w.signIn) return false;
  if (reloginCurrent_locked()) {
    addWaiting_locked(std::move(w));
    return true;
  }
  if (!server_ || server_ == cut) return false;
  enqueue_locked(
      {std::move(w.call), hold_locked(w.signIn, server_), w.what, w.stopPushing, w.seq, true},
      start, dropped);
  return true;
}

void SessionKeeper::runLane(Queued q) {
  while (q.call) {
    const LaneKey key{q.hold.signIn, q.hold.server};
    const int result = q.call(q.hold.server, q.hold.signIn);
    // Cut by a re-login's Logout: once more, in its place.
    const bool endedUnder = sessionEndedUnder(result);
    const bool again = endedUnder && !q.retried;
    Waiting w{q.hold.signIn, {},  again ? std::move(q.call) : nullptr, q.stopPushing, q.what,
              q.seq,         true};
    q = {};  // its hold goes outside the lock
    std::vector<Queued> start, dropped;
    {
      std::lock_guard<std::mutex> l(m_);
      if (endedUnder && !(again && retry_locked(std::move(w), key.second, start, dropped)))
        NSLog("cut with its session: %s%s", w.what.c_str(), w.stopPushing ? " (stop pushing)" : "");
      // Only this loop erases a lane, and not while a call of it runs.
      auto it = lanes_.find(key);
      Lane& lane = it->second;
      --lane.running;
      while (lane.running == 0 && !lane.waiting.empty()) {
        Queued next = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        if (!startable_locked(next, dropped)) continue;
        ++lane.running;
        q = std::move(next);
      }
      if (lane.running == 0) lanes_.erase(it);
    }
    dropped.clear();
    startLanes(std::move(start));
  }
}

void SessionKeeper::takeLaneWaiting_locked(const LaneKey& key, std::vector<Queued>& out) {
  auto it = lanes_.find(key);
  if (it == lanes_.end()) return;
  for (auto& q : it->second.waiting) out.push_back(std::move(q));
  it->second.waiting.clear();
}

void SessionKeeper::dropLane_locked(const LaneKey& key, std::vector<Queued>& dropped,
                                    const char* why) {
  const size_t from = dropped.size();
  takeLaneWaiting_locked(key, dropped);
  for (size_t i = from; i < dropped.size(); ++i)
    notSent(dropped[i].what, dropped[i].stopPushing, why);
}

void SessionKeeper::overtake_locked(const LaneKey& key, std::vector<Queued>& dropped,
                                    std::vector<Queued>& start) {
  auto it = lanes_.find(key);
  if (it == lanes_.end() || it->second.waiting.empty()) return;
  Lane& lane = it->second;
  start.push_back(std::move(lane.waiting.back()));
  lane.waiting.pop_back();
  for (auto& q : lane.waiting) {
    notSent(q.what, q.stopPushing, "a later one goes out in its place");
    dropped.push_back(std::move(q));
  }
  lane.waiting.clear();
  ++lane.running;
  NSLog("%s goes out beside one before it that has not answered", start.back().what.c_str());
}

// ---- the re-login

bool SessionKeeper::beginRelogin(uint64_t signIn, SessionAccount* account) {
  // Holds let go once the lock is.
  std::vector<Queued> moved;
  std::unique_lock<std::mutex> l(m_);
  auto current = [&] { return !ended_ && signedIn_ && generation_ == signIn; };
  // One at a time: two at once would each end the session they found and
  // keep their own.
  waitLocked(
      l, [&] { return !relogin_.busy || !current(); }, kNoDeadline);
  if (!current()) return false;
  relogin_ = {true, signIn};
  *account = account_;
  changed();
  // The session ends only once the calls under way on it are done, or at
  // the logout deadline: the Logout cuts what is left.
  if (uses_.count(signIn) != 0) {
    l.unlock();
    const double deadline = expireAfter(deadlines_.logoutSeconds());
    l.lock();
    if (!waitLocked(
            l, [&] { return uses_.count(signIn) == 0 || !current(); }, deadline))
      NSLog("re-login ends a session still in use");
  }
  if (!current()) {
    relogin_.busy = false;
    changed();
    l.unlock();
    wakeParkedThreads();
    return false;
  }
  // Calls still waiting for their turn on the old session wait for the
  // new one instead, ahead of those accepted since.
  takeLaneWaiting_locked({signIn, server_}, moved);
  for (auto& q : moved)
    addWaiting_locked({signIn, {}, std::move(q.call), q.stopPushing, q.what, q.seq, q.retried});
  relogin_.session = std::exchange(server_, nullptr);
  userInfo_ = nullptr;
  return true;
}

void SessionKeeper::reloginEndsOld(uint64_t signIn) {
  const auto mine = [&] { return relogin_.busy && relogin_.signIn == signIn; };
  {
    // No session, no Logout: the re-login goes on to sign in.
    std::lock_guard<std::mutex> l(m_);
    if (!mine() || !relogin_.session) return;
  }
  reloginCallChecked("server_logout");
  void* out = nullptr;
  {
    std::lock_guard<std::mutex> l(m_);
    if (!mine()) return;
    out = std::exchange(relogin_.session, nullptr);
    if (out) ++loggingOut_;
    changed();
  }
  wakeParkedThreads();
  if (out) logOutCounted(out);
}

bool SessionKeeper::reloginMayCall(uint64_t signIn) const {
  std::lock_guard<std::mutex> l(m_);
  return !ended_ && signedIn_ && generation_ == signIn;
}

bool SessionKeeper::stopWaitsForRelogin_locked(uint64_t signIn) const {
  if (auto it = endings_.find(signIn); it != endings_.end() && !it->second->closed &&
                                       !it->second->server && !it->second->stops.empty())
    return true;
  return kept_.count(signIn) != 0;
}

bool SessionKeeper::reloginSignsIn(uint64_t signIn) {
  std::lock_guard<std::mutex> l(m_);
  if (ended_ && !endWaits_) return false;
  if (!(!ended_ && signedIn_ && generation_ == signIn) && !stopWaitsForRelogin_locked(signIn))
    return false;
  if (relogin_.busy && relogin_.signIn == signIn) relogin_.signingIn = true;
  changed();
  return true;
}

bool SessionKeeper::reloginObtained(uint64_t signIn, void* server, _USER_INFO* info) {
  std::vector<Waiting> run;
  {
    // Called while the re-login holds its turn.
    std::lock_guard<std::mutex> l(m_);
    relogin_.signingIn = false;
    changed();
    if (server && !ended_ && signedIn_ && generation_ == signIn) {
      server_ = server;
      userInfo_ = info;
      return true;
    }
    // Not the app's: logged out below, or by the app's end at its bound.
    relogin_.session = server;
    // The sign-in has ended: its "stop pushing" still waiting, within the
    // sign-out's deadline or kept past it, gets this session before the
    // re-login logs it out.
    if (server) {
      if (auto it = endings_.find(signIn);
          it != endings_.end() && !it->second->closed && !it->second->server)
        startStops_locked(it->second, run);
      if (auto it = kept_.find(signIn); it != kept_.end()) {
        for (auto& w : it->second) run.push_back(std::move(w));
        kept_.erase(it);
      }
    }
  }
  if (!run.empty()) {
    // Bounded on its own (the sign-out's deadline may have passed), and
    // counted once the stops hold the session: a thread held up before
    // that must not find it logged out.
    runOffMain(std::move(run), server);
    const double seconds = deadlines_.logoutSeconds();
    Ending bounds;
    setBounds(bounds, expireAfter(seconds), seconds);
    const auto done = [&] { return uses_.count(signIn) == 0; };
    std::vector<Queued> start, dropped;
    std::unique_lock<std::mutex> l(m_);
    // As at a sign-out: the last stop does not wait for the whole bound
    // behind one before it that has not answered.
    if (!waitLocked(l, done, bounds.turn)) {
      overtake_locked({signIn, server}, dropped, start);
      l.unlock();
      dropped.clear();
      startLanes(std::move(start));
      l.lock();
      waitLocked(l, done, bounds.deadline);
    }
  }
  void* out = nullptr;
  std::vector<Queued> dropped;
  {
    std::lock_guard<std::mutex> l(m_);
    out = std::exchange(relogin_.session, nullptr);
    if (out) dropLane_locked({signIn, out}, dropped, "its session's deadline came first");
    if (out) ++loggingOut_;
    changed();
  }
  dropped.clear();
  wakeParkedThreads();
  if (out) logOutCounted(out);
  return false;
}

void SessionKeeper::setReloginCallHook(std::function<void(const char*)> hook) {
  std::lock_guard<std::mutex> l(m_);
  callHook_ =
      hook ? std::make_shared<const std::function<void(const char*)>>(std::move(hook)) : nullptr;
}

void SessionKeeper::reloginCallChecked(const char* call) const {
  std::shared_ptr<const std::function<void(const char*)>> hook;
  {
    std::lock_guard<std::mutex> l(m_);
    hook = callHook_;
  }
  if (hook) (*hook)(call);
}

void SessionKeeper::finishRelogin(uint64_t signIn) {
  std::vector<Waiting> run;
  {
    std::lock_guard<std::mutex> l(m_);
    if (!relogin_.busy || relogin_.signIn != signIn) return;
    // Its old session and any it obtained are logged out by now (or taken
    // by the app's end).
    relogin_.busy = false;
    relogin_.signingIn = false;
    if (signedIn_ && generation_ == signIn) {
      // Settled: what waited for it runs now.
      // A flush under way takes them itself, after what it hands on: a
      // second one beside it could queue them first.
      if (flushing_.count(signIn) == 0) {
        takeWaiting_locked(signIn, run);
        if (!run.empty()) flushing_.insert(signIn);
      }
    } else {
      // Ended, and this re-login brought no session: its "stop pushing"
      // has none to go out on.
      if (auto it = endings_.find(signIn); it != endings_.end() && !it->second->server) {
        for (const auto& w : it->second->stops) notSent(w, "no session of its sign-in");
        it->second->stops.clear();
      }
      if (auto it = kept_.find(signIn); it != kept_.end()) {
        for (const auto& w : it->second) notSent(w, "no session of its sign-in");
        kept_.erase(it);
      }
    }
    changed();
  }
  wakeParkedThreads();
  runFlushed(signIn, std::move(run));
}

void SessionKeeper::takeWaiting_locked(uint64_t signIn, std::vector<Waiting>& run) {
  std::vector<Waiting> kept;
  for (auto& w : waiting_) (w.signIn == signIn ? run : kept).push_back(std::move(w));
  waiting_ = std::move(kept);
}

void SessionKeeper::runFlushed(uint64_t signIn, std::vector<Waiting> run) {
  while (!run.empty()) {
    runOffMain(std::move(run), nullptr, true);
    run.clear();
    std::lock_guard<std::mutex> l(m_);
    // What was accepted meanwhile, unless a new re-login holds it again.
    if (signedIn_ && generation_ == signIn && !reloginCurrent_locked())
      takeWaiting_locked(signIn, run);
    if (run.empty()) flushing_.erase(signIn);
  }
}

void SessionKeeper::setStartHook(std::function<void(const char*)> hook) {
  std::lock_guard<std::mutex> l(m_);
  startHook_ =
      hook ? std::make_shared<const std::function<void(const char*)>>(std::move(hook)) : nullptr;
}
