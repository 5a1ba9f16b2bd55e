// The app, headless: the start-up against the SDK, each new screen printed,
// and the road of a user's normal use walked.
#include "app/shell/live_sdk_port.h"
#include "app/shell/qv_app_delegate.h"

namespace {
// The app's normal use, as far as its pages exist: the start-up shows the
// sign-in page.
constexpr const char* kBuiltinRoad =
    "# start-up\n"
    "wait \"QVLoginView\" 30\n";
}  // namespace

int main(int argc, char** argv) {
  setSdkPort(std::make_shared<LiveSdkPort>());
  return UIApplicationMain(
      argc, argv, [] { return std::make_shared<QVAppDelegate>(); }, kBuiltinRoad);
}
