#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <set>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/core_state.h"
#include "platform/core/log.h"
#include "platform/core/shared.h"
#include "platform/core/thread.h"

namespace platform_detail {

CoreState& core() {
  static CoreState* s = new CoreState;  // lives until exit: threads may outlive statics
  return *s;
}

void CoreState::wait(std::unique_lock<std::mutex>& l, const std::function<bool()>& ready,
                     double real_seconds) {
  if (ready()) return;
  // One per wait, not per thread: a thread_local with a destructor registers
  // it on first use under the loader's lock, which a library's load holds
  // through its constructors (seconds for the GL driver on a starved CPU),
  // and this runs under the core lock the main loop takes.
  const auto cv = std::make_shared<std::condition_variable>();
  waiters.push_back({cv, &ready});
  if (real_seconds < std::numeric_limits<double>::infinity())
    cv->wait_for(l, std::chrono::duration<double>(std::max(real_seconds, 0.0)), ready);
  else
    cv->wait(l, ready);
  for (auto it = waiters.begin(); it != waiters.end(); ++it)
    if (it->cv == cv) {
      waiters.erase(it);
      break;
    }
}

void CoreState::wakeReady() {
  for (const waiter_t& w : waiters)
    if ((*w.ready)()) w.cv->notify_one();
}

void CoreState::wakeReadyAndUnlock(std::unique_lock<std::mutex>& l) {
  // A waiter registered under the lock is already inside its wait, so a
  // wake-up sent after the lock is let go still reaches it; one that finds
  // it awake already only makes it look at its condition again.
  std::vector<std::shared_ptr<std::condition_variable>> woken;
  for (const waiter_t& w : waiters)
    if ((*w.ready)()) woken.push_back(w.cv);
  l.unlock();
  for (const auto& cv : woken) cv->notify_one();
}

}  // namespace platform_detail

using platform_detail::core;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct clock_state_t {
  bool is_virtual = false;
  double virtual_now = 0;
  bool releasing = false;  // virtual sleeps return at once (harness shutting down)
  std::multiset<double> sleepers;
};
clock_state_t& clk() {
  static clock_state_t* s = new clock_state_t;
  return *s;
}

double real_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

enum class park_t { none, sleeping, waiting_main, waiting_until };

// Who runs a tracked entry's work: its own thread once it runs, or the
// process's end for work the end waits for whose thread had not taken it
// yet (a start still at the starter, behind a loader that may never let it
// go).
enum class claim_t { waiting, thread, end, dropped };

struct tracked_t {
  std::string name;
  park_t park = park_t::none;
  double until = 0;            // sleeping, or waiting with a deadline
  std::function<bool()> done;  // while waiting for the main thread or another
  bool ending = false;         // its work is done; what it held is being dropped
  // The process's end waits for its work too, not only for its drop.
  bool end_waits = false;
  bool drained = true;  // see leaveOutOfDrains
  // It waits for the process's end instead of ending itself: its work or its
  // drop and hooks finished once the process was ending.
  bool parked_for_exit = false;
  bool ended = false;
  // The work, until its claimant takes it.
  std::function<void()> work;
  claim_t claim = claim_t::waiting;
  // Its creator has stored the handle (or knows there is none): only from
  // then on may anyone else sweep, join, erase or detach the entry. Its
  // thread may have ended before that.
  bool settled = false;
  std::thread thread;
};
std::list<tracked_t>& tracked() {
  static auto* l = new std::list<tracked_t>;
  return *l;
}

