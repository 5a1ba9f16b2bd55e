// The road runner with a launch that does one thing on the main thread,
// within the loop's first turn:
//   platform_stall_host sleep|socket|compute SECONDS [runner options]
//   platform_stall_host print BYTES [runner options]
// "print" shows a label of that many bytes, which the runner prints with
// the screen. The road then sleeps a moment and ends.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/device/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/screen.h"
#include "platform/ui/view.h"
#include "tests/platform/stall_turns.h"

namespace {

struct Launch : UIApplicationDelegate {
  std::string what;
  double amount = 0;
  std::shared_ptr<UIWindow> window;

  bool didFinishLaunchingWithOptions(UIApplication&, const PlistValue&) override {
    if (what == "sleep") {
      stall_test::sleepFor(amount);
    } else if (what == "socket") {
      if (!stall_test::waitOnSocket(amount)) std::abort();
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
  return UIApplicationMain(
      argc - 2, argv + 2, [launch] { return launch; }, "sleep 0.05\n");
}
