// The YUV renderer's kept frame, its missing-frame path and its failure
// reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/sdk/media/renderer_reference.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::quad_layout;

constexpr int k_w = 640, k_h = 480;

class RendererFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!target.ok()) GTEST_SKIP() << "no OpenGL ES 2 here: " << target.why();
    gl_yuv_init();
    gl_yuv_viewport(k_w, k_h);
  }
  void TearDown() override { gl_yuv_free(); }

  // Draws and checks the picture against the shader formula.
  void expect_drawn(const qvtest::test_frame& f, const char* what) {
    auto px = qvtest::draw(target, f);
    ASSERT_EQ(px.width, k_w) << what;
    auto rep = qvtest::compare_to_shader(px, f, qvtest::layout_used(), qvtest::k_gl_tolerance);
    EXPECT_EQ(rep.over, 0) << what << ": max " << rep.max << " first " << rep.first;
  }

  qvtest::gl_target target{k_w, k_h};
  const qvtest::test_frame frame = qvtest::make_frame(k_w, k_h, 704, 352, 352);
};

struct no_frame_case {
  const char* name;
  std::function<void(const qvtest::test_frame&)> make_frame_missing;
};
void PrintTo(const no_frame_case& c, std::ostream* os) { *os << c.name; }

class NoFrame : public RendererFrame, public ::testing::WithParamInterface<no_frame_case> {};

// Without a frame, render says so and leaves the framebuffer as it was.
TEST_P(NoFrame, SaysUnavailableAndDrawsNothing) {
  expect_drawn(frame, "good frame");
  GetParam().make_frame_missing(frame);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  {
    qvtest::log_capture log;
    gl_yuv_render();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"YUV data unavailable."});
  }
  auto px = target.present();
  ASSERT_EQ(px.width, k_w);
  for (int r = 0; r < k_h; r += 7)
    for (int c = 0; c < k_w; c += 5) {
      const uint8_t* p = px.at(c, r);
      ASSERT_TRUE(p[0] == 0 && p[1] == 255 && p[2] == 0) << "(" << c << "," << r << ")";
    }
  // The next good frame draws again.
  expect_drawn(frame, "frame after");
}