thread_local tracked_t* t_self = nullptr;
// A wait with a deadline on the main thread (the app's end after its loop
// stopped), for tests that drive the clock from another thread. Lock held.
struct main_park_t {
  const std::function<bool()>* woken = nullptr;  // while it waits
};
main_park_t g_main_park;
std::thread::id g_main_id;
bool g_has_main = false;
// The process is ending: tracked threads are detached, not joined, and one
// whose work ends from then on never ends itself. Lock held.
bool g_exiting = false;
// Thread starts asked while a long loader call may be under way (the GL
// driver loading) go to the pool of spare threads made before it: a thread
// start waits for the loader's lock that such a load holds. Lock held for
// all of these.
struct starter_t {
  // Entries (or, without one, plain work) waiting for a thread.
  struct start_t {
    tracked_t* entry = nullptr;
    std::function<void()> plain;
    bool reserved = false;
  };
  std::deque<start_t> starts;
  int loader_busy = 0;  // long loader calls under way
  bool running = false;
  // The spares: each runs one start at a time, then takes the next it may
  // run or waits for one.
  std::condition_variable spare_wake;
  int shared_spares = 0;
  int reserved_spares = 0;
  int idle_shared = 0;
  int idle_reserved = 0;
  // The starter makes a further shared spare when a start waits that no
  // idle spare will take: it may wait for the loader meanwhile. `coming`
  // counts spares made (or being made) that have not begun waiting yet.
  std::condition_variable wake;
  int coming = 0;
  // Told whenever a spare begins waiting for work (`coming` went down).
  std::condition_variable spare_ready;
};
starter_t& starter() {
  static auto* s = new starter_t;
  return *s;
}
// Whether the calling thread is the main thread: before a host names one,
// the process's first thread. Lock held.
bool on_main_thread() {
  if (g_has_main) return std::this_thread::get_id() == g_main_id;
  return ::gettid() == ::getpid();
}
// Whether a start asked now goes to the pool. Lock held.
bool goes_to_pool() {
  const starter_t& s = starter();
  return s.running && (s.loader_busy > 0 || (on_main_thread() && !s.starts.empty()));
}
// Whether a start waits that neither an idle spare nor one coming will
// take. Lock held.
bool needs_a_spare() {
  const starter_t& s = starter();
  int reserved = 0;
  for (const auto& st : s.starts)
    if (st.reserved) ++reserved;
  const int by_reserved = std::min(reserved, s.idle_reserved);
  return static_cast<int>(s.starts.size()) - by_reserved - s.idle_shared - s.coming > 0;
}
// Queues a start for the pool. Lock held.
void hand_to_pool(starter_t::start_t start) {
  starter_t& s = starter();
  s.starts.push_back(std::move(start));
  s.spare_wake.notify_all();
  if (needs_a_spare()) s.wake.notify_one();
}

// How long the exit waits at most for threads that are dropping what their
// work held.
double g_ending_grace_seconds = 2;
// Runs as the exit's grace begins (tests).
std::function<void()>& ending_grace_hook() {
  static auto* f = new std::function<void()>;
  return *f;
}

// What every tracked thread runs on itself once its work is done. Lock held.
std::vector<void (*)()>& thread_end_hooks() {
  static auto* h = new std::vector<void (*)()>;
  return *h;
}

// A host that returns from main leaves its tracked threads behind. A
// thread's own end runs its libraries' per-thread destructors, which must
// not run beside the process's teardown of those libraries: the finished
// ones are joined now, the running ones detached, and these never end by
// themselves (see startTrackedThread).
bool let_tracked_threads_go() {
  std::vector<std::thread> finished;
  bool in_time = true;
  {
    std::unique_lock<std::mutex> l(core().m);
    g_exiting = true;
    std::function<void()> hook = ending_grace_hook();
    if (hook) {
      l.unlock();
      hook();
      l.lock();
    }
    // Work the end waits for (a store's last changes) whose thread has not
    // taken it yet may sit behind a loader that never lets its start go:
    // the end runs it itself, and the thread, should it still come, finds
    // it gone.
    std::vector<std::pair<tracked_t*, std::function<void()>>> taken;
    for (auto& t : tracked())
      if (t.end_waits && t.claim == claim_t::waiting) {
        t.claim = claim_t::end;
        taken.emplace_back(&t, std::move(t.work));
      }
    if (!taken.empty()) {
      l.unlock();
      for (auto& [t, work] : taken) {
        work();
        work = nullptr;
      }
      l.lock();
      // Not ended until now, so nobody erased them meanwhile. A thread
      // made for one never ends (it finds its work gone and waits for the
      // process's end): nobody may join it.
      for (auto& [t, work] : taken) {
        t->ended = true;
        if (t->thread.joinable()) t->thread.detach();
      }
      core().notifyAll();
    }
    // A thread already dropping what its work held may be inside a library
    // (destroying a drawing context) that the teardown must not meet: it
    // gets a short while to finish that first, as does work the end waits
    // for. One that has finished waits for the process's end, so it is not
    // waited for again.
    in_time = core().changed.wait_for(l, std::chrono::duration<double>(g_ending_grace_seconds), [] {
      for (const auto& t : tracked())
        if ((t.ending || t.end_waits) && !t.parked_for_exit && !t.ended) return false;
      return true;
    });
    for (auto& t : tracked()) {
      if (!t.thread.joinable()) continue;
      if (t.ended)
        finished.push_back(std::move(t.thread));
      else
        t.thread.detach();
    }
  }
  for (auto& t : finished) t.join();
  return in_time;
}

