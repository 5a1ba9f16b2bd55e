// Threads of the app. The main loop's thread is the main thread. Threads the
// platform starts for the app (background calls, queue workers) are tracked,
// so the test harness can tell when all of them have ended or are parked:
// in a virtual sleep, or waiting for the main thread.
#pragma once
#include <functional>
#include <string>
#include <vector>

class NSThread {
 public:
  static bool isMainThread();
  // Parks the calling thread until the clock has passed the interval. On the
  // main thread a virtual clock is moved on instead, as time would pass.
  static void sleepForTimeInterval(double seconds);
  // The tracked thread's name ("main" on the main thread, "" when untracked).
  static std::string currentName();
  // Renames the calling tracked thread (untracked threads keep no name).
  static void setCurrentName(const std::string& name);
};

// Waiting without a deadline for another thread's work: the calling thread
// blocks until `ready()` holds, and the harness counts it as parked
// meanwhile. `ready` runs under the platform's lock, so it may only read
// atomics; whoever may have made it true calls wakeParkedThreads() after.
void parkThreadUntil(const std::function<bool()>& ready);
void wakeParkedThreads();
// As above, until the platform's clock reaches `deadline` at the latest:
// whether `ready()` held. The calling thread keeps the deadline itself, so
// it holds while thread starts wait for the loader. On a virtual clock the
// wait is one of the clock's sleepers (a harness moves the clock on to it;
// one on the main thread does not move the clock itself), and a harness
// ending its threads ends the wait. Infinity: no deadline.
bool parkThreadUntil(const std::function<bool()>& ready, double deadline);

// The process is about to end (the host returns from main or exits): the
// tracked threads that have finished are joined, the others left running,
// and one that finishes from now on waits for the process to end instead of
// ending itself. So no thread's end, which runs its libraries' per-thread
// destructors, meets the teardown of those libraries. Runs at exit too; a
// host calls it earlier, before libraries loaded late tear themselves down.
// A thread already dropping what its work held gets a short grace to finish
// that first; false when one had not finished when the grace ran out.
// Work the end waits for (see startTrackedThread) whose thread has not
// begun it yet runs on the calling thread first.
bool endThreadsBeforeExit();

// Stops the process when a view or another main-thread-only object is
// touched from another thread.
void NSAssertMainThread(const char* what);

namespace platform_detail {

// What a start needs of the threads made before a load (see
// loaderBusyBegins): `shared` work may wait for other work (a sign-in for
// the SDK's start, a queue for another's), so it may also find every spare
// busy and wait for a new thread; `reserved` work waits for no other work
// (a file's writes, a database's open, the SDK's start), so threads kept
// for it alone run it at once however many waits hold the others.
enum class ThreadNeed { shared, reserved };

// Starts a tracked thread running `fn`. With `end_waits` the process's end
// gives its work, too, the short grace it gives to drops under way: work
// inside a library whose teardown it must not meet. Such work that no
// thread has begun when the end begins (its start still waiting for the
// loader) is run by the ending thread itself. No lock of the platform's is
// held while the thread is made. Throws when the thread cannot be made
// (then the entry has ended without running `fn`).
void startTrackedThread(std::string name, std::function<void()> fn, bool end_waits = false,
                        ThreadNeed need = ThreadNeed::shared);

// A long loader call (loading the GL driver) holds the dynamic loader's
// lock that every thread start waits for, for seconds on a busy machine.
// So threads are made before it: loaderBusyBegins makes, on the calling
// thread, a pool of spare threads (kSharedSpareThreads for any work, and
// kReservedSpareThreads for reserved work only) and a starter thread, and
// waits (within a bound) until the spares are ready. Between
// loaderBusyBegins and loaderBusyEnds, a thread start asked on any thread
// is handed to the pool instead of waiting: the tracked entry is there at
// once, and an idle spare it may use runs it at once; when none is idle,
// it waits for the first spare that frees or for a new one, which the
// starter makes when the loader lets it. A spare never waits for the work
// queued behind it. Later starts on the main thread queue behind those
// still waiting, so they begin in the order they were asked. Outside a
// load, starts make their own threads, as without a pool.
constexpr int kSharedSpareThreads = 12;
constexpr int kReservedSpareThreads = 4;
void ensureThreadStarter();
void loaderBusyBegins();
void loaderBusyEnds();

// Starts an untracked, detached thread running `fn`, handed over as a
// tracked start would be (see above).
void startDetachedThread(std::function<void()> fn);

// Adds `hook` (once) to what every tracked thread runs on itself when its
// work is done, before it counts as ended: a library's per-thread state is
// released there.
void addThreadEndHook(void (*hook)());

// The calling tracked thread does work that nothing of the app's waits for
// and that may outlast any wait (loading the GL driver): a road's end does
// not wait for it (platform_test::ThreadState::drained).
void leaveOutOfDrains();

// Parks the calling (tracked) thread as waiting for the main thread until
// `done()` holds; `done` is read under the platform's lock, and whoever makes
// it true calls wakeWaiters() afterwards.
void parkUntil(const std::function<bool()>& done);
void wakeWaiters();

}  // namespace platform_detail

namespace platform_test {

// Makes the calling thread the main thread.
void becomeMainThread();

struct ThreadState {
  std::string name;
  bool parked = false;  // in a virtual sleep or waiting for the main thread
  bool drained = true;  // a road's end waits for it (see leaveOutOfDrains)
};
// Tracked threads that have not ended yet.
std::vector<ThreadState> liveThreads();
// Waits (real time) until tracked threads have ended, joining them; makes
// every virtual sleep return at once meanwhile. False when some are left.
bool joinAllThreads(double real_seconds_cap);
// Whether the main thread waits in parkThreadUntil with a deadline, its
// condition not holding (tests that move the clock from another thread).
bool mainThreadParked();
// The longest the end waits for threads dropping what their work held, and
// what runs (on the ending thread, unlocked) as that wait begins.
void setEndingThreadsGrace(double seconds, std::function<void()> on_start = nullptr);
// The pool's spare threads (see loaderBusyBegins), and how many wait idle.
struct SparePool {
  int shared = 0;
  int reserved = 0;
  int idle_shared = 0;
  int idle_reserved = 0;
  int queued = 0;  // starts waiting for a thread
  int coming = 0;  // spares made that do not wait for work yet
};
SparePool sparePool();

}  // namespace platform_test