INSTANTIATE_TEST_SUITE_P(
    Renderer, NoFrame,
    ::testing::Values(no_frame_case{"after_free",
                                    [](const qvtest::test_frame&) {
                                      gl_yuv_free();
                                      // The geometry stays; only the planes are gone.
                                      EXPECT_EQ(gl_yuv_state().width, k_w);
                                      EXPECT_EQ(gl_yuv_state().planes[0], nullptr);
                                    }},
                      no_frame_case{"null_plane",
                                    [](const qvtest::test_frame& f) {
                                      gl_yuv_set_frame(f.y.data(), nullptr, f.v.data(), 704, 352,
                                                       352, k_w, k_h);
                                    }},
                      no_frame_case{"zero_width",
                                    [](const qvtest::test_frame& f) {
                                      gl_yuv_set_frame(f.y.data(), f.u.data(), f.v.data(), 704, 352,
                                                       352, 0, k_h);
                                    }},
                      no_frame_case{"negative_stride",
                                    [](const qvtest::test_frame& f) {
                                      gl_yuv_set_frame(f.y.data(), f.u.data(), f.v.data(), -704,
                                                       352, 352, k_w, k_h);
                                    }},
                      // Plane sizes beyond what one buffer can hold are refused, not truncated.
                      no_frame_case{"oversized",
                                    [](const qvtest::test_frame& f) {
                                      gl_yuv_set_frame(f.y.data(), f.u.data(), f.v.data(), 70000,
                                                       352, 352, k_w, 70000);
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame of the same geometry reuses the buffers and replaces their bytes.
TEST_F(RendererFrame, SameGeometryKeepsBuffers) {
  qvtest::set_frame(frame);
  const gl_yuv_state_t before = gl_yuv_state();
  auto other = qvtest::make_frame(
      k_w, k_h, 704, 352, 352,
      [](int x, int y) -> uint8_t { return (x / 8 + y / 8) % 2 ? 200 : 40; },
      [](int x, int) -> uint8_t { return 100 + x % 50; },
      [](int, int y) -> uint8_t { return 90 + y % 60; });
  qvtest::set_frame(other);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gl_yuv_state().planes[i], before.planes[i]) << i;
  expect_drawn(other, "second frame");
}

struct geometry_change {
  const char* name;
  int width, height, ystride, ustride, vstride;
};
void PrintTo(const geometry_change& c, std::ostream* os) { *os << c.name; }

class GeometryChange : public RendererFrame,
                       public ::testing::WithParamInterface<geometry_change> {};

// Any change of the five sizes stores them and allocates all three buffers
// again at the new sizes (a larger V stride with the old V buffer would
// overrun it).
TEST_P(GeometryChange, ReallocatesAllBuffers) {
  const auto g = GetParam();
  expect_drawn(frame, "first frame");
  const gl_yuv_state_t before = gl_yuv_state();
  auto next = qvtest::make_frame(g.width, g.height, g.ystride, g.ustride, g.vstride);
  qvtest::set_frame(next);
  const gl_yuv_state_t& st = gl_yuv_state();
  EXPECT_EQ(st.width, g.width);
  EXPECT_EQ(st.height, g.height);
  EXPECT_EQ(st.ystride, g.ystride);
  EXPECT_EQ(st.ustride, g.ustride);
  EXPECT_EQ(st.vstride, g.vstride);
#if defined(__SANITIZE_ADDRESS__)
  // Freed blocks are held back from reuse here, so a new buffer has a new
  // address.
  for (int i = 0; i < 3; ++i) EXPECT_NE(st.planes[i], before.planes[i]) << "plane " << i;
#else
  (void)before;
#endif
  expect_drawn(next, g.name);
}

INSTANTIATE_TEST_SUITE_P(Renderer, GeometryChange,
                         ::testing::Values(geometry_change{"v_stride", 640, 480, 704, 352, 400},
                                           geometry_change{"u_stride", 640, 480, 704, 384, 352},
                                           geometry_change{"y_stride", 640, 480, 768, 352, 352},
                                           geometry_change{"width", 600, 480, 704, 352, 352},
                                           geometry_change{"height", 640, 400, 704, 352, 352}),
                         [](const auto& info) { return std::string(info.param.name); });

// GL errors are printed under the name of the call they followed, and the
// frame is still drawn.
TEST_F(RendererFrame, GlErrorsAreReportedAndDrawingGoesOn) {
  expect_drawn(frame, "first frame");
  glEnable(0xFFFF);  // leaves GL_INVALID_ENUM pending
  qvtest::log_capture log;
  expect_drawn(frame, "frame after an error");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"error::after glGenTextures() glError (0x500)\n"});
}

// A shader that does not compile, or a program that does not link, is
// reported and gives no program; the process goes on and the renderer's own
// program still works.
TEST_F(RendererFrame, BrokenShadersAreReported) {
  const char* vs = "attribute vec4 p; void main() { gl_Position = p; }";
  const char* fs = "void main() { gl_FragColor = vec4(1.0); }";
  {
    qvtest::log_capture log;
    EXPECT_EQ(gl_yuv_build_program(vs, "void main() { this is not glsl }"), 0u);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].rfind("error::Could not compile shader 35632:\n", 0), 0u)
        << log.lines()[0];
  }
  {
    qvtest::log_capture log;
    const char* reads_unwritten =
        "varying lowp vec4 c; void main() { gl_FragColor = c; }";  // no vertex output c
    EXPECT_EQ(gl_yuv_build_program(vs, reads_unwritten), 0u);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().rfind("error::Could not link program:\n", 0), 0u)
        << log.lines().back();
  }
  EXPECT_NE(gl_yuv_build_program(vs, fs), 0u);
  expect_drawn(frame, "renderer after failed builds");
}

}  // namespace