void let_tracked_threads_go_at_exit() { let_tracked_threads_go(); }

// Parks the calling tracked thread until the process is gone. Lock held.
[[noreturn]] void park_for_exit(std::unique_lock<std::mutex>& l, tracked_t* self) {
  self->parked_for_exit = true;
  core().notifyAll();
  for (;;) core().wait(l, [] { return false; });
}

// Whether a wait's deadline counts as passed. Lock held.
bool deadline_passed(double deadline) {
  if (clk().is_virtual) return clk().releasing || clk().virtual_now >= deadline;
  return real_now() >= deadline;
}

// Wakes the tracked sleepers the clock has passed. Lock held.
void wake_passed_sleepers() {
  for (auto& t : tracked())
    if (t.park == park_t::sleeping && (clk().releasing || t.until <= clk().virtual_now))
      t.park = park_t::none;
}

}  // namespace

double SystemClock::now() {
  std::lock_guard<std::mutex> l(core().m);
  return clk().is_virtual ? clk().virtual_now : real_now();
}

bool SystemClock::isVirtual() {
  std::lock_guard<std::mutex> l(core().m);
  return clk().is_virtual;
}

namespace platform_test {

void useVirtualClock(double t) {
  std::lock_guard<std::mutex> l(core().m);
  clk().is_virtual = true;
  clk().virtual_now = t;
  clk().releasing = false;
  core().notifyAll();
}

void useRealClock() {
  std::lock_guard<std::mutex> l(core().m);
  clk().is_virtual = false;
  clk().releasing = true;  // nobody may stay parked on a clock that stopped
  wake_passed_sleepers();
  clk().releasing = false;
  core().notifyAll();
}

void setVirtualNow(double t) {
  std::lock_guard<std::mutex> l(core().m);
  if (t > clk().virtual_now) clk().virtual_now = t;
  wake_passed_sleepers();
  core().notifyAll();
}

double nextSleeperDeadline() {
  std::lock_guard<std::mutex> l(core().m);
  return clk().sleepers.empty() ? kInfinity : *clk().sleepers.begin();
}

void becomeMainThread() {
  std::lock_guard<std::mutex> l(core().m);
  g_main_id = std::this_thread::get_id();
  g_has_main = true;
}

std::vector<ThreadState> liveThreads() {
  std::lock_guard<std::mutex> l(core().m);
  std::vector<ThreadState> out;
  // Judged under the lock from the wake conditions themselves, so a thread
  // that was just released counts as running before it is scheduled again.
  for (auto& t : tracked()) {
    if (t.ended) continue;
    bool parked = false;
    if (t.park == park_t::sleeping)
      parked = clk().is_virtual && !clk().releasing && t.until > clk().virtual_now;
    else if (t.park == park_t::waiting_main)
      parked = !(t.done && t.done());
    else if (t.park == park_t::waiting_until)
      parked = !(t.done && t.done()) && !(clk().is_virtual && deadline_passed(t.until));
    out.push_back({t.name, parked, t.drained});
  }
  return out;
}

bool joinAllThreads(double cap) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(cap);
  std::unique_lock<std::mutex> l(core().m);
  clk().releasing = true;
  wake_passed_sleepers();
  core().notifyAll();
  bool all = true;
  for (;;) {
    bool left = false;
    for (auto it = tracked().begin(); it != tracked().end();) {
      // One whose creator has not stored its handle yet is waited for too.
      if (it->ended && it->settled) {
        std::thread th = std::move(it->thread);
        it = tracked().erase(it);
        l.unlock();
        if (th.joinable()) th.join();
        l.lock();
      } else {
        left = true;
        ++it;
      }
    }
    if (!left) break;
    // A thread that ended while the lock was let go for a join above has
    // already sent its wake-up: look before waiting for the next one.
    const auto some_ended = [] {
      for (const auto& t : tracked())
        if (t.ended && t.settled) return true;
      return false;
    };
    if (!core().changed.wait_until(l, limit, some_ended)) {
      all = false;
      break;
    }
  }
  clk().releasing = false;
  return all;
}

