/*
 * Keeps one process-wide UIApplication, made on first use under a lock and dropped by a reset
 * hook. Every field its getters and setters touch is guarded by the instance's own mutex.
 * Life-cycle events move state_ through a fixed table and then call the matching delegate method.
 * The platform_test entry points all assert the main thread and hand launches, remote
 * notifications and fetches to whatever delegate is set. Recording calls such as openURL only
 * store what they receive, for tests to read back.
 */
#include "platform/device/application.h"

#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/shared.h"
#include "platform/core/thread.h"
#include "platform/device/link_counters.h"
#include "platform/device/reachability.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"

namespace {
// Heap-allocated and never deleted, so no exit-time destructor runs for the mutex or the holder,
// and a call made late in teardown still finds them.
std::mutex& app_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::unique_ptr<UIApplication>& app_instance() {
  static auto* p = new std::unique_ptr<UIApplication>;
  return *p;
}
}  // namespace

UIApplication& UIApplication::sharedApplication() {
  std::lock_guard<std::mutex> l(app_mutex());
  // The reset hook is registered only when a new instance is made, so each run of the app adds
  // exactly one hook.
  if (!app_instance()) {
    app_instance().reset(new UIApplication);
    platform_test::addResetHook([] {
      // The instance is moved out under the lock and destroyed when `gone` leaves scope, after the
      // lock is released. So the application's destructor, and any delegate it releases, runs
      // without app_mutex held; a destructor that reached sharedApplication would otherwise block
      // on this non-recursive mutex.
      std::unique_ptr<UIApplication> gone;
      {
        std::lock_guard<std::mutex> l2(app_mutex());
        gone = std::move(app_instance());
      }
    });
  }
  // A reference taken here stays valid only until the reset hook drops the instance.
  return *app_instance();
}

// A shared_ptr copy is returned, so callers invoke delegate methods after m_ is released and a
// delegate may call back into the app.
std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  std::lock_guard<std::mutex> l(m_);
  return delegate_;
}
void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> d) {
  std::lock_guard<std::mutex> l(m_);
  delegate_ = std::move(d);
}
UIApplicationState UIApplication::applicationState() const {
  std::lock_guard<std::mutex> l(m_);
  return state_;
}
int64_t UIApplication::applicationIconBadgeNumber() const {
  std::lock_guard<std::mutex> l(m_);
  return badge_;
}
void UIApplication::setApplicationIconBadgeNumber(int64_t n) {
  std::lock_guard<std::mutex> l(m_);
  badge_ = n;
}
bool UIApplication::isIdleTimerDisabled() const {
  std::lock_guard<std::mutex> l(m_);
  return idle_timer_disabled_;
}
void UIApplication::setIdleTimerDisabled(bool disabled) {
  std::lock_guard<std::mutex> l(m_);
  idle_timer_disabled_ = disabled;
}
int UIApplication::statusBarStyle() const {
  std::lock_guard<std::mutex> l(m_);
  return status_bar_style_;
}
void UIApplication::setStatusBarStyle(int style) {
  std::lock_guard<std::mutex> l(m_);
  status_bar_style_ = style;
}
bool UIApplication::isStatusBarHidden() const {
  std::lock_guard<std::mutex> l(m_);
  return status_bar_hidden_;
}
// The animation argument is ignored; only the hidden flag is stored.
void UIApplication::setStatusBarHidden(bool hidden, int) {
  std::lock_guard<std::mutex> l(m_);
  status_bar_hidden_ = hidden;
}
int UIApplication::statusBarOrientation() const {
  std::lock_guard<std::mutex> l(m_);
  return orientation_;
}
void UIApplication::setStatusBarOrientation(int orientation) {
  std::lock_guard<std::mutex> l(m_);
  orientation_ = orientation;
}
// Always reports success; the URL is only appended to the record that openedURLs returns.
bool UIApplication::openURL(const std::string& url) {
  std::lock_guard<std::mutex> l(m_);
  urls_.push_back(url);
  return true;
}
void UIApplication::registerUserNotificationSettings(const PlistValue& settings) {
  std::lock_guard<std::mutex> l(m_);
  settings_.push_back(settings);
}
void UIApplication::registerForRemoteNotifications() {
  std::lock_guard<std::mutex> l(m_);
  ++remote_registrations_;
}
void UIApplication::cancelAllLocalNotifications() {
  std::lock_guard<std::mutex> l(m_);
  ++local_cancels_;
}
std::vector<std::string> UIApplication::openedURLs() const {
  std::lock_guard<std::mutex> l(m_);
  return urls_;
}
std::vector<PlistValue> UIApplication::notificationSettings() const {
  std::lock_guard<std::mutex> l(m_);
  return settings_;
}
void UIApplication::registerForRemoteNotificationTypes(int64_t types) {
  std::lock_guard<std::mutex> l(m_);
  remote_types_.push_back(types);
}
std::vector<int64_t> UIApplication::remoteNotificationTypes() const {
  std::lock_guard<std::mutex> l(m_);
  return remote_types_;
}
int UIApplication::remoteRegistrations() const {
  std::lock_guard<std::mutex> l(m_);
  return remote_registrations_;
}
int UIApplication::localNotificationCancels() const {
  std::lock_guard<std::mutex> l(m_);
  return local_cancels_;
}

