// The road runner with a launch that does one thing on the main thread,
// within the loop's first turn:
//   platform_stall_host sleep|socket|condition|lock|compute SECONDS [runner options]
//   platform_stall_host print BYTES [runner options]
// "lock" waits for a lock that a busy thread holds. "print" shows a label
// of that many bytes, which the runner prints with the screen. Or, after
// the launch, between the loop's turns:
//   platform_stall_host corelock SECONDS [runner options]
// another thread holds the lock that the loop takes between its turns. The
// road then sleeps a moment and ends. Or, with a road of the runner's
// options (--road):
//   platform_stall_host held-display SECONDS [runner options]
// a video view, and the GL display's initialisation (the driver's load)
// held until a timer of the main loop SECONDS after the launch. The turn
// after the one that lets the load go waits for the display and draws the
// view's first picture, so the road's look at the screen in the turn that
// let it go finds none, and the one after finds it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/core_state.h"
#include "platform/core/runloop.h"
#include "platform/device/application.h"
#include "platform/gles/eagl.h"
#include "platform/ui/controls.h"
#include "platform/ui/screen.h"
#include "platform/ui/view.h"
#include "tests/platform/stall_turns.h"
#include "tests/support/gl_target.h"

namespace {

// When the core lock is taken after the launch, and how long the road
// runs then: past the hold's end.
constexpr double kCoreLockAfter = 0.2;

// The longest the display is held whatever happens, so a host that lost
// its timer still ends.
constexpr std::chrono::duration<double> kHoldBound(60);

// A video view that shows one layer; the main thread switches it.
class PictureView : public UIView, public EAGLDrawingView {
 public:
  explicit PictureView(const CGRect& frame)
      : UIView(frame), shown_(std::make_shared<CAEAGLLayer>(8, 8)) {}
  const CAEAGLLayer& drawingLayer() const override { return *shown_; }
  void show(std::shared_ptr<CAEAGLLayer> layer) { shown_ = std::move(layer); }

 private:
  std::shared_ptr<CAEAGLLayer> shown_;
};

// Never freed: the display's thread may still use them at the process's
// end.
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
};
Hold* const g_hold = new Hold;
qvtest::gl_target* g_target = nullptr;

// The launch of "held-display" (see the top).
void holdTheDisplay(UIWindow& window, double seconds) {
  auto view = std::make_shared<PictureView>(CGRect{0, 0, 160, 120});
  window.addSubview(view);
  platform_test::setEGLInitialiseHook([] {
    std::unique_lock<std::mutex> l(g_hold->m);
    g_hold->cv.wait_for(l, kHoldBound, [] { return g_hold->released; });
  });
  EAGLPrepareDisplay();
  std::weak_ptr<PictureView> weak = view;
  NSTimer::scheduledTimerWithTimeInterval(
      seconds,
      [weak] {
        {
          std::lock_guard<std::mutex> l(g_hold->m);
          g_hold->released = true;
          g_hold->cv.notify_all();
        }
        // The next turn draws the picture, whatever the load's end takes:
        // it waits for it on the main thread (a road run without the
        // stall check).
        NSRunLoop::mainRunLoop().post([weak] {
          auto v = weak.lock();
          if (!v || !EAGLAwaitDisplay(kHoldBound.count())) return;
          g_target = new qvtest::gl_target(8, 8);
          if (!g_target->ok()) {
            std::fprintf(stderr, "no GL here: %s\n", g_target->why().c_str());
            return;
          }
          glClearColor(0, 1, 0, 1);
          glClear(GL_COLOR_BUFFER_BIT);
          g_target->present();
          EAGLContext::setCurrentContext(nullptr);
          // The target lives for the process: the layer is only borrowed.
          v->show(std::shared_ptr<CAEAGLLayer>(std::shared_ptr<CAEAGLLayer>{}, &g_target->layer()));
        });
      },
      false);
}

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
    } else if (what == "held-display") {
      window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
      window->makeKeyAndVisible();
      holdTheDisplay(*window, amount);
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
  // A road that fails while the display is held ends as the app does.
  return UIApplicationEnd(UIApplicationMain(
      argc - 2, argv + 2, [launch] { return launch; }, road));
}