bool mainThreadParked() {
  std::lock_guard<std::mutex> l(core().m);
  return g_main_park.woken && !(*g_main_park.woken)();
}

void setEndingThreadsGrace(double seconds, std::function<void()> on_start) {
  std::lock_guard<std::mutex> l(core().m);
  g_ending_grace_seconds = seconds;
  ending_grace_hook() = std::move(on_start);
}

SparePool sparePool() {
  std::lock_guard<std::mutex> l(core().m);
  const starter_t& s = starter();
  return {s.shared_spares,
          s.reserved_spares,
          s.idle_shared,
          s.idle_reserved,
          static_cast<int>(s.starts.size()),
          s.coming};
}

}  // namespace platform_test

// ---- threads

bool NSThread::isMainThread() {
  std::lock_guard<std::mutex> l(core().m);
  return g_has_main && std::this_thread::get_id() == g_main_id;
}

std::string NSThread::currentName() {
  if (isMainThread()) return "main";
  return t_self ? t_self->name : std::string();
}

void NSThread::setCurrentName(const std::string& name) {
  std::lock_guard<std::mutex> l(core().m);
  if (t_self) t_self->name = name;
}

void parkThreadUntil(const std::function<bool()>& ready) { platform_detail::parkUntil(ready); }

bool parkThreadUntil(const std::function<bool()>& ready, double deadline) {
  if (!(deadline < kInfinity)) {
    platform_detail::parkUntil(ready);
    return true;
  }
  std::unique_lock<std::mutex> l(core().m);
  if (ready()) return true;
  if (deadline_passed(deadline)) return false;
  // A sleeper of the clock's too: the harness moves a virtual clock on to
  // the deadline.
  auto sleeper = clk().sleepers.insert(deadline);
  const std::function<bool()> woken = [&ready, deadline] {
    return ready() || deadline_passed(deadline);
  };
  const bool on_main = g_has_main && std::this_thread::get_id() == g_main_id;
  if (t_self) {
    t_self->park = park_t::waiting_until;
    t_self->until = deadline;
    t_self->done = ready;
  } else if (on_main) {
    g_main_park.woken = &woken;
  }
  core().notifyParked();
  while (!woken()) {
    // A virtual clock moves only by a call that wakes every waiter; a real
    // one is waited for here, by this thread: no timer thread, whose start
    // could wait for the loader.
    if (clk().is_virtual)
      core().wait(l, [&woken] { return woken() || !clk().is_virtual; });
    else
      core().wait(l, woken, deadline - real_now());
  }
  if (t_self) {
    t_self->park = park_t::none;
    t_self->done = nullptr;
  } else if (on_main) {
    g_main_park.woken = nullptr;
  }
  clk().sleepers.erase(sleeper);
  const bool out = ready();
  core().notifyAll();
  return out;
}

bool endThreadsBeforeExit() { return let_tracked_threads_go(); }

void wakeParkedThreads() {
  // Taking the lock orders this wake after a waiter's check of its
  // condition, so a change made just before cannot be missed.
  std::unique_lock<std::mutex> l(core().m);
  core().wakeReadyAndUnlock(l);
}

