// The whole life of the account's session, decided in one place under one
// lock: the current sign-in (its generation, session, account, user record
// and tree), the one re-login turn, the calls under way per sign-in, the
// work waiting for a re-login, and the ends of sign-ins (sign-out, a sign-in
// replacing one, the app's end).
//
// What it keeps:
// - a call asked under sign-in g runs on a session of g or not at all;
// - a re-login of g acts only with g's account and starts no platform call
//   once it has seen g end, but the sign-in that brings g's "stop pushing"
//   still waiting a session; what it obtains after g's end carries only
//   that stop and is logged out;
// - every session the app obtains is logged out once: when it stops being
//   current, or at once if it never becomes current;
// - the "stop pushing" registration of g's sign-out runs on a session of g
//   before that session's Logout, or is logged as not sent; nothing of g
//   runs on another sign-in's;
// - a sign-out and the end wait for g's calls, its re-login and its "stop
//   pushing" (not another sign-in's) under one logout deadline counted
//   from the sign-out; only a "stop pushing" still waiting for g's
//   re-login outlives it, and the app's end waits for that one too, under
//   the same deadline counted from the end;
// - the calls handed over for one session of a sign-in (the push
//   registrations) run one at a time, in the order accepted; once its
//   sign-out has waited half its logout deadline, the last of them no
//   longer waits for one before it that has not answered;
// - across a re-login they keep that order: the calls it moves to the new
//   session, one cut under way by its Logout and those that meet it at
//   their start wait for it in the order accepted, and none goes out after
//   a later one of its sign-in has (it is superseded, and logged).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/shell/sdk_port.h"

// The account a sign-in was made with.
struct SessionAccount {
  std::string server;  // "host" or "host:port"
  std::string user;
  std::string password;
};

class SessionKeeper : public std::enable_shared_from_this<SessionKeeper> {
 public:
  // A session handed out for calls: held in use (the re-login and the
  // sign-out wait for it) until `use` goes. No server: no session.
  struct Hold {
    void* server = nullptr;
    std::shared_ptr<void> use;
    uint64_t signIn = 0;
  };
  // A sign-in that has ended and whose session still has to be logged out.
  struct Ending;

  // How long the waits are: the logout deadline (sign-outs, the re-login's
  // wait for calls) and a call's wait for a re-login.
  struct Deadlines {
    std::function<double()> logoutSeconds;
    double sessionWaitSeconds = 30;
  };
  explicit SessionKeeper(Deadlines deadlines);

  // ---- the stored account: the one the last sign-in used, or the one the
  // next sign-in without an account of its own takes.
  std::string serverStr() const;
  void setServerStr(const std::string& s);
  std::string loginUserName() const;
  void setLoginUserName(const std::string& s);
  std::string loginPass() const;
  void setLoginPass(const std::string& s);
  SessionAccount storedAccount() const;

  // ---- sign-in and its end
  // A sign-in hands over its session, made with `account`: a new
  // generation. A sign-in current before ends (as a sign-out, finished off
  // the calling thread). After the app's end nothing is taken: 0.
  // `underWay`: the sign-in of the app's own that obtained it (0: none);
  // after the app's end its session is the end's to log out.
  uint64_t signIn(void* server, const SessionAccount& account, _USER_INFO* info, TreeRef tree,
                  uint64_t underWay = 0);
  // The sign-out: the current sign-in ends at once (its session, record and
  // tree are no longer the app's; a re-login of it is voided). Never waits;
  // finishEnding does the rest. Null when nothing was signed in.
  std::shared_ptr<Ending> signOut();
  // Waits for what the ended sign-in still has under way (its calls, its
  // re-login, its "stop pushing"), at most the logout deadline counted from
  // its end, then logs its session out (unless told not to: the session is
  // then the caller's). Blocks: off the main thread while its loop runs.
  void finishEnding(const std::shared_ptr<Ending>& ending, bool logOut = true);
  // The app's end: the sign-out, finished on the calling thread; later
  // sign-ins and re-logins are refused. A "stop pushing" still waiting for
  // the session a re-login under way is to bring is waited for, at most a
  // logout deadline counted from the end, then logged as not sent; an end
  // with no such stop does not wait for one.
  void end();

