// The headless test harness, set-up and time: a virtual clock pinned to a
// date and zone, a temporary app root and bundle, device settings, a captured
// log, the launch, settling and moving time, and life-cycle events.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/device/application.h"
#include "platform/device/link_counters.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/plist.h"
#include "platform/harness/drive.h"
#include "platform/harness/temp_folders.h"
#include "platform/ui/table.h"
#include "platform/ui/view.h"

namespace platform_test {

// settle() gives up after this much real time, unless the options say
// otherwise; the joins at a launch and at the end wait as long.
constexpr double kSettleRealCapSeconds = 20.0;

// Thrown when threads stay busy past the cap; the text names them.
struct SettleTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Told when a harness ends with tracked threads still busy or running past
// the caps: a test left something going that the next test would meet. The
// test programs make it a failure of the running test; without a handler
// the text goes to stderr. Answers the handler it replaces.
std::function<void(const std::string&)> setHarnessEndFailureHandler(
    std::function<void(const std::string&)> handler);

class Harness {
 public:
  struct Options {
    // 2015-01-01 10:00:00 in the zone below.
    double start = 1420077600.0;
    std::string timeZone = "Asia/Shanghai";
    // Copied into the temporary bundle when set.
    std::string bundleSource;
    int firstWeekday = 1;
    int minimumDaysInFirstWeek = 1;
    // Real time that settling, and the joins at a launch and at the end,
    // give threads before giving up.
    double threadCapSeconds = kSettleRealCapSeconds;
  };

  Harness();
  explicit Harness(Options options);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The app's home folder (NSHomeDirectory) and bundle, both temporary.
  const std::string& root() const { return root_; }
  const std::string& bundle() const { return bundle_; }
  std::string documents() const { return root_ + "/Documents"; }

  // Bundle content and device settings (before the launch).
  void setInfo(const std::string& key, const PlistValue& value);
  void writeBundleFile(const std::string& name, const std::string& bytes);
  void setScreen(std::optional<UIScreenMode> mode);
  void setMachine(const std::string& machine);
  void setLinkSource(LinkSource source);

  // Runs the start-up of a new delegate of type D on a fresh run of the app
  // (shared instances dropped, files kept).
  template <class D>
  std::shared_ptr<D> launch() {
    auto d = std::make_shared<D>();
    launchDelegate(d);
    return d;
  }
  void launchDelegate(const std::shared_ptr<UIApplicationDelegate>& delegate);

  // Runs the main loop until every tracked thread has ended or is parked and
  // nothing is queued or due. Throws SettleTimeout past the real-time cap.
  void settle();
  // Moves the virtual clock by `seconds`, firing each deadline (timer or
  // sleeper) in turn and settling between them.
  void advance(double seconds);
  double now() const;

  // Life-cycle events, each followed by settle().
  void resignActive();
  void enterBackground();
  void enterForeground();
  void becomeActive();

  std::vector<std::string> log() const;
  bool logContains(const std::string& text) const;

  // Drive, on the key window; each settles afterwards. A step a user could
  // not take (hidden, disabled, off-window, not found) throws DriveRefused.
  // Targets are "@outlet" or a shown text (findTarget).
  void tap(const std::string& target);
  void tap(const std::shared_ptr<UIView>& control);
  void type(const std::string& target, const std::string& text);
  void pressReturn();
  void selectRow(const std::string& text);
  void selectRow(const std::shared_ptr<UITableView>& table, int64_t row, int64_t section = 0);
  // direction: "left", "right", "up" or "down".
  void swipe(const std::string& direction, const std::string& target);

  // Observe.
  std::shared_ptr<UIWindow> window() const { return UIWindow::keyWindow(); }
  std::shared_ptr<UIView> find(const std::string& target) const;
  template <class T>
  std::shared_ptr<T> outlet(const std::string& name) const {
    return std::dynamic_pointer_cast<T>(find("@" + name));
  }
  // "[run time] Page (interface file)", then the screen's lines.
  std::string screen() const;
  std::vector<AnimationRecord> animations() const { return recordedAnimations(); }
  std::vector<std::string> openedURLs() const;

 private:
  Options options_;
  HeldTempFolder temp_;  // holds the home and the bundle
  std::string root_;
  std::string bundle_;
  mutable std::mutex log_m_;
  std::vector<std::string> log_;
};

}  // namespace platform_test
