// The application object, its delegate and the process entry. Life-cycle
// events come from the test harness or the main job's road.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"

class UIApplication;

enum UIStatusBarStyle { UIStatusBarStyleDefault = 0, UIStatusBarStyleLightContent = 1 };
enum UIApplicationState {
  UIApplicationStateActive = 0,
  UIApplicationStateInactive = 1,
  UIApplicationStateBackground = 2
};
// Interface orientations.
enum UIInterfaceOrientation {
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeRight = 3,
  UIInterfaceOrientationLandscapeLeft = 4
};
enum UIStatusBarAnimation { UIStatusBarAnimationNone = 0, UIStatusBarAnimationSlide = 2 };
enum UIBackgroundFetchResult { UIBackgroundFetchResultNewData = 0 };

struct UIApplicationDelegate {
  virtual ~UIApplicationDelegate() = default;
  virtual bool didFinishLaunchingWithOptions(UIApplication&, const PlistValue&) { return true; }
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void performFetchWithCompletionHandler(
      UIApplication&, std::function<void(UIBackgroundFetchResult)> done) {
    done(UIBackgroundFetchResultNewData);
  }
  // Remote notifications: the device token's bytes, a failed registration,
  // and a received payload (with or without a completion to call).
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                const std::vector<uint8_t>&) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                const std::string& /*error*/) {}
  virtual void didReceiveRemoteNotification(UIApplication&, const PlistValue&) {}
  virtual void didReceiveRemoteNotification(UIApplication& app, const PlistValue& payload,
                                            std::function<void(UIBackgroundFetchResult)> done) {
    didReceiveRemoteNotification(app, payload);
    done(UIBackgroundFetchResultNewData);
  }
};

// Notification types: badge 1, sound 2, alert 4.
constexpr int64_t kRemoteNotificationTypesAll = 7;

class UIApplication {
 public:
  static UIApplication& sharedApplication();

  std::shared_ptr<UIApplicationDelegate> delegate() const;
  void setDelegate(std::shared_ptr<UIApplicationDelegate> d);
  UIApplicationState applicationState() const;

  int64_t applicationIconBadgeNumber() const;
  void setApplicationIconBadgeNumber(int64_t n);
  int statusBarStyle() const;
  void setStatusBarStyle(int style);
  bool isStatusBarHidden() const;
  void setStatusBarHidden(bool hidden, int animation = UIStatusBarAnimationNone);
  // The interface orientation: 1 portrait, 2 upside down, 3 and 4 landscape.
  int statusBarOrientation() const;
  void setStatusBarOrientation(int orientation);
  // Whether the screen is kept awake.
  bool isIdleTimerDisabled() const;
  void setIdleTimerDisabled(bool disabled);

  // Recorded only.
  bool openURL(const std::string& url);
  void registerUserNotificationSettings(const PlistValue& settings);
  void registerForRemoteNotifications();
  // The registration of systems older than 8.0.
  void registerForRemoteNotificationTypes(int64_t types);
  void cancelAllLocalNotifications();

  // What was recorded, for tests and the road.
  std::vector<std::string> openedURLs() const;
  std::vector<PlistValue> notificationSettings() const;
  int remoteRegistrations() const;
  std::vector<int64_t> remoteNotificationTypes() const;
  int localNotificationCancels() const;

 private:
  friend void deliver_life_cycle(int);
  UIApplication() = default;
  mutable std::mutex m_;
  std::shared_ptr<UIApplicationDelegate> delegate_;
  UIApplicationState state_ = UIApplicationStateInactive;
  int64_t badge_ = 0;
  int status_bar_style_ = 0;
  bool status_bar_hidden_ = false;
  int orientation_ = 1;
  bool idle_timer_disabled_ = false;
  std::vector<std::string> urls_;
  std::vector<PlistValue> settings_;
  int remote_registrations_ = 0;
  int local_cancels_ = 0;
  std::vector<int64_t> remote_types_;
};

// Creates the application with the delegate `make` gives, runs the launch on
// the main loop on the real clock and drives the road, printing each new
// screen. Options: --root DIR, --bundle DIR, --screen WxH|none,
// --info KEY=VALUE, --reachability auto|wifi|wwan|none, --ifmap PHONE=LINUX,
// --road FILE (instead of `builtin_road`), --road-drain SECONDS (how long
// the run waits after the road for background work, 15 by default; pages
// still open keep their threads). Without any road the loop runs
// until a signal. Returns 0 when the road was walked, 1 when a step failed,
// 2 for a bad option or road.
int UIApplicationMain(int argc, char** argv,
                      const std::function<std::shared_ptr<UIApplicationDelegate>()>& make,
                      const std::string& builtin_road = {});

// What a host's main returns once its end is done (its writes handed over,
// endThreadsBeforeExit called): `status`. While the GL driver is still
// loading or initialising (EAGLDisplayInitialising), exit's teardown would
// wait for the load and then run the driver's exit handlers under its
// initialisation; the process then ends here at once with `status`,
// without exit handlers, once what it printed is out.
int UIApplicationEnd(int status);

namespace platform_test {
// Makes the application and its delegate and runs the launch (on the calling
// thread, which must be the main thread). Returns the launch's answer.
bool launchApplication(const std::shared_ptr<UIApplicationDelegate>& delegate,
                       const PlistValue& options = {});
// Life-cycle events, delivered to the delegate on the main thread.
void willResignActive();
void didEnterBackground();
void willEnterForeground();
void didBecomeActive();
// Remote-notification events, delivered to the delegate on the main thread.
void deliverDeviceToken(const std::vector<uint8_t>& token);
void failRemoteRegistration(const std::string& error);
void deliverRemoteNotification(const PlistValue& payload);
// The entry point with a completion; returns what the delegate reported
// (none when it did not call the completion).
std::optional<UIBackgroundFetchResult> deliverRemoteNotificationWithCompletion(
    const PlistValue& payload);
std::optional<UIBackgroundFetchResult> performBackgroundFetch();
}  // namespace platform_test
