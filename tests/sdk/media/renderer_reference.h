// What the YUV renderer should show, computed on the CPU: test frames with
// padded strides, the shader's own colour formula sampled the way GL samples
// (linear filtering, clamped edges) for either of the two vertex layouts, and
// comparisons of read-back pictures.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gles/eagl.h"
#include "sdk/media/picture.h"
#include "sdk/media/yuv_renderer.h"
#include "tests/support/gl_target.h"

namespace qvtest {

// Padding bytes: colours far from anything a test picture holds, so that a
// padding column drawn as picture stands out.
constexpr uint8_t k_pad_y = 255;
constexpr uint8_t k_pad_u = 0;
constexpr uint8_t k_pad_v = 255;

struct test_frame {
  int width = 0, height = 0, ystride = 0, ustride = 0, vstride = 0;
  std::vector<uint8_t> y, u, v;  // stride x rows, padding filled
  int chroma_rows() const { return height / 2; }
};

using plane_fn = std::function<uint8_t(int x, int y)>;

// Smooth, direction-telling pictures with moderate colour.
inline uint8_t smooth_y(int x, int y) {
  const double v = 30 + 0.15 * x + 0.1 * y + 40 * std::sin(x / 23.0) * std::cos(y / 17.0);
  return static_cast<uint8_t>(std::lround(std::clamp(v, 16.0, 235.0)));
}
inline uint8_t smooth_u(int x, int y) {
  return static_cast<uint8_t>(std::lround(128 + 24 * std::sin(x / 31.0 + y / 19.0)));
}
inline uint8_t smooth_v(int x, int y) {
  return static_cast<uint8_t>(std::lround(128 + 24 * std::cos(x / 13.0 - y / 29.0)));
}

inline test_frame make_frame(int width, int height, int ystride, int ustride, int vstride,
                             const plane_fn& fy = smooth_y, const plane_fn& fu = smooth_u,
                             const plane_fn& fv = smooth_v) {
  test_frame f;
  f.width = width;
  f.height = height;
  f.ystride = ystride;
  f.ustride = ustride;
  f.vstride = vstride;
  auto fill = [](std::vector<uint8_t>& p, int w, int rows, int stride, uint8_t pad,
                 const plane_fn& fn) {
    p.assign(static_cast<size_t>(stride) * rows, pad);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < w && c < stride; ++c) p[static_cast<size_t>(r) * stride + c] = fn(c, r);
  };
  fill(f.y, width, height, ystride, k_pad_y, fy);
  fill(f.u, (width + 1) / 2, height / 2, ustride, k_pad_u, fu);
  fill(f.v, (width + 1) / 2, height / 2, vstride, k_pad_v, fv);
  return f;
}

inline void set_frame(const test_frame& f) {
  gl_yuv_set_frame(f.y.data(), f.u.data(), f.v.data(), f.ystride, f.ustride, f.vstride, f.width,
                   f.height);
}

enum class quad_layout { cropped, widened };

struct rgb_t {
  double r, g, b;  // 0..255
};

// The texture coordinate s GL interpolates at the centre of view column px.
inline double texture_s(const test_frame& f, quad_layout layout, int px, int view_width) {
  if (layout == quad_layout::cropped) {
    const float s = static_cast<float>(f.width) / static_cast<float>(f.ystride);
    return (px + 0.5) / view_width * s;
  }
  const float x = 2.0f * static_cast<float>(f.ystride) / static_cast<float>(f.width) - 1.0f + 0.01f;
  const double ndc = -1.0 + 2.0 * (px + 0.5) / view_width;
  return (ndc + 1.0) / (static_cast<double>(x) + 1.0);
}

// Linear filtering of a one-byte texture of tw x th texels, edges clamped.
inline double sample(const std::vector<uint8_t>& plane, int tw, int th, double s, double t) {
  auto at = [&](int c, int r) {
    c = std::clamp(c, 0, tw - 1);
    r = std::clamp(r, 0, th - 1);
    return static_cast<double>(plane[static_cast<size_t>(r) * tw + c]);
  };
  const double u = s * tw - 0.5, v = t * th - 0.5;
  const int c0 = static_cast<int>(std::floor(u)), r0 = static_cast<int>(std::floor(v));
  const double fu = u - c0, fv = v - r0;
  return (1 - fv) * ((1 - fu) * at(c0, r0) + fu * at(c0 + 1, r0)) +
         fv * ((1 - fu) * at(c0, r0 + 1) + fu * at(c0 + 1, r0 + 1));
}

// The shader's conversion of the samples at view pixel (px, row), row 0 at
// the top of the view.
inline rgb_t shader_pixel(const test_frame& f, quad_layout layout, int px, int row, int view_w,
                          int view_h) {
  const double s = texture_s(f, layout, px, view_w);
  const double t = (row + 0.5) / view_h;  // texture row 0 is shown at the top
  const double y = sample(f.y, f.ystride, f.height, s, t) / 255.0;
  const double u = sample(f.u, f.ustride, f.chroma_rows(), s, t) / 255.0 - 0.5;
  const double v = sample(f.v, f.vstride, f.chroma_rows(), s, t) / 255.0 - 0.5;
  auto level = [](double c) { return std::clamp(c, 0.0, 1.0) * 255.0; };
  return {level(y + 1.13983 * v), level(y - 0.39465 * u - 0.58060 * v), level(y + 2.03211 * u)};
}