void NSThread::sleepForTimeInterval(double seconds) {
  if (!(seconds > 0)) return;
  std::unique_lock<std::mutex> l(core().m);
  if (!clk().is_virtual) {
    l.unlock();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return;
  }
  const double until = clk().virtual_now + seconds;
  if (g_has_main && std::this_thread::get_id() == g_main_id) {
    clk().virtual_now = until;
    wake_passed_sleepers();
    core().notifyAll();
    return;
  }
  auto it = clk().sleepers.insert(until);
  if (t_self) {
    t_self->park = park_t::sleeping;
    t_self->until = until;
  }
  core().notifyAll();
  core().wait(l,
              [&] { return clk().releasing || !clk().is_virtual || clk().virtual_now >= until; });
  if (t_self) t_self->park = park_t::none;
  clk().sleepers.erase(it);
  core().notifyAll();
}

void NSAssertMainThread(const char* what) {
  bool ok;
  {
    std::lock_guard<std::mutex> l(core().m);
    ok = !g_has_main || std::this_thread::get_id() == g_main_id;
  }
  if (!ok) {
    NSLog("%s used off the main thread", what);
    // The log may be captured; the reason for stopping goes out anyway.
    std::fprintf(stderr, "%s used off the main thread\n", what);
    std::abort();
  }
}

namespace platform_detail {

namespace {
// So that what reads the process's threads (the stall check, a debugger)
// can tell them apart; the kernel keeps 15 bytes of a name.
void name_this_thread(const std::string& name) {
  std::string shown = name.substr(0, 15);
  // Not in the middle of a character.
  if (name.size() > 15)
    while (!shown.empty() && (static_cast<unsigned char>(name[shown.size()]) & 0xC0) == 0x80)
      shown.pop_back();
  if (!shown.empty()) pthread_setname_np(pthread_self(), shown.c_str());
}

// What every tracked thread runs.
void run_tracked(tracked_t* self) {
  t_self = self;
  std::function<void()> fn;
  {
    std::unique_lock<std::mutex> l(core().m);
    // The process's end ran its work already.
    if (self->claim != claim_t::waiting) park_for_exit(l, self);
    self->claim = claim_t::thread;
    fn = std::move(self->work);
  }
  name_this_thread(self->name);
  fn();
  {
    std::unique_lock<std::mutex> l(core().m);
    // Work that ends once the process is ending keeps what it held: the
    // process drops it.
    if (g_exiting) park_for_exit(l, self);
    self->ending = true;
  }
  // What the work held (a page, a view and its context) goes on this
  // thread too, before the hooks.
  fn = nullptr;
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::mutex> l(core().m);
    hooks = thread_end_hooks();
  }
  for (auto* hook : hooks) hook();
  std::unique_lock<std::mutex> l(core().m);
  // Too late to end beside the process's teardown: the process ends it.
  if (g_exiting) park_for_exit(l, self);
  self->ended = true;
  self->park = park_t::none;
  // A spare goes on to other work; the entry may be gone from now on.
  t_self = nullptr;
  core().notifyAll();
}

// Makes the entry's thread, without the lock: a thread start may wait for
// the loader. Nobody else touches the entry's handle until it is settled
// here; a thread that ended meanwhile is joined by whoever sweeps it next.
// Throws what the start threw, after the entry ended without its work.
void create_tracked(tracked_t* self) {
  std::thread th;
  std::exception_ptr failed;
  try {
    th = std::thread(run_tracked, self);
  } catch (...) {
    failed = std::current_exception();
  }
  std::unique_lock<std::mutex> l(core().m);
  if (th.joinable()) {
    // The end detached the others already.
    if (g_exiting)
      th.detach();
    else
      self->thread = std::move(th);
  } else if (self->claim == claim_t::waiting) {
    self->claim = claim_t::dropped;
    self->ended = true;
  }
  std::function<void()> dropped =
      self->claim == claim_t::dropped ? std::move(self->work) : std::function<void()>();
  self->settled = true;
  core().notifyAll();
  l.unlock();
  // What the work holds goes without the lock.
  dropped = nullptr;
  if (failed) std::rethrow_exception(failed);
}

// Runs the starts handed to the pool that it may run, one at a time, in
// the order they were asked, for the process's life. A reserved spare runs
// reserved work only.
void run_spare(bool reserved) {
  pthread_setname_np(pthread_self(), "spare thread");
  starter_t& s = starter();
  std::unique_lock<std::mutex> l(core().m);
  --s.coming;
  s.spare_ready.notify_all();
  for (;;) {
    auto next = s.starts.end();
    for (auto it = s.starts.begin(); it != s.starts.end(); ++it)
      if (!reserved || it->reserved) {
        next = it;
        break;
      }
    if (next == s.starts.end()) {
      int& idle = reserved ? s.idle_reserved : s.idle_shared;
      ++idle;
      s.spare_wake.wait(l);
      --idle;
      continue;
    }
    starter_t::start_t start = std::move(*next);
    s.starts.erase(next);
    // A start queued behind this one may now need a further spare.
    if (needs_a_spare()) s.wake.notify_one();
    tracked_t* entry = start.entry;
    // No handle to store: nobody joins a spare.
    if (entry) entry->settled = true;
    core().notifyAll();
    l.unlock();
    if (entry)
      run_tracked(entry);
    else
      start.plain();
    start.plain = nullptr;
    // Named again for what it is while it waits.
    pthread_setname_np(pthread_self(), "spare thread");
    l.lock();
  }
}

// Makes a further shared spare whenever a start waits that no spare will
// take. The thread's start may wait for the loader meanwhile; the starts
// waiting go meanwhile to the first spare that frees.
void run_starter() {
  pthread_setname_np(pthread_self(), "thread starter");
  starter_t& s = starter();
  std::unique_lock<std::mutex> l(core().m);
  for (;;) {
    s.wake.wait(l, [] { return needs_a_spare(); });
    ++s.coming;
    ++s.shared_spares;
    l.unlock();
    bool made = true;
    try {
      std::thread(run_spare, false).detach();
    } catch (const std::exception& e) {
      made = false;
      // The starts wait for a spare that frees; told, and tried again.
      NSLog("a thread could not be started: %s", e.what());
    }
    l.lock();
    if (!made) {
      --s.coming;
      --s.shared_spares;
      s.wake.wait_for(l, std::chrono::milliseconds(200));
    }
  }
}

// The longest a load waits for its spares to be ready.
constexpr double kSparesReadySeconds = 5;

}  // namespace