// Event numbers: 0 resign, 1 background, 2 foreground, 3 active.
void deliver_life_cycle(int event) {
  // The state is set under m_ before the delegate hears of the event, and the delegate is called
  // unlocked, so a delegate reading applicationState already sees the new state without
  // deadlocking.
  NSAssertMainThread("life-cycle event");
  UIApplication& app = UIApplication::sharedApplication();
  auto d = app.delegate();
  {
    std::lock_guard<std::mutex> l(app.m_);
    // Indexed by event, which must lie in 0 to 3. Resign and foreground both give Inactive,
    // background gives Background, and active gives Active; for example, event 2 gives Inactive.
    static const UIApplicationState next[] = {UIApplicationStateInactive,
                                              UIApplicationStateBackground,
                                              UIApplicationStateInactive, UIApplicationStateActive};
    app.state_ = next[event];
  }
  // The state changes even when no delegate is set; only the callback is skipped.
  if (!d) return;
  switch (event) {
    case 0:
      d->applicationWillResignActive(app);
      break;
    case 1:
      d->applicationDidEnterBackground(app);
      break;
    case 2:
      d->applicationWillEnterForeground(app);
      break;
    default:
      d->applicationDidBecomeActive(app);
      break;
  }
}

namespace platform_test {

// The delegate must not be null, since it is called without a check.
bool launchApplication(const std::shared_ptr<UIApplicationDelegate>& delegate,
                       const PlistValue& options) {
  NSAssertMainThread("launch");
  UIApplication& app = UIApplication::sharedApplication();
  app.setDelegate(delegate);
  // The launch's answer is only returned: the app becomes active whether it is true or false.
  const bool ok = delegate->didFinishLaunchingWithOptions(app, options);
  deliver_life_cycle(3);
  return ok;
}

void willResignActive() { deliver_life_cycle(0); }
void didEnterBackground() { deliver_life_cycle(1); }
void willEnterForeground() { deliver_life_cycle(2); }
void didBecomeActive() { deliver_life_cycle(3); }

namespace {
// Shared path of the delivery entries: asserts the main thread, then calls f only when a delegate
// is set, so with none the event is silently dropped.
template <class F>
void to_delegate(const char* what, F f) {
  NSAssertMainThread(what);
  UIApplication& app = UIApplication::sharedApplication();
  if (auto d = app.delegate()) f(*d, app);
}
}  // namespace

void deliverDeviceToken(const std::vector<uint8_t>& token) {
  to_delegate("device token", [&](UIApplicationDelegate& d, UIApplication& app) {
    d.didRegisterForRemoteNotificationsWithDeviceToken(app, token);
  });
}

void failRemoteRegistration(const std::string& error) {
  to_delegate("remote registration", [&](UIApplicationDelegate& d, UIApplication& app) {
    d.didFailToRegisterForRemoteNotificationsWithError(app, error);
  });
}

void deliverRemoteNotification(const PlistValue& payload) {
  to_delegate("remote notification", [&](UIApplicationDelegate& d, UIApplication& app) {
    d.didReceiveRemoteNotification(app, payload);
  });
}

std::optional<UIBackgroundFetchResult> deliverRemoteNotificationWithCompletion(
    const PlistValue& payload) {
  // A completion kept and called later must not reach this frame.
  auto result = std::make_shared<std::optional<UIBackgroundFetchResult>>();
  // The completion captures the shared result by value, so a delegate that keeps it and calls it
  // after this function returns writes into the heap object, not this frame.
  to_delegate("remote notification", [&](UIApplicationDelegate& d, UIApplication& app) {
    d.didReceiveRemoteNotification(app, payload,
                                   [result](UIBackgroundFetchResult r) { *result = r; });
  });
  // Empty when no delegate is set, or when the delegate had not called the completion by the time
  // it returned.
  return *result;
}

// Same shape as the remote-notification entry; the delegate's default method calls the completion
// at once with NewData, so a delegate that does not override it yields that value.
std::optional<UIBackgroundFetchResult> performBackgroundFetch() {
  auto result = std::make_shared<std::optional<UIBackgroundFetchResult>>();
  to_delegate("background fetch", [&](UIApplicationDelegate& d, UIApplication& app) {
    d.performFetchWithCompletionHandler(app, [result](UIBackgroundFetchResult r) { *result = r; });
  });
  return *result;
}

}  // namespace platform_test
