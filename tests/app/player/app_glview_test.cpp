// The two OpenGL ES video views: colours through the shader, texture sizes,
// nothing drawn off-window, the tap grid, a broken shader, a missing plane.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/player/opengl_view20.h"
#include "app/player/painting_view.h"
#include "platform/core/log.h"
#include "platform/harness/harness.h"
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

}  // namespace
}  // namespace app_test