void ensureThreadStarter() {
  {
    std::lock_guard<std::mutex> l(core().m);
    if (starter().running) return;
  }
  // Made here, before a long load begins. One call at a time makes it.
  static auto* making = new std::mutex;
  std::lock_guard<std::mutex> once(*making);
  {
    std::lock_guard<std::mutex> l(core().m);
    if (starter().running) return;
  }
  starter_t& s = starter();
  try {
    std::thread(run_starter).detach();
  } catch (const std::exception& e) {
    // Starts are then made where they are asked, as without a load.
    NSLog("no thread starter: %s", e.what());
    return;
  }
  {
    std::lock_guard<std::mutex> l(core().m);
    s.running = true;
  }
  const auto make = [&s](bool reserved) {
    {
      std::lock_guard<std::mutex> l(core().m);
      ++s.coming;
      ++(reserved ? s.reserved_spares : s.shared_spares);
    }
    try {
      std::thread(run_spare, reserved).detach();
    } catch (const std::exception& e) {
      // Work then waits for the starter's spares.
      NSLog("no spare thread: %s", e.what());
      std::lock_guard<std::mutex> l(core().m);
      --s.coming;
      --(reserved ? s.reserved_spares : s.shared_spares);
    }
  };
  for (int i = 0; i < kSharedSpareThreads; ++i) make(false);
  for (int i = 0; i < kReservedSpareThreads; ++i) make(true);
  // Ready once each waits for work: a thread made but not yet begun may
  // still meet the loader on its way in. Real time: this precedes the load.
  std::unique_lock<std::mutex> l(core().m);
  s.spare_ready.wait_for(l, std::chrono::duration<double>(kSparesReadySeconds),
                         [&s] { return s.coming == 0; });
}

