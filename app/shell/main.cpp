// The app, headless: the start-up against the SDK, each new screen printed,
// and the road of a user's normal use walked.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/alarms/qv_notification_view_controller.h"
#include "app/devices/qv_app_pages.h"
#include "app/lan/qv_lan_device_controller.h"
#include "app/patrol/qv_pedestrian_counting_controller.h"
#include "app/patrol/qv_shop_round_controller.h"
#include "app/player/qv_record_play_opener.h"
#include "app/shell/live_sdk_port.h"
#include "app/shell/main_job.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_lan_device_page.h"
#include "app/shell/qv_messages_page.h"
#include "app/shell/qv_people_counting_page.h"
#include "app/shell/qv_shop_round_page.h"
#include "platform/core/thread.h"
#include "platform/gles/eagl.h"
#include "platform/media/http_fetcher.h"

namespace {
// The app's normal use, as far as its pages exist: the start-up shows the
// sign-in page.
constexpr const char* kBuiltinRoad =
    "# start-up\n"
    "wait \"QVLoginView\" 30\n";

// Takes "--display-wait SECONDS" out of the arguments: the longest the
// launch waits for the GL driver (tests shorten it).
double takeDisplayWaitOption(int& argc, char** argv) {
  double seconds = kEAGLDisplayWaitSeconds;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--display-wait") != 0 || i + 1 >= argc) {
      argv[kept++] = argv[i];
      continue;
    }
    char* end = nullptr;
    seconds = std::strtod(argv[++i], &end);
    if (end == argv[i] || *end || !std::isfinite(seconds) || seconds < 0)
      throw std::invalid_argument("--display-wait takes a number of seconds");
  }
  argc = kept;
  argv[argc] = nullptr;
  return seconds;
}
}  // namespace

// qvapp [--sign-in USER:PASSWORD] [--display-wait SECONDS] [platform
// options]: with --sign-in the app signs in at once with that account (no
// road) and ends after the traffic has ticked twice.
int main(int argc, char** argv) {
  setSdkPort(std::make_shared<LiveSdkPort>());
  installAppPages();
  setLanDevicePageMaker([] { return std::make_shared<QVLANDeviceController>(); });
  setMessagesPageMaker(makeNotificationPage);
  setShopRoundPageMaker([] { return std::make_shared<QVShopRoundController>(); });
  registerRecordPlayOpener();
  setPeopleCountingPageMaker([] { return std::make_shared<QVPedestrianCountingController>(); });
  // Alarm snapshots and patrol pictures come over HTTP.
  ImageLoader::sharedLoader().setFetcher(makeHttpImageFetcher());
  std::optional<MainJobAccount> account;
  double display_wait = kEAGLDisplayWaitSeconds;
  try {
    account = takeSignInOption(argc, argv);
    display_wait = takeDisplayWaitOption(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  // The video pages' first drawing context would otherwise load the GL
  // driver on the main thread. It is loaded before the loop's first turn:
  // the loader's locks it holds meanwhile stop every thread the launch
  // starts, for seconds on a busy machine. A driver that never ends its
  // loading does not keep the app from starting: it goes on without
  // pictures.
  // The SDK's own worker threads are made before that load begins, as the
  // platform's spare threads are (EAGLPrepareDisplay): a thread start waits
  // for the loader while the driver loads. The launch's start of the SDK
  // then finds them there.
  sdk().sdk_init();
  EAGLPrepareDisplay();
  EAGLAwaitDisplay(display_wait);
  if (!account) {
    std::shared_ptr<QVAppDelegate> app;
    const int rc = UIApplicationMain(
        argc, argv,
        [&app] {
          app = std::make_shared<QVAppDelegate>();
          return app;
        },
        kBuiltinRoad);
    // A road may end signed in.
    if (app) endMainJobSession(*app);
    // The process ends with the pages and the SDK's threads still running:
    // what they use is never destroyed. No thread of ours ends beside the
    // libraries' teardown.
    endThreadsBeforeExit();
    return UIApplicationEnd(rc);
  }
  std::shared_ptr<MainJobDelegate> run;
  const int rc = UIApplicationMain(argc, argv, [&run, &account] {
    run = std::make_shared<MainJobDelegate>(*account);
    return run;
  });
  // The run's end, or a signal before it: the session ends here, as after
  // a road.
  if (run) endMainJobSession(*run);
  endThreadsBeforeExit();
  return UIApplicationEnd(rc != 0 ? rc : (run && run->succeeded() ? 0 : 1));
}
