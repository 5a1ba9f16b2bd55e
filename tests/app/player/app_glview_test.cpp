// The two OpenGL ES video views: colours through the shader, texture sizes,
// nothing drawn off-window, the tap grid, a broken shader, a missing plane.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "app/player/opengl_view20.h"
#include "app/player/painting_view.h"
#include "platform/core/log.h"
#include "platform/harness/harness.h"
#include "tests/app/player/held_display.h"
#include "tests/app/player/player_support.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {
namespace {

constexpr double kViewW = 40, kViewH = 30;  // points; 80 x 60 pixels at scale 2

class glview : public ::testing::Test {
 protected:
  platform_test::Harness h{withEventWaits({})};
};

TEST_F(glview, SolidColoursThroughTheShaderWithABlackBorder) {
  QV_SKIP_WITHOUT_GL();
  auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  auto window = putInWindow(view);
  struct row {
    const char* name;
    Yuv yuv;
  };
  const row rows[] = {{"red", {82, 90, 240}},
                      {"green", {145, 54, 34}},
                      {"blue", {41, 240, 110}},
                      {"grey", {128, 128, 128}}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto frame = solidI420(32, 24, r.yuv);
    view->displayYUV420pData(frame.data(), 32, 24);
    const EAGLPixels& px = view->eaglLayer().contents();
    ASSERT_EQ(px.width, 80);
    ASSERT_EQ(px.height, 60);
    EXPECT_TRUE(near(px, 40, 30, shaderColour(r.yuv), kRgb565Tolerance));
    EXPECT_TRUE(near(px, 1, 1, shaderColour(r.yuv), kRgb565Tolerance));
    for (auto [x, y] : {std::pair{0, 30}, {79, 30}, {40, 0}, {40, 59}})
      EXPECT_TRUE(near(px, x, y, {0, 0, 0}, 0)) << "border";
  }
  // Red and blue are told apart, not only matched to a formula.
  EXPECT_GT(shaderColour(rows[0].yuv).r, 200);
  EXPECT_GT(shaderColour(rows[2].yuv).b, 200);
}

TEST_F(glview, FirstRowOfThePictureIsAtTheTop) {
  QV_SKIP_WITHOUT_GL();
  auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  auto window = putInWindow(view);
  auto frame = solidI420(32, 24, {0, 128, 128});
  std::fill(frame.begin(), frame.begin() + 32 * 12, 255);  // upper half white
  view->displayYUV420pData(frame.data(), 32, 24);
  const EAGLPixels& px = view->eaglLayer().contents();
  EXPECT_TRUE(near(px, 40, 10, {255, 255, 255}, kRgb565Tolerance));
  EXPECT_TRUE(near(px, 40, 50, {0, 0, 0}, kRgb565Tolerance));
}

TEST_F(glview, TexturesFollowThePictureSize) {
  QV_SKIP_WITHOUT_GL();
  auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  auto window = putInWindow(view);
  struct row {
    int w, h;
    int allocations;
  };
  for (const row& r : {row{640, 480, 1}, row{640, 480, 1}, row{1280, 720, 2}}) {
    const auto frame = solidI420(r.w, r.h, {128, 128, 128});
    view->displayYUV420pData(frame.data(), r.w, r.h);
    EXPECT_EQ(view->textureAllocations(), r.allocations);
    EXPECT_EQ(view->textureSize(0).width, r.w);
    EXPECT_EQ(view->textureSize(0).height, r.h);
    for (int plane : {1, 2}) {
      EXPECT_EQ(view->textureSize(plane).width, r.w / 2);
      EXPECT_EQ(view->textureSize(plane).height, r.h / 2);
    }
    EXPECT_EQ(view->videoWidth(), static_cast<uint32_t>(r.w));
    EXPECT_EQ(view->videoHeight(), static_cast<uint32_t>(r.h));
  }
}

TEST_F(glview, NothingIsDrawnOffWindow) {
  QV_SKIP_WITHOUT_GL();
  auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  const auto frame = solidI420(32, 24, {200, 128, 128});
  view->displayYUV420pData(frame.data(), 32, 24);
  view->clearFrame();
  EXPECT_EQ(view->eaglLayer().presentCount(), 0u);
  EXPECT_EQ(view->textureAllocations(), 0);
  EXPECT_EQ(view->videoWidth(), 0u);

  auto window = putInWindow(view);
  view->displayYUV420pData(frame.data(), 32, 24);
  EXPECT_EQ(view->eaglLayer().presentCount(), 1u);
  view->removeFromSuperview();
  view->displayYUV420pData(frame.data(), 32, 24);
  EXPECT_EQ(view->eaglLayer().presentCount(), 1u);
}

TEST_F(glview, ClearFrameShowsBlack) {
  QV_SKIP_WITHOUT_GL();
  auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  auto window = putInWindow(view);
  const auto frame = solidI420(32, 24, {200, 128, 128});
  view->displayYUV420pData(frame.data(), 32, 24);
  view->clearFrame();
  EXPECT_EQ(view->eaglLayer().presentCount(), 2u);
  EXPECT_TRUE(near(view->eaglLayer().contents(), 40, 30, {0, 0, 0}, 0));
}

TEST_F(glview, LayoutRebuildsTheRenderBufferForNewBounds) {
  QV_SKIP_WITHOUT_GL();
  auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  auto window = putInWindow(view);
  view->setBounds({0, 0, 60, 50});
  view->layoutSubviews();
  h.settle();
  const auto frame = solidI420(32, 24, {82, 90, 240});
  view->displayYUV420pData(frame.data(), 32, 24);
  const EAGLPixels& px = view->eaglLayer().contents();
  EXPECT_EQ(px.width, 120);
  EXPECT_EQ(px.height, 100);
  EXPECT_TRUE(near(px, 119, 50, {0, 0, 0}, 0));
  EXPECT_TRUE(near(px, 118, 50, shaderColour({82, 90, 240}), kRgb565Tolerance));
}

TEST_F(glview, BrokenShaderFailsInitWithTheCompilerMessage) {
  QV_SKIP_WITHOUT_GL();
  struct row {
    const char* text;
    const char* logged;  // "" = any non-empty compiler message
  };
  for (const row& r :
       {row{"void main(void) { this is not glsl }", ""}, row{nullptr, "Error loading shader"}}) {
    std::vector<std::string> log;
    auto previous = platform_test::setLogSink([&](const std::string& s) { log.push_back(s); });
    setOpenGLView20FragmentShader(r.text);
    auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
    resetOpenGLView20Shaders();
    platform_test::setLogSink(previous);
    EXPECT_FALSE(view);
    ASSERT_FALSE(log.empty());
    if (*r.logged) {
      EXPECT_EQ(log.back(), r.logged);
    }
  }
  EXPECT_TRUE(OpenGLView20::initWithFrame({0, 0, kViewW, kViewH}));
}

// ---- a view opened while the GL driver still loads

// The display is initialised once per process: each row runs in a child.
class glview_lateDeathTest : public glview {};

struct late_row {
  const char* name;
  bool give_up;        // the launch's wait gave up on the display
  bool driver_fails;   // the held initialisation fails once released
  bool broken_shader;  // the late set-up meets a shader that does not compile
  bool shown;          // a picture shows once the display's initialisation has ended
};

// Draws on a thread of the app, as the live page's display thread does;
// false when the draw did not return.
bool drawInBackground(const std::shared_ptr<OpenGLView20>& view, const std::vector<uint8_t>& frame,
                      int w, int h) {
  return runInBackgroundUntilDone("display", [&] { view->displayYUV420pData(frame.data(), w, h); });
}

// A view made while the display initialises comes without GL, shows nothing
// and waits for nothing; once the initialisation has ended, its next draw
// makes its GL (for the bounds it has by then) and shows the picture, and a
// layout rebuilds its render buffer. "" or what went wrong.
// What the app logged, from any thread.
struct log_copy_t {
  std::mutex m;
  std::string text;
  static log_copy_t& get() {
    static auto* l = new log_copy_t;
    return *l;
  }
  static std::string text_now() {
    std::lock_guard<std::mutex> l(get().m);
    return get().text;
  }
};

void copyLogs() {
  platform_test::setLogSink([](const std::string& s) {
    std::lock_guard<std::mutex> l(log_copy_t::get().m);
    log_copy_t::get().text += s + "\n";
  });
}

// "" when the log says `why` once and nothing more about the view `view`.
std::string saidOnce(const char* why, const char* view) {
  const std::string logged = log_copy_t::text_now();
  const size_t said = logged.find(why);
  if (said == std::string::npos) return std::string("the log does not say ") + why;
  if (logged.find(view, said + 1) != std::string::npos) return "said more than once";
  return "";
}

std::string lateView(platform_test::Harness& h, const late_row& r) {
  copyLogs();
  std::string fault = HeldDisplay::hold(r.give_up, r.driver_fails);
  if (!fault.empty()) return fault;
  auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
  if (!view) return "no view while the display initialises";
  auto window = putInWindow(view);
  const Yuv red{82, 90, 240};
  const auto frame = solidI420(32, 24, red);
  if (!drawInBackground(view, frame, 32, 24)) return "a draw before the display waited for it";
  view->clearFrame();
  if (view->eaglLayer().presentCount() != 0) return "something shown before the display";
  if (view->textureAllocations() != 0 || view->videoWidth() != 0)
    return "textures allocated before the display";
  // Bounds that change meanwhile are the ones the late set-up takes.
  view->setBounds({0, 0, 60, 50});
  view->layoutSubviews();
  settleOrFail(h);
  if (r.broken_shader) setOpenGLView20FragmentShader("void main(void) { not glsl }");
  fault = HeldDisplay::release();
  if (!fault.empty()) return fault;
  for (int i = 0; i < 2; ++i)
    if (!drawInBackground(view, frame, 32, 24)) return "a draw after the display did not return";
  const EAGLPixels px = view->eaglLayer().contentsCopy();
  if (!r.shown) {
    if (view->eaglLayer().presentCount() != 0) return "a picture without a working set-up";
    // Said once, however many pictures come.
    return saidOnce(r.driver_fails ? "video view: no GL context: " : "error", "video view:");
  }
  if (view->eaglLayer().presentCount() != 2) return "the pictures after the display not shown";
  if (px.width != 120 || px.height != 100) return "not drawn for the view's bounds";
  if (!near(px, 60, 50, shaderColour(red), kRgb565Tolerance)) return "not the picture's colour";
  if (view->videoWidth() != 32 || view->textureSize(0).width != 32 ||
      view->textureAllocations() != 1)
    return "sizes not kept";
  view->setBounds({0, 0, kViewW, kViewH});
  view->layoutSubviews();
  settleOrFail(h);
  if (!drawInBackground(view, frame, 32, 24)) return "a draw after the layout did not return";
  if (view->eaglLayer().contentsCopy().width != 80) return "the layout did not rebuild";
  return "";
}

TEST_F(glview_lateDeathTest, AViewOpenedWhileTheDriverLoadsDrawsOnceItHasLoaded) {
  const late_row rows[] = {{"wait_given_up", true, false, false, true},
                           {"wait_under_way", false, false, false, true},
                           {"driver_fails", true, true, false, false},
                           {"broken_shader", true, false, true, false}};
  for (const late_row& r : rows) {
    SCOPED_TRACE(r.name);
    expectHeldChildEndsCleanly([&] { return lateView(h, r); }, [] { return log_copy_t::text_now(); });
  }
}

// ---- taps

struct tapped {
  std::function<void(const UITouchSet&, const UIEvent&)> end;
  std::shared_ptr<UIView> view;
};

std::string tap(const tapped& t, std::vector<CGPoint> fingers) {
  UITouchSet set;
  for (CGPoint p : fingers) set.insert(std::make_shared<UITouch>(t.view, p, p));
  t.end(set, UIEvent(set));
  return {};
}

void checkTapTable(const tapped& t, const std::shared_ptr<RecordingDelegate>& d) {
  // Bounds 40 x 30: central zone x 15..25, y 11.25..18.75.
  struct row {
    std::vector<CGPoint> fingers;
    const char* want;
  };
  const std::vector<row> rows = {
      {{{5, 5}}, "2,1"},   {{{20, 5}}, "1"},    {{{35, 5}}, "4,1"},  {{{5, 15}}, "2"},
      {{{20, 15}}, "c"},   {{{35, 15}}, "4"},   {{{5, 25}}, "2,3"},  {{{20, 25}}, "3"},
      {{{35, 25}}, "3,4"}, {{{0.05, 15}}, "c"}, {{{0.05, 25}}, "c"}, {{{20, 0.05}}, "c"},
      {{{41, 15}}, "c"},   {{{20, 31}}, "c"},   {{{40, 30}}, "3,4"}, {{{5, 5}, {35, 25}}, ""},
  };
  for (const row& r : rows) {
    d->got.clear();
    tap(t, r.fingers);
    EXPECT_EQ(d->got, r.want) << "at " << r.fingers[0].x << "," << r.fingers[0].y;
  }
}

TEST_F(glview, TapGridOfTheLiveView) {
  QV_SKIP_WITHOUT_GL();
  auto view = OpenGLView20::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  auto d = std::make_shared<RecordingDelegate>();
  view->setVideoPlayerDelegate(d);
  checkTapTable({[&](const UITouchSet& s, const UIEvent& e) { view->touchesEnded(s, e); }, view},
                d);
  view->touchArea(4);
  EXPECT_EQ(d->got, "4");
}

TEST_F(glview, TapGridOfThePlaybackView) {
  QV_SKIP_WITHOUT_GL();
  auto view = PaintingView::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  auto d = std::make_shared<RecordingDelegate>();
  view->setVideoPlayerDelegate(d);
  checkTapTable({[&](const UITouchSet& s, const UIEvent& e) { view->touchesEnded(s, e); }, view},
                d);
}

// ---- the playback view

struct planes_t {
  std::vector<uint8_t> y, u, v;
  yuv_planes rec{};
};

// Planes of one colour with the given strides, each exactly as large as
// its stride and rows make it.
planes_t solidPlanes(int w, int h, Yuv c, int ystride, int ustride, int vstride) {
  planes_t p;
  p.y.assign(static_cast<size_t>(ystride) * h, c.y);
  p.u.assign(static_cast<size_t>(ustride) * (h / 2), c.u);
  p.v.assign(static_cast<size_t>(vstride) * (h / 2), c.v);
  p.rec = {w, h, ystride, ustride, vstride, p.y.data(), p.u.data(), p.v.data()};
  return p;
}

TEST_F(glview, PlaybackViewDrawsPlanesAndSkipsANullOne) {
  QV_SKIP_WITHOUT_GL();
  auto view = PaintingView::initWithFrame({0, 0, kViewW, kViewH});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->backingWidth(), 40);
  EXPECT_EQ(view->viewportWidth(), 40);
  const Yuv red{82, 90, 240};
  // The V plane is narrower than the U plane: each is read with its own
  // stride and never past its end.
  planes_t p = solidPlanes(32, 24, red, 48, 24, 16);
  view->DisplayYUVdata(p.rec);
  EXPECT_EQ(view->eaglLayer().presentCount(), 1u);
  EXPECT_TRUE(near(view->eaglLayer().contents(), 20, 15, shaderColour(red), 3));