  // ---- a sign-in of the app's own (the sign-in page's, the main job's),
  // from its start until its session is handed over with signIn or given up
  // Its start: 0 after the app's end (it does not sign in then).
  uint64_t beginSignIn();
  // The platform's answer to it (null: no session; the sign-in is over).
  // False after the app's end: the session is no longer the sign-in's (the
  // end logs it out, or it is logged out here once the end's bound has
  // passed), and no call is made on it.
  bool signInAnswered(uint64_t underWay, void* server);
  // Runs `call` on its session, held for the call: the app's end waits
  // for it (at most its bound) before its Logout. kNoSessionResult when
  // there is none (after the app's end, or no sign-in `underWay`).
  int callOnSignIn(uint64_t underWay, const std::function<int(void* server)>& call);
  // It gives up before handing over: its session is logged out (unless the
  // app's end has taken it).
  void dropSignIn(uint64_t underWay);

  // ---- state
  bool signedIn() const;
  uint64_t generation() const;
  // Whether a re-login of the current sign-in is under way.
  bool reloginUnderWay() const;
  _USER_INFO* userInfo() const;
  void setUserInfo(_USER_INFO* info);
  TreeRef tree() const;
  // The current sign-in's tree (any sign-in's when `signIn` is 0); false
  // when that sign-in is over.
  bool setTree(TreeRef tree, uint64_t signIn = 0);

  // ---- calls
  // The session for a call: off the main thread a re-login under way is
  // waited for (at most sessionWaitSeconds in all, on the platform's clock);
  // on the main thread never. Only a session of the sign-in current when
  // asked.
  Hold hold();
  // The session and its sign-in as hold() would give them on this thread
  // without waiting, not held.
  Hold peek() const;

  // ---- work waiting for a re-login
  // Runs `fn` on the main thread once no re-login of the current sign-in is
  // under way: at once on the main thread when none is. Dropped when the
  // sign-in ends first.
  void whenSettled(std::function<void()> fn);
  // A call handed over: its result tells whether a re-login cut its
  // session under it (sessionEndedUnder).
  using Call = std::function<int(void* server, uint64_t signIn)>;
  // Runs `call` off the main thread on a session of the sign-in current
  // now, once no re-login of it is under way, after the calls handed over
  // before it for that session. When a re-login of its sign-in cut its
  // session under it, it goes once more on the session that re-login
  // brings, in its place: ahead of the calls accepted after it, unless one
  // of them has gone out already (it then supersedes it). `stopPushing`: when that
  // sign-in ends first, it still runs on a session of it before that
  // session's Logout: the one the re-login under way brings, even after
  // the sign-out's deadline, bounded by a logout deadline of its own;
  // dropped (and logged) when that re-login ends without one or has none
  // by the app's end's bound. Otherwise it is dropped then. `what` names
  // it in the log.
  void submit(Call call, bool stopPushing, const std::string& what);

  // ---- the re-login of sign-in `signIn` (one at a time)
  // Takes the turn, waits for the sign-in's calls (at most the logout
  // deadline) and takes its session out of use; false (no turn) when the
  // sign-in has ended or the app has. The account is handed back.
  bool beginRelogin(uint64_t signIn, SessionAccount* account);
  // Logs out the old session beginRelogin took out of use, if there was
  // one, unless the app's end has (at its bound).
  void reloginEndsOld(uint64_t signIn);
  // Whether the re-login may start its next platform call.
  bool reloginMayCall(uint64_t signIn) const;
  // Whether the re-login may sign in: as reloginMayCall, or its sign-in has
  // ended with a "stop pushing" still waiting for a session of it, which
  // that sign-in is to bring (after the app's end, until its bound). True:
  // it signs in now (the app's end, at its bound, logs that it still
  // waits for the platform's answer).
  bool reloginSignsIn(uint64_t signIn);
  // The session the re-login obtained, with its user record (null server:
  // none): stored when the sign-in is still current (true). False: it has
  // been logged out (here, or by the app's end at its bound); a "stop
  // pushing" of the ended sign-in has run on it first (waited for at most a
  // logout deadline counted from now).
  bool reloginObtained(uint64_t signIn, void* server, _USER_INFO* info);
  // Tests only: runs on the re-login's thread between its check that it
  // may make `call` and the call, where a thread can be preempted.
  void setReloginCallHook(std::function<void(const char* call)> hook);
  void reloginCallChecked(const char* call) const;
  // The re-login has ended (with or without a session): the turn goes, and
  // the work waiting for it runs.
  void finishRelogin(uint64_t signIn);