void loaderBusyBegins() {
  ensureThreadStarter();
  std::lock_guard<std::mutex> l(core().m);
  ++starter().loader_busy;
}

void loaderBusyEnds() {
  std::lock_guard<std::mutex> l(core().m);
  if (starter().loader_busy > 0) --starter().loader_busy;
}

void startTrackedThread(std::string name, std::function<void()> fn, bool end_waits,
                        ThreadNeed need) {
  [[maybe_unused]] static const bool let_go_at_exit = [] {
    if (std::atexit(&let_tracked_threads_go_at_exit) == 0) return true;
    std::fprintf(stderr, "tracked threads: no exit handler\n");
    return false;
  }();
  std::vector<std::thread> finished;
  tracked_t* self = nullptr;
  bool handed = false;
  {
    std::lock_guard<std::mutex> l(core().m);
    for (auto it = tracked().begin(); it != tracked().end();) {
      if (it->ended && it->settled) {
        finished.push_back(std::move(it->thread));
        it = tracked().erase(it);
      } else {
        ++it;
      }
    }
    // The entry is there at once: the harness sees it running, and the end
    // sees it, whoever runs it.
    tracked().emplace_back();
    self = &tracked().back();
    self->name = std::move(name);
    self->end_waits = end_waits;
    self->work = std::move(fn);
    handed = goes_to_pool();
    if (handed) hand_to_pool({self, nullptr, need == ThreadNeed::reserved});
    core().notifyAll();
  }
  for (auto& t : finished)
    if (t.joinable()) t.join();
  if (!handed) create_tracked(self);
}

void leaveOutOfDrains() {
  std::lock_guard<std::mutex> l(core().m);
  if (t_self) t_self->drained = false;
}

void startDetachedThread(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(core().m);
    if (goes_to_pool()) {
      hand_to_pool({nullptr, std::move(fn), false});
      return;
    }
  }
  std::thread(std::move(fn)).detach();
}

void addThreadEndHook(void (*hook)()) {
  std::lock_guard<std::mutex> l(core().m);
  auto& hooks = thread_end_hooks();
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void parkUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> l(core().m);
  if (done()) return;
  if (t_self) {
    t_self->park = park_t::waiting_main;
    t_self->done = done;
  }
  core().notifyParked();
  core().wait(l, done);
  if (t_self) {
    t_self->park = park_t::none;
    t_self->done = nullptr;
  }
}

void wakeWaiters() {
  // Callers changed the condition under the lock; waiters recheck it.
  std::unique_lock<std::mutex> l(core().m);
  core().wakeReadyAndUnlock(l);
}

}  // namespace platform_detail

// ---- log

namespace {
std::mutex& log_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
platform_test::LogSink& log_sink() {
  static auto* s = new platform_test::LogSink;
  return *s;
}
}  // namespace

void NSLog(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap2);
  va_end(ap2);
  platform_test::LogSink sink;
  {
    std::lock_guard<std::mutex> l(log_mutex());
    sink = log_sink();
  }
  if (sink)
    sink(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

namespace platform_test {

LogSink setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> l(log_mutex());
  LogSink old = std::move(log_sink());
  log_sink() = std::move(sink);
  return old;
}

namespace {
std::mutex& hooks_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::function<void()>>& hooks() {
  static auto* h = new std::vector<std::function<void()>>;
  return *h;
}
}  // namespace

void addResetHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> l(hooks_mutex());
  hooks().push_back(std::move(hook));
}

void resetShared() {
  std::vector<std::function<void()>> h;
  {
    std::lock_guard<std::mutex> l(hooks_mutex());
    h.swap(hooks());
  }
  for (auto it = h.rbegin(); it != h.rend(); ++it) (*it)();
}

}  // namespace platform_test
