// The YUV renderer drawn into an offscreen layer and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/sdk/media/renderer_reference.h"

namespace {

using qvtest::quad_layout;

struct geometry {
  const char* name;
  int width, height, ystride, ustride, vstride;
};
void PrintTo(const geometry& g, std::ostream* os) { *os << g.name; }

// One view of the frame's size with the renderer initialised on its context.
class RendererView {
 public:
  explicit RendererView(int width, int height) : target(width, height) {
    if (!target.ok()) return;
    gl_yuv_init();
    gl_yuv_viewport(width, height);
  }
  ~RendererView() { gl_yuv_free(); }
  qvtest::gl_target target;
};

GLint position_location() { return glGetAttribLocation(gl_yuv_state().program, "vPosition"); }

class Geometry : public ::testing::TestWithParam<geometry> {};

// Every pixel of the first and of a later draw is the shader's colour of the
// picture sampled where that draw's layout puts it; in particular no stride
// padding is shown and the first picture row is at the top.
TEST_P(Geometry, DrawsMatchShaderFormula) {
  const geometry g = GetParam();
  RendererView view(g.width, g.height);
  QV_REQUIRE_GL(view.target);
  ASSERT_NE(gl_yuv_state().program, 0u);
  const auto frame = qvtest::make_frame(g.width, g.height, g.ystride, g.ustride, g.vstride);

  const bool first_moved = position_location() != 0;
  auto first = qvtest::draw(view.target, frame);
  ASSERT_EQ(first.width, g.width);
  EXPECT_EQ(gl_yuv_state().position_moved != 0, first_moved);
  auto rep = qvtest::compare_to_shader(first, frame, qvtest::layout_used(), qvtest::k_gl_tolerance);
  EXPECT_EQ(rep.over, 0) << "first draw: max " << rep.max << " first " << rep.first;

  for (int i = 0; i < 2; ++i) {
    auto later = qvtest::draw(view.target, frame);
    EXPECT_EQ(qvtest::layout_used(), quad_layout::widened);
    rep = qvtest::compare_to_shader(later, frame, quad_layout::widened, qvtest::k_gl_tolerance);
    EXPECT_EQ(rep.over, 0) << "draw " << i + 2 << ": max " << rep.max << " first " << rep.first;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Renderer, Geometry,
    ::testing::Values(geometry{"640x480_in_704_stride", 640, 480, 704, 352, 352},
                      geometry{"stride_equals_width", 320, 240, 320, 160, 160},
                      geometry{"odd_height", 64, 37, 64, 32, 32},
                      // Rows not 4-byte aligned, and U and V strides that differ.
                      geometry{"unaligned_strides", 90, 50, 93, 47, 49}),
    [](const auto& info) { return std::string(info.param.name); });

// The first draw after init uses where the first link put vPosition; it
// binds vPosition to 1 and a_texCoord to 0, so every later draw finds it
// moved and uses the widened positions.
TEST(Renderer, FirstDrawThenLaterDraws) {
  RendererView view(640, 480);
  QV_REQUIRE_GL(view.target);
  const auto frame = qvtest::make_frame(640, 480, 704, 352, 352);
  const GLint first_location = position_location();
  std::printf("first link put vPosition at %d\n", first_location);

  auto first = qvtest::draw(view.target, frame);
  EXPECT_EQ(gl_yuv_state().position_moved, first_location != 0 ? 1 : 0);
  auto second = qvtest::draw(view.target, frame);
  EXPECT_EQ(gl_yuv_state().position_moved, 1);
  EXPECT_EQ(position_location(), 1);
  EXPECT_EQ(glGetAttribLocation(gl_yuv_state().program, "a_texCoord"), 0);

  if (first_location == 0) {
    // The cropped first draw and the widened later one differ towards the
    // right edge, where the widened quad stretches the picture by about
    // 0.005 of the view's width.
    auto rep =
        qvtest::compare_to_shader(first, frame, quad_layout::widened, qvtest::k_gl_tolerance);
    EXPECT_GT(rep.max, 2 * qvtest::k_gl_tolerance);
    EXPECT_NE(first.rgba, second.rgba);
  }
  // A new init builds a new program, whose first link is again unbound.
  gl_yuv_init();
  EXPECT_EQ(position_location(), first_location);
}

// Only the picture's 640 columns are shown, never the 64 padding columns:
// a grey picture in a white-padded buffer is grey everywhere.
TEST(Renderer, ShowsOnlyPictureColumns) {
  RendererView view(640, 480);
  QV_REQUIRE_GL(view.target);
  auto grey = [](int, int) -> uint8_t { return 100; };
  auto neutral = [](int, int) -> uint8_t { return 128; };
  auto frame = qvtest::make_frame(640, 480, 704, 352, 352, grey, neutral, neutral);
  // Neutral chroma padding keeps this about the luma columns alone.
  for (auto* p : {&frame.u, &frame.v}) std::fill(p->begin(), p->end(), 128);
  for (int draw = 0; draw < 2; ++draw) {
    auto px = qvtest::draw(view.target, frame);
    ASSERT_EQ(px.width, 640);
    int worst = 0;
    for (int r = 0; r < px.height; ++r)
      for (int c = 0; c < px.width; ++c)
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(px.at(c, r)[ch] - 100));
    EXPECT_LE(worst, 1) << "draw " << draw + 1;
  }
}

// The GPU's picture matches the CPU's table-driven conversion of the same
// planes, within the gap between their coefficients.
TEST(Renderer, MatchesCpuConversion) {
  RendererView view(640, 480);
  QV_REQUIRE_GL(view.target);
  const auto frame = qvtest::make_frame(640, 480, 704, 352, 352);
  // Later draws stretch the picture slightly; a draw crops the texture
  // exactly when its relink finds vPosition at 0. Bound before that link,
  // it is there whatever this GL would have chosen.
  glBindAttribLocation(gl_yuv_state().program, 0, "vPosition");
  glBindAttribLocation(gl_yuv_state().program, 1, "a_texCoord");
  auto px = qvtest::draw(view.target, frame);
  ASSERT_EQ(gl_yuv_state().position_moved, 0);
  auto d = qvtest::compare_to_cpu(px, frame);
  EXPECT_EQ(d.compared, 639L * 480);  // smooth chroma: every pixel but the last column
  EXPECT_EQ(d.within, d.compared) << "first pixel beyond: " << d.first_over;
  std::printf("mean channel difference to the CPU conversion: %.2f\n", d.mean);
  EXPECT_LT(d.mean, 4.0);
}

}  // namespace