  for (int missing = 0; missing < 3; ++missing) {
    yuv_planes rec = p.rec;
    (missing == 0 ? rec.y : missing == 1 ? rec.u : rec.v) = nullptr;
    view->DisplayYUVdata(rec);
    EXPECT_EQ(view->eaglLayer().presentCount(), 1u) << "plane " << missing;
  }
  view->erase();
  EXPECT_EQ(view->eaglLayer().presentCount(), 2u);
  EXPECT_TRUE(near(view->eaglLayer().contents(), 20, 15, {0, 0, 0}, 0));
}

// ---- the playback view opened while the GL driver still loads

class glview_playbackLateDeathTest : public glview {};

struct playback_late_row {
  const char* name;
  bool held;          // opened while the display's initialisation is held
  bool give_up;       // the launch's wait gave up on the display
  bool driver_fails;  // the driver fails (once released, or before the open)
  bool shown;         // a picture shows once the display's initialisation has ended
};

// Runs `fn` on a thread of the app, as the playback page's display loop
// draws; false when it did not return.
bool onDrawingThread(const std::function<void()>& fn) {
  return runInBackgroundUntilDone("playback", fn);
}

// A playback view made while the display initialises comes without GL,
// draws nothing and waits for nothing, nor does one dropped then; once the
// initialisation has ended, its next draw makes its GL (for the bounds it
// has by then) and shows the picture, and a layout rebuilds its frame
// buffer. A driver that failed before the open still fails the open. ""
// or what went wrong.
std::string latePlaybackView(platform_test::Harness& h, const playback_late_row& r) {
  copyLogs();
  if (!r.held) {
    setenv("LIBGL_DRIVERS_PATH", "/nonexistent-gl-drivers", 1);
    if (PaintingView::initWithCoder({0, 0, kViewW, kViewH})) return "a view without a driver";
    // Opened on the main thread, which makes no context, it still knows.
    if (PaintingView::initWithCoder({0, 0, kViewW, kViewH}, /*onMainThread=*/true))
      return "a main-thread view without a driver";
    return "";
  }
  std::string fault = HeldDisplay::hold(r.give_up, r.driver_fails);
  if (!fault.empty()) return fault;
  // As the playback page makes it: 80 x 60 pixels.
  auto view = PaintingView::initWithCoder({0, 0, kViewW, kViewH});
  if (!view) return "no view while the display initialises";
  if (!PaintingView::initWithFrame({0, 0, kViewW, kViewH})) return "no second view";
  const Yuv red{82, 90, 240};
  planes_t p = solidPlanes(32, 24, red, 32, 16, 16);
  if (!onDrawingThread([&] { view->DisplayYUVdata(p.rec); }))
    return "a draw before the display waited for it";
  if (!onDrawingThread([&] { view->erase(); })) return "an erase before the display waited for it";
  if (view->eaglLayer().presentCount() != 0) return "something shown before the display";
  if (view->backingWidth() != 0) return "a frame buffer before the display";
  // Bounds that change meanwhile are the ones the late set-up takes.
  view->setBounds({0, 0, 30, 25});
  view->layoutSubviews();
  settleOrFail(h);
  fault = HeldDisplay::release();
  if (!fault.empty()) return fault;
  for (int i = 0; i < 2; ++i)
    if (!onDrawingThread([&] { view->DisplayYUVdata(p.rec); }))
      return "a draw after the display did not return";
  if (!r.shown) {
    if (!onDrawingThread([&] { view->erase(); })) return "an erase did not return";
    if (view->eaglLayer().presentCount() != 0) return "a picture without a working set-up";
    return saidOnce("playback view: no GL context: ", "playback view:");
  }
  const EAGLPixels px = view->eaglLayer().contentsCopy();
  if (view->eaglLayer().presentCount() != 2) return "the pictures after the display not shown";
  if (px.width != 60 || px.height != 50 || view->backingWidth() != 60 ||
      view->viewportHeight() != 50)
    return "not drawn for the view's bounds";
  if (!near(px, 30, 25, shaderColour(red), 3)) return "not the picture's colour";
  view->setBounds({0, 0, kViewW, kViewH});
  view->layoutSubviews();
  settleOrFail(h);
  if (!onDrawingThread([&] { view->DisplayYUVdata(p.rec); }))
    return "a draw after the layout did not return";
  if (view->eaglLayer().contentsCopy().width != 80) return "the layout did not rebuild";
  if (!onDrawingThread([&] { view->erase(); })) return "an erase did not return";
  if (!near(view->eaglLayer().contentsCopy(), 40, 30, {0, 0, 0}, 0)) return "not erased";
  return "";
}

TEST_F(glview_playbackLateDeathTest, AViewOpenedWhileTheDriverLoadsDrawsOnceItHasLoaded) {
  const playback_late_row rows[] = {{"wait_given_up", true, true, false, true},
                                    {"wait_under_way", true, false, false, true},
                                    {"driver_fails", true, true, true, false},
                                    {"driver_failed_before_the_open", false, false, true, false}};
  for (const playback_late_row& r : rows) {
    SCOPED_TRACE(r.name);
    expectHeldChildEndsCleanly([&] { return latePlaybackView(h, r); }, [] { return log_copy_t::text_now(); });
  }
}

}  // namespace
}  // namespace app_test
