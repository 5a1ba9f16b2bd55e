// What the player tests share: solid I420 pictures, the colour the views'
// shader makes of them, a window to put views in, and a recording delegate.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/player/qv_video_player_delegate.h"
#include "platform/gles/eagl.h"
#include "platform/ui/view.h"

namespace app_test {

struct Yuv {
  uint8_t y, u, v;
};

// One picture of a single colour, planes packed without gaps.
inline std::vector<uint8_t> solidI420(int w, int h, Yuv c) {
  const size_t luma = static_cast<size_t>(w) * h;
  std::vector<uint8_t> out(luma + 2 * static_cast<size_t>(w / 2) * (h / 2));
  std::fill(out.begin(), out.begin() + luma, c.y);
  std::fill(out.begin() + luma, out.begin() + luma + (w / 2) * (h / 2), c.u);
  std::fill(out.begin() + luma + (w / 2) * (h / 2), out.end(), c.v);
  return out;
}

// The conversion the shaders make, in 8-bit RGB.
struct Rgb {
  int r, g, b;
};
inline Rgb shaderColour(Yuv c) {
  const double y = c.y / 255.0, u = c.u / 255.0 - 0.5, v = c.v / 255.0 - 0.5;
  auto to8 = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return {to8(y + 1.13983 * v), to8(y - 0.39465 * u - 0.58060 * v), to8(y + 2.03211 * u)};
}

// RGB 5-6-5 keeps 5 or 6 bits of each channel.
constexpr int kRgb565Tolerance = 10;

inline ::testing::AssertionResult near(const EAGLPixels& px, int x, int y, Rgb want, int tol) {
  if (px.empty()) return ::testing::AssertionFailure() << "nothing shown";
  const uint8_t* p = px.at(x, y);
  if (std::abs(p[0] - want.r) <= tol && std::abs(p[1] - want.g) <= tol &&
      std::abs(p[2] - want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
         << int(p[2]) << ", want " << want.r << "," << want.g << "," << want.b;
}

inline std::shared_ptr<UIWindow> putInWindow(const std::shared_ptr<UIView>& v) {
  auto w = std::make_shared<UIWindow>(CGRect{0, 0, 640, 480});
  w->addSubview(v);
  return w;
}

// Records what a view tells its delegate, as "2,1" or "c".
struct RecordingDelegate : QVVideoPlayerDelegate {
  std::string got;
  void touchArea(int64_t d) override { got += (got.empty() ? "" : ",") + std::to_string(d); }
  void touchCentralArea() override { got += (got.empty() ? "" : ",") + std::string("c"); }
};

}  // namespace app_test

// Skips the running test when the machine cannot give a GL context at all.
#define QV_SKIP_WITHOUT_GL()                                 \
  if (!EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2)) \
  GTEST_SKIP() << "no OpenGL ES 2 here: " << EAGLContext::unavailableReason()
