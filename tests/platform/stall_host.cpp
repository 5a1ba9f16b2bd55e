// The road runner with a launch that does one thing on the main thread,
// within the loop's first turn:
//   platform_stall_host sleep|socket|condition|lock|compute SECONDS [runner options]
//   platform_stall_host print BYTES [runner options]
// "lock" waits for a lock that a busy thread holds. "print" shows a label
// of that many bytes, which the runner prints with the screen. Or, after
// the launch, between the loop's turns:
//   platform_stall_host corelock SECONDS [runner options]
// another thread holds the lock that the loop takes between its turns. The
// road then sleeps a moment and ends.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/core_state.h"
#include "platform/device/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/screen.h"
#include "platform/ui/view.h"
#include "tests/platform/stall_turns.h"

namespace {

// When the core lock is taken after the launch, and how long the road
// runs then: past the hold's end.
constexpr double kCoreLockAfter = 0.2;

struct Launch : UIApplicationDelegate {
  std::string what;
  double amount = 0;
  std::shared_ptr<UIWindow> window;
  std::thread holder;

  ~Launch() override {
    if (holder.joinable()) holder.join();
  }

  bool didFinishLaunchingWithOptions(UIApplication&, const PlistValue&) override {
    if (what == "sleep") {
      stall_test::sleepFor(amount);
    } else if (what == "socket") {
      if (!stall_test::waitOnSocket(amount)) std::abort();
    } else if (what == "condition") {
      stall_test::waitOnCondition(amount);
    } else if (what == "lock") {
      stall_test::waitOnBusyLock(amount);
    } else if (what == "corelock") {
      // Once the launch's turn is over, while the loop waits between turns.
      holder = std::thread([seconds = amount] {
        stall_test::sleepFor(kCoreLockAfter);
        std::mutex& m = platform_detail::core().m;
        stall_test::LockHolder hold(m, seconds, true);
      });
      // The app ends by exit(), never destroying this delegate; the road
      // outlasts the hold, so the thread has ended by then.
      holder.detach();
    } else if (what == "compute") {
      stall_test::compute(amount);
    } else if (what == "print") {
      window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
      auto label = std::make_shared<UILabel>(CGRect{0, 0, 100, 20});
      label->setText(std::string(static_cast<size_t>(amount), 'x'));
      window->addSubview(label);
      window->makeKeyAndVisible();
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto launch = std::make_shared<Launch>();
  launch->what = argv[1];
  launch->amount = std::atof(argv[2]);
  // The runner's options follow.
  argv[2] = argv[0];
  const std::string road =
      launch->what == "corelock"
          ? "sleep " + std::to_string(kCoreLockAfter + launch->amount + 0.5) + "\n"
          : "sleep 0.05\n";
  return UIApplicationMain(
      argc - 2, argv + 2, [launch] { return launch; }, road);
}