  // Tests only: runs on the thread that starts handed-over work, between
  // its acceptance and the choice of its session, where a thread can be
  // preempted. `point`: "call", or "kept stop" for a stop of an ended
  // sign-in going out on the session its re-login brought.
  void setStartHook(std::function<void(const char* point)> hook);

 private:
  struct Waiting {
    uint64_t signIn = 0;
    std::function<void()> onMain;  // main-thread work
    Call call;                     // a call off the main thread
    bool stopPushing = false;
    std::string what;
    uint64_t seq = 0;      // the order accepted
    bool retried = false;  // going once more after a re-login cut it
  };
  struct Relogin {
    bool busy = false;
    uint64_t signIn = 0;
    bool signingIn = false;  // its sign-in awaits the platform's answer
    // Its old session, or the one it obtained for an ended sign-in: not
    // logged out yet.
    void* session = nullptr;
  };
  // A call given its session and waiting for its turn.
  struct Queued {
    Call call;
    Hold hold;
    std::string what;
    bool stopPushing = false;
    uint64_t seq = 0;
    bool retried = false;
  };
  // The calls of one session of a sign-in, run one at a time.
  struct Lane {
    std::deque<Queued> waiting;
    int running = 0;  // more than one only once the last has overtaken
  };
  using LaneKey = std::pair<uint64_t, void*>;  // sign-in, session
  // A sign-in of the app's own not yet handed over.
  struct UnderWay {
    void* server = nullptr;  // its answer; null until then
    int uses = 0;            // its calls under way
  };
  bool reloginCurrent_locked() const;
  // Whether a "stop pushing" of ended sign-in `signIn` waits for the
  // session its re-login is to bring.
  bool stopWaitsForRelogin_locked(uint64_t signIn) const;
  // The logout deadline of an ending, counted from now.
  void startDeadline(const std::shared_ptr<Ending>& e);
  std::shared_ptr<Ending> endCurrent_locked(std::vector<Waiting>& dropped);
  Hold hold_locked(uint64_t signIn, void* server);
  void release(uint64_t signIn);
  // Starts the waiting calls of an ended sign-in that now has a session.
  void startStops_locked(const std::shared_ptr<Ending>& e, std::vector<Waiting>& run);
  // Runs main-thread work there and queues calls on the lane of their
  // session, each on a session of its sign-in (held from now on), or drops
  // it; a call of the current sign-in that meets its re-login (or, unless
  // `flushed`, the hand-on of what one left) waits for it instead. `on`:
  // the session a re-login of their ended sign-in brought.
  void runOffMain(std::vector<Waiting> run, void* on = nullptr, bool flushed = false);
  // Adds work to wait for a re-login, in the order accepted.
  void addWaiting_locked(Waiting w);
  // A call cut under way by a re-login of its sign-in: it waits for that
  // re-login, or is queued on the session it brought; false when it goes
  // nowhere (its sign-in ended, or no other session of it).
  bool retry_locked(Waiting&& w, void* cut, std::vector<Queued>& start,
                    std::vector<Queued>& dropped);
  // Moves the work of sign-in `signIn` waiting for its re-login to `run`.
  void takeWaiting_locked(uint64_t signIn, std::vector<Waiting>& run);
  // Runs the work a re-login of `signIn` left, then what was accepted
  // behind it meanwhile (see flushing_).
  void runFlushed(uint64_t signIn, std::vector<Waiting> run);
  // Logs waiting work that goes out nowhere.
  static void notSent(const Waiting& w, const char* why);
  static void notSent(const std::string& what, bool stopPushing, const char* why);
  // Queues a call on its lane in the order accepted; the ones to start now
  // are added to `start`, those a later start superseded to `dropped`.
  void enqueue_locked(Queued q, std::vector<Queued>& start, std::vector<Queued>& dropped);
  // Whether `q` may start now: false (logged, moved to `dropped`) once a
  // call of its sign-in accepted after it has started.
  bool startable_locked(Queued& q, std::vector<Queued>& dropped);
  // Runs a call, then the next ones of its lane while they are its turn.
  void runLane(Queued q);
  void startLanes(std::vector<Queued> start);
  // Moves the calls waiting for their turn on a lane to `out`.
  void takeLaneWaiting_locked(const LaneKey& key, std::vector<Queued>& out);
  // The same, logging each as not sent, for `why`.
  void dropLane_locked(const LaneKey& key, std::vector<Queued>& dropped, const char* why);
  // The ending's bound for order has passed with a call of its lane still
  // under way: the last call waiting starts now, the ones before it are
  // dropped (it supersedes them).
  void overtake_locked(const LaneKey& key, std::vector<Queued>& dropped,
                       std::vector<Queued>& start);
  // Waits, with the lock held around each check, until `done` holds or
  // the clock reaches `deadline` (see expireAfter); whether `done` holds.
  bool waitLocked(std::unique_lock<std::mutex>& l, const std::function<bool()>& done,
                  double deadline);
  // Counts a change, for the parked waiters to look again; they are woken
  // once the lock is let go.
  void changed();
  // The app's end at its bound: takes the sessions still to log out (an
  // ended sign-in's, the sign-ins' of the app's own, a re-login's) and
  // logs what is still awaited.
  // `dropped`: the calls still waiting for their turn on those sessions.
  std::vector<void*> takeLeftAtTheEnd_locked(std::vector<Queued>& dropped);
  // Whether what the app's end waits for besides the current sign-in has
  // settled: the ended sign-ins, the sign-ins of the app's own.
  bool othersSettled_locked() const;
  static void logOut(void* server);
  // The session of sign-in `underWay` of the app's own, held until `use`
  // goes; none after the app's end.
  Hold holdSignIn(uint64_t underWay);
  void releaseSignIn(uint64_t underWay);
  // Logs out a session claimed off the app's end (counted, so the end
  // waits for that Logout, within its bound).
  void logOutCounted(void* server);

