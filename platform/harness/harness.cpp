/*
 * Sets up a sandboxed run of the app for a test and drives it on a virtual clock. The constructor
 * pins the clock, zone and week rules, makes a held temporary folder for the home and the bundle,
 * resets device settings and captures log lines. The destructor settles, joins tracked threads,
 * drains the run loop and removes the folder, reporting leftover work to the end-failure handler
 * instead of throwing. Each launch, life-cycle event and drive step calls settle() before it
 * returns. advance() moves virtual time one deadline at a time.
 */
#include "platform/harness/harness.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/clock.h"
#include "platform/core/core_state.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/shared.h"
#include "platform/core/thread.h"
#include "platform/device/reachability.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "platform/foundation/files.h"
#include "platform/harness/temp_folders.h"
#include "platform/ui/screen.h"

namespace fs = std::filesystem;

namespace platform_test {

namespace {
std::function<void(const std::string&)>& end_failure_handler() {
  // Allocated once and never deleted, so it still exists for a Harness destroyed during static
  // destruction.
  static auto* h = new std::function<void(const std::string&)>;
  return *h;
}

void report_end_failure(const std::string& what) {
  // An empty handler sends the text to stderr.
  if (end_failure_handler())
    end_failure_handler()(what);
  else
    std::fprintf(stderr, "%s\n", what.c_str());
}

// The names of the tracked threads still alive, or only of those not parked.
std::string live_thread_names(bool busy_only) {
  std::string names;
  for (auto& t : liveThreads())
    if (!busy_only || !t.parked) names += (names.empty() ? "" : ", ") + t.name;
  return names;
}
}  // namespace

std::function<void(const std::string&)> setHarnessEndFailureHandler(
    std::function<void(const std::string&)> handler) {
  // std::exchange returns the previous handler, so a caller can restore it.
  return std::exchange(end_failure_handler(), std::move(handler));
}

Harness::Harness() : Harness(Options{}) {}

Harness::Harness(Options options) : options_(std::move(options)) {
  // The main thread and the virtual clock are set first, before anything below can post work or
  // read the time.
  becomeMainThread();
  NSRunLoop::mainRunLoop().resume();
  clearOrientationRequests();
  useVirtualClock(options_.start);
  setSystemTimeZone(options_.timeZone);
  setWeekRules(options_.firstWeekday, options_.minimumDaysInFirstWeek);
  resetShared();
  temp_ = makeHeldTempFolder(kHarnessTempLead);
  // Throws before any folder is created under an empty path.
  if (temp_.path.empty()) throw std::runtime_error("no temporary folder");
  root_ = temp_.path + "/home";
  bundle_ = temp_.path + "/bundle";
  fs::create_directories(root_);
  fs::create_directories(bundle_);
  if (!options_.bundleSource.empty())
    fs::copy(options_.bundleSource, bundle_,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  setAppRoot(root_);
  setBundlePath(bundle_);
  clearInfoOverrides();
  clearInterfaceMap();
  setLinkSource({});
  setScreenMode(UIScreenMode{640, 1136});
  setMachine("");
  setSystemVersion("8.0");
  setReachability("wifi");
  // Log lines may arrive from any thread, so they are appended under log_m_; the destructor clears
  // this sink before the members go.
  setLogSink([this](const std::string& line) {
    std::lock_guard<std::mutex> l(log_m_);
    log_.push_back(line);
  });
}

Harness::~Harness() {
  std::string failure;
  try {
    // A destructor must not throw, so a settle timeout becomes text and is reported at the end
    // together with any threads that did not join.
    settle();
  } catch (const SettleTimeout& e) {
    failure = std::string("harness end: ") + e.what();
  }
  if (!joinAllThreads(options_.threadCapSeconds))
    failure += (failure.empty() ? "" : "; ") + std::string("harness end: threads still running: ") +
               live_thread_names(false);
  // Drain what the ending threads posted, so no block outlives the run.
  while (NSRunLoop::mainRunLoop().runOnce()) {
  }
  resetShared();
  setLogSink({});
  setLinkSource({});
  removeHeldTempFolder(temp_);
  // Those of the death tests' children this test ran.
  removeOrphanedHarnessFolders();
  if (!failure.empty()) report_end_failure(failure);
}

void Harness::setInfo(const std::string& key, const PlistValue& value) {
  setInfoOverride(key, value);
}

void Harness::writeBundleFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(bundle_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void Harness::setScreen(std::optional<UIScreenMode> mode) { setScreenMode(mode); }
void Harness::setMachine(const std::string& machine) { platform_test::setMachine(machine); }
void Harness::setLinkSource(LinkSource source) { platform_test::setLinkSource(std::move(source)); }

void Harness::launchDelegate(const std::shared_ptr<UIApplicationDelegate>& delegate) {
  // The previous run is settled and joined first; leftover threads are reported, not thrown, and
  // the launch goes ahead.
  settle();
  if (!joinAllThreads(options_.threadCapSeconds))
    report_end_failure("harness launch: threads of the last run still running: " +
                       live_thread_names(false));
  resetShared();
  launchApplication(delegate);
  settle();
}

void Harness::settle() {
  using clock = std::chrono::steady_clock;
  // The cap counts real time, not virtual time: with the default 20 s, threads busy that long
  // throw SettleTimeout.
  const auto limit = clock::now() + std::chrono::duration<double>(options_.threadCapSeconds);
  auto& loop = NSRunLoop::mainRunLoop();
  for (;;) {
    // Work that ran may have queued more, so the loop checks again before anything else.
    if (loop.runOnce()) continue;
    // Threads first, then the queue: a thread that posts and then parks is
    // seen with its post in the queue.
    bool busy = false;
    for (auto& t : liveThreads())
      if (!t.parked) busy = true;
    // A timer due at or before the virtual now counts as work, so settle returns only once the
    // next deadline lies in the future.
    if (!busy && !loop.hasPosts() && loop.nextTimerDeadline() > SystemClock::now()) return;
    if (clock::now() > limit) throw SettleTimeout("threads still busy: " + live_thread_names(true));
    std::unique_lock<std::mutex> l(platform_detail::core().m);
    // Sleeps up to 5 ms, waking early when core().changed is notified.
    platform_detail::core().changed.wait_for(l, std::chrono::milliseconds(5));
  }
}

void Harness::advance(double seconds) {
  // Example: now 100, advance(10), timers at 103 and 107: the clock is set to 103 and settled,
  // then to 107 and settled, then to 110.
  const double target = SystemClock::now() + seconds;
  settle();
  for (;;) {
    const double next =
        std::min(NSRunLoop::mainRunLoop().nextTimerDeadline(), nextSleeperDeadline());
    const double now = SystemClock::now();
    // A deadline past the target (or a NaN) ends the stepping; so does one not after now, which
    // settling left in place and which setting the clock would not move.
    if (!(next <= target) || next <= now) break;
    setVirtualNow(next);
    settle();
  }
  setVirtualNow(target);
  settle();
}

double Harness::now() const { return SystemClock::now(); }

void Harness::resignActive() {
  willResignActive();
  settle();
}
void Harness::enterBackground() {
  didEnterBackground();
  settle();
}
void Harness::enterForeground() {
  willEnterForeground();
  settle();
}
void Harness::becomeActive() {
  didBecomeActive();
  settle();
}

std::vector<std::string> Harness::log() const {
  std::lock_guard<std::mutex> l(log_m_);
  // Returns a copy, taken under the lock, so callers never see the vector while the sink is
  // appending.
  return log_;
}

bool Harness::logContains(const std::string& text) const {
  std::lock_guard<std::mutex> l(log_m_);
  for (auto& line : log_)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

namespace {
UIWindow& key_window_or_refuse() {
  auto w = UIWindow::keyWindow();
  if (!w) throw DriveRefused("no key window");
  return *w;
}
}  // namespace

void Harness::tap(const std::string& target) {
  driveTap(key_window_or_refuse(), target);
  settle();
}

void Harness::tap(const std::shared_ptr<UIView>& control) {
  driveTap(control,
           control ? (control->outletName().empty() ? control->kind() : "@" + control->outletName())
                   : "none");
  settle();
}

void Harness::type(const std::string& target, const std::string& text) {
  driveType(key_window_or_refuse(), target, text);
  settle();
}

void Harness::pressReturn() {
  drivePressReturn();
  settle();
}

void Harness::selectRow(const std::string& text) {
  driveSelectRow(key_window_or_refuse(), text);
  settle();
}

void Harness::selectRow(const std::shared_ptr<UITableView>& table, int64_t row, int64_t section) {
  driveSelectRow(table, NSIndexPath::indexPathForRow(row, section));
  settle();
}

void Harness::swipe(const std::string& direction, const std::string& target) {
  driveSwipe(key_window_or_refuse(), direction, target);
  settle();
}

std::shared_ptr<UIView> Harness::find(const std::string& target) const {
  // Without a key window this returns null rather than throwing, unlike the drive steps.
  auto w = UIWindow::keyWindow();
  return w ? findTarget(*w, target) : nullptr;
}

std::string Harness::screen() const {
  auto w = UIWindow::keyWindow();
  char head[48];
  // Example: start 1420077600 and now 1420077612.34 give "[12.3s] "; snprintf truncates rather
  // than overflowing the 48 bytes.
  std::snprintf(head, sizeof head, "[%.1fs] ", SystemClock::now() - options_.start);
  // A null window is passed on to screenPageTitle; only the screen's lines need one.
  std::string out = head + screenPageTitle(w.get()) + "\n";
  if (w) out += screenLines(*w);
  return out;
}

std::vector<std::string> Harness::openedURLs() const {
  return UIApplication::sharedApplication().openedURLs();
}

}  // namespace platform_test