// Largest channel difference between the read-back picture and the shader
// formula; also counts pixels beyond `tolerance` and names the first one.
struct diff_report {
  double max = 0;
  long over = 0;
  std::string first;
};
inline diff_report compare_to_shader(const EAGLPixels& px, const test_frame& f, quad_layout layout,
                                     double tolerance) {
  diff_report rep;
  for (int row = 0; row < px.height; ++row)
    for (int col = 0; col < px.width; ++col) {
      const rgb_t want = shader_pixel(f, layout, col, row, px.width, px.height);
      const uint8_t* got = px.at(col, row);
      const double d = std::max(
          {std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
      rep.max = std::max(rep.max, d);
      if (d > tolerance && rep.over++ == 0) {
        std::ostringstream os;
        os << "(" << col << "," << row << ") got " << int(got[0]) << "," << int(got[1]) << ","
           << int(got[2]) << " want " << want.r << "," << want.g << "," << want.b;
        rep.first = os.str();
      }
    }
  return rep;
}

// The SDK's CPU table conversion of the frame, RGBA top row first.
inline EAGLPixels cpu_convert(const test_frame& f) {
  std::vector<uint8_t> packed(static_cast<size_t>(f.width) * f.height * 4);
  yuv_rgb_converter_t::rgb32().convert(f.y.data(), f.u.data(), f.v.data(), f.width, f.height,
                                       f.ystride, f.ustride, f.vstride, packed.data(), f.width * 4);
  EAGLPixels out{f.width, f.height, std::vector<uint8_t>(packed.size())};
  for (size_t i = 0; i < packed.size(); i += 4) {
    uint32_t p;  // 0x00RRGGBB
    std::memcpy(&p, &packed[i], 4);
    out.rgba[i] = static_cast<uint8_t>(p >> 16);
    out.rgba[i + 1] = static_cast<uint8_t>(p >> 8);
    out.rgba[i + 2] = static_cast<uint8_t>(p);
    out.rgba[i + 3] = 255;
  }
  return out;
}

// The GPU's picture against the CPU conversion. The shader's coefficients
// (1.13983, 0.39465, 0.58060, 2.03211) are not the CPU table's (1.402,
// 0.34414, 0.71414, 1.772), so a pixel may differ by the coefficient gap
// times its colour's distance from grey, plus a few levels. GL interpolates
// chroma where the CPU repeats it per 2x2 block, so only pixels whose
// chroma is locally nearly flat are compared, allowing for that spread. The last column is left
// out: it blends a quarter of the first chroma padding column into its colour (linear filtering
// over a stride-wide texture).
struct cpu_diff {
  long compared = 0;
  long within = 0;
  double mean = 0;  // mean channel difference of the compared pixels
  std::string first_over;
};
inline cpu_diff compare_to_cpu(const EAGLPixels& gl, const test_frame& f) {
  constexpr int k_flat = 8;  // largest chroma spread around a compared pixel
  const EAGLPixels cpu = cpu_convert(f);
  const int crows = f.chroma_rows(), ccols = (f.width + 1) / 2;
  auto spread = [&](const std::vector<uint8_t>& p, int stride, int cc, int cr) {
    int lo = 255, hi = 0;
    for (int r = std::max(cr - 1, 0); r <= std::min(cr + 1, crows - 1); ++r)
      for (int c = std::max(cc - 1, 0); c <= std::min(cc + 1, ccols - 1); ++c) {
        lo = std::min<int>(lo, p[static_cast<size_t>(r) * stride + c]);
        hi = std::max<int>(hi, p[static_cast<size_t>(r) * stride + c]);
      }
    return hi - lo;
  };
  cpu_diff d;
  for (int r = 0; r < crows * 2; ++r)
    for (int c = 0; c < f.width - 1; ++c) {
      const int cc = c / 2, cr = r / 2;
      const int su = spread(f.u, f.ustride, cc, cr), sv = spread(f.v, f.vstride, cc, cr);
      if (su > k_flat || sv > k_flat) continue;
      const double du = std::abs(f.u[static_cast<size_t>(cr) * f.ustride + cc] - 128.0);
      const double dv = std::abs(f.v[static_cast<size_t>(cr) * f.vstride + cc] - 128.0);
      // Interpolated chroma lies within 3/4 of the spread of the repeated one.
      const double iu = 0.75 * su, iv = 0.75 * sv;
      const double tol[3] = {6 + 0.27 * dv + 1.14 * iv,
                             6 + 0.06 * du + 0.14 * dv + 0.4 * iu + 0.59 * iv,
                             6 + 0.27 * du + 2.04 * iu};
      bool ok = true;
      for (int ch = 0; ch < 3; ++ch) {
        const int diff = std::abs(gl.at(c, r)[ch] - cpu.at(c, r)[ch]);
        d.mean += diff;
        ok = ok && diff <= tol[ch];
      }
      ++d.compared;
      if (ok) {
        ++d.within;
      } else if (d.first_over.empty()) {
        d.first_over = "(" + std::to_string(c) + "," + std::to_string(r) + ")";
      }
    }
  if (d.compared) d.mean /= 3.0 * d.compared;
  return d;
}

// Drawn with the test frame on a target of the frame's size.
inline EAGLPixels draw(gl_target& target, const test_frame& f) {
  set_frame(f);
  gl_yuv_render();
  return target.present();
}

inline quad_layout layout_used() {
  return gl_yuv_state().position_moved ? quad_layout::widened : quad_layout::cropped;
}

// Channel tolerance for GL's fixed-point texture filtering (a chroma error
// grows by up to 2.03 in blue).
constexpr double k_gl_tolerance = 4.0;

}  // namespace qvtest