  const Deadlines deadlines_;
  mutable std::mutex m_;
  std::atomic<uint64_t> changes_{0};
  SessionAccount stored_;
  uint64_t generation_ = 0;
  bool signedIn_ = false;
  bool ended_ = false;
  // The app's end still waits for stops that wait for a re-login.
  bool endWaits_ = false;
  void* server_ = nullptr;
  SessionAccount account_;
  _USER_INFO* userInfo_ = nullptr;
  TreeRef tree_;
  Relogin relogin_;
  std::map<uint64_t, int> uses_;  // calls under way, per sign-in
  std::vector<Waiting> waiting_;
  std::map<uint64_t, std::shared_ptr<Ending>> endings_;
  // "Stop pushing" registrations of ended sign-ins that outlived their
  // sign-out's deadline, waiting for the re-login of their sign-in under
  // way to bring a session.
  std::map<uint64_t, std::vector<Waiting>> kept_;
  std::map<LaneKey, Lane> lanes_;
  uint64_t seqs_ = 0;
  // Per sign-in, the latest accepted of its calls started so far.
  std::map<uint64_t, uint64_t> started_;
  // The sign-ins whose re-login left work that is being queued now, one
  // flush each. New work waits behind it.
  std::set<uint64_t> flushing_;
  std::map<uint64_t, UnderWay> underWay_;
  uint64_t underWayIds_ = 0;
  int loggingOut_ = 0;  // Logouts under way off the app's end
  std::shared_ptr<const std::function<void(const char*)>> callHook_;
  std::shared_ptr<const std::function<void(const char*)>> startHook_;
};
