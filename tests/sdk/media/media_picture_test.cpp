/*
 * Tests the picture object yuv_r and the bitmap object bitmap_r. Conversion from three planes,
 * with one U and one V byte per 2x2 luma block, to RGB32 and RGB565 is checked against
 * floating-point equations within 2 and against an integer formula bit for bit. The conversion is
 * also checked on odd sizes and in every format value. Further tests cover how alloc_pic, clone,
 * refer_image, refer_data and refer_sub_image own, share, clamp and copy planes and strides. The
 * bitmap tests check that decode_from builds a complete file image in memory, and how it refuses
 * bad headers. The picture and bitmap wrappers pair each create with a release.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdk/media/picture.h"

namespace {

// A picture that owns its planes, filled through the plane pointers.
struct picture {
  yuv_r r;
  // Allocates a w x h picture with the given luma and chroma strides; the tests show U right after
  // the luma rows and V right after the U rows.
  picture(int w, int h, int ystride, int uvstride) {
    EXPECT_TRUE(r.create());
    EXPECT_TRUE(r.alloc_pic(w, h, ystride, uvstride));
  }
  // Created with no planes: zero size and null plane pointers.
  picture() { EXPECT_TRUE(r.create()); }
  ~picture() { r.release(); }
  // The plane accessors return the planes as bytes so the tests can fill and read them directly.
  uint8_t* y() const { return static_cast<uint8_t*>(r.ydata()); }
  uint8_t* u() const { return static_cast<uint8_t*>(r.udata()); }
  uint8_t* v() const { return static_cast<uint8_t*>(r.vdata()); }
};

// Reads four bytes at any offset without an alignment requirement; the value is in host byte
// order, which the tests compare with 0x00RRGGBB.
uint32_t word_at(const std::vector<uint8_t>& b, size_t off) {
  uint32_t w;
  std::memcpy(&w, b.data() + off, 4);
  return w;
}
uint16_t half_at(const std::vector<uint8_t>& b, size_t off) {
  uint16_t w;
  std::memcpy(&w, b.data() + off, 2);
  return w;
}

// The colour equations in floating point, clamped to 0..255.
struct rgb_f {
  double r, g, b;
};
// Each channel is computed in double from the full-range equations with these four coefficients,
// then clamped; the tests round the result with lround before comparing.
rgb_f reference(int y, int u, int v) {
  auto c = [](double x) { return std::clamp(x, 0.0, 255.0); };
  return {c(y + 1.402 * (v - 128)), c(y - 0.34414 * (u - 128) - 0.71414 * (v - 128)),
          c(y + 1.772 * (u - 128))};
}

// Keeps the top 5, 6 and 5 bits of R, G and B. For example, 0x00FFA5FF gives 0xF800 | 0x0520 |
// 0x1F = 0xFD3F.
uint16_t to565(uint32_t rgb) {
  uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

TEST(Picture, WorkedValues) {
  struct c {
    int y, u, v;
    uint32_t rgb;
  };
  // Worked example for (0, 0, 0): R = 0 - 179 clamps to 0, G = 0 + 44 + 91 = 135 = 0x87, and B = 0
  // - 226 clamps to 0. For (255, 128, 255), R = 255 + 178 clamps to 255, G = 255 - 90 = 165 =
  // 0xA5, and B = 255.
  for (c t : {c{128, 128, 128, 0x00808080}, c{0, 0, 0, 0x00008700}, c{255, 128, 255, 0x00FFA5FF}}) {
    // A single 2x2 block: the luma rows use a stride of 4, so 8 bytes cover both rows, and 4
    // chroma bytes cover the one chroma row.
    picture p(2, 2, 4, 4);
    std::memset(p.y(), t.y, 8);
    std::memset(p.u(), t.u, 4);
    std::memset(p.v(), t.v, 4);
    // The 0xEE fill makes any byte the converter skipped show up; a stride of 8 holds 2 pixels of
    // 4 bytes.
    std::vector<uint8_t> out(16, 0xEE);
    p.r.yuv2rgb(out.data(), 8, BITMAP_FORMAT_RGB32, false);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(word_at(out, 4 * i), t.rgb) << t.y << "," << t.u << "," << t.v;
    // Bytes B, G, R, 0 in memory.
    EXPECT_EQ(out[2], (t.rgb >> 16) & 0xFF);
    // The fourth byte of each pixel is written as 0, not left at 0xEE.
    EXPECT_EQ(out[3], 0);
  }
}

// Every U and V against the floating-point equations for a spread of Y; the
// 5-6-5 packing keeps the top bits of the same channels.
TEST(Picture, AllChromaWithinTwoOfFloatingPoint) {
  const int n = 256;
  // 512 x 512 luma with 256 x 256 chroma: U follows the column and V the row, so each of the 65536
  // (U, V) pairs is used by one 2x2 block.
  picture p(2 * n, 2 * n, 2 * n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      p.u()[i * n + j] = static_cast<uint8_t>(j);
      p.v()[i * n + j] = static_cast<uint8_t>(i);
    }
  std::vector<uint8_t> out32(size_t{2 * n} * 2 * n * 4), out16(size_t{2 * n} * 2 * n * 2);
  // The Y values include both ends of the range, where clamping decides the result.
  for (int y : {0, 1, 16, 64, 100, 128, 180, 235, 254, 255}) {
    std::memset(p.y(), y, size_t{2 * n} * 2 * n);
    p.r.yuv2rgb(out32.data(), 2 * n * 4, BITMAP_FORMAT_RGB32, false);
    p.r.yuv2rgb(out16.data(), 2 * n * 2, BITMAP_FORMAT_RGB565, false);
    int worst = 0;
    for (int row = 0; row < 2 * n; ++row)
      for (int col = 0; col < 2 * n; ++col) {
        // Chroma is at half resolution in both directions, so pixel (row, col) uses pair (col / 2,
        // row / 2).
        const int u = col / 2, v = row / 2;
        const uint32_t px = word_at(out32, (size_t(row) * 2 * n + col) * 4);
        ASSERT_EQ(px >> 24, 0u);
        const rgb_f f = reference(y, u, v);
        const int dr = std::abs(int((px >> 16) & 0xFF) - int(std::lround(f.r)));
        const int dg = std::abs(int((px >> 8) & 0xFF) - int(std::lround(f.g)));
        const int db = std::abs(int(px & 0xFF) - int(std::lround(f.b)));
        worst = std::max({worst, dr, dg, db});
        ASSERT_LE(std::max({dr, dg, db}), 2) << "y=" << y << " u=" << u << " v=" << v;
        // The RGB565 output must equal the truncation of the RGB32 pixel for the same sample, not
        // just lie near the reference.
        ASSERT_EQ(half_at(out16, (size_t(row) * 2 * n + col) * 2), to565(px))
            << "y=" << y << " u=" << u << " v=" << v;
      }
    EXPECT_GE(worst, 1) << "integer tables should differ somewhere from rounding";
  }
}

// The integer formula itself: chroma terms truncated toward zero, each
// channel clamped to 0..255 before it is packed.
struct formula_t {
  // One table per chroma contribution, indexed by the chroma byte; static_cast<int> truncates
  // toward zero, so c = 0 gives d = -128 and 1.772 * -128 = -226.8, which becomes -226.
  int bu[256], gu[256], gv[256], rv[256];
  formula_t() {
    for (int c = 0; c < 256; ++c) {
      const double d = c - 128;
      bu[c] = static_cast<int>(1.772 * d);
      gu[c] = static_cast<int>(0.34414 * d);
      gv[c] = static_cast<int>(0.71414 * d);
      rv[c] = static_cast<int>(1.402 * d);
    }
  }
  static uint32_t clamp(int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); }
  uint32_t rgb32(int y, int u, int v) const {
    // G subtracts both chroma terms; each channel is clamped before it is shifted into place, so
    // no channel can spill into its neighbour.
    return clamp(y + rv[v]) << 16 | clamp(y - gu[u] - gv[v]) << 8 | clamp(y + bu[u]);
  }
  uint16_t rgb565(int y, int u, int v) const {
    return static_cast<uint16_t>((clamp(y + rv[v]) & 0xF8) << 8 |
                                 (clamp(y - gu[u] - gv[v]) & 0xFC) << 3 | clamp(y + bu[u]) >> 3);
  }
};

// The converter computes its chroma terms instead of looking them up: for
// every chroma byte they must equal both the formula and the converter's
// own tables, in either packing.
TEST(Picture, ComputedChromaTermsEqualTheTables) {
  using C = yuv_rgb_converter_t;
  // Both converter instances are checked, because each owns its own tables.
  const formula_t f;
  for (const C* conv : {&C::rgb32(), &C::rgb565()}) {
    const C::tables_t& t = conv->tables();
    for (int c = 0; c < 256; ++c) {
      // The signed offset from 128 is what chroma_term takes, from -128 to 127.
      const auto d = static_cast<int16_t>(c - 128);
      EXPECT_EQ(t.b_from_u[c], f.bu[c]) << c;
      EXPECT_EQ(t.g_from_u[c], f.gu[c]) << c;
      EXPECT_EQ(t.g_from_v[c], f.gv[c]) << c;
      EXPECT_EQ(t.r_from_v[c], f.rv[c]) << c;
      EXPECT_EQ(C::chroma_term<C::k_b_from_u>(d), t.b_from_u[c]) << c;
      EXPECT_EQ(C::chroma_term<C::k_g_from_u>(d), t.g_from_u[c]) << c;
      EXPECT_EQ(C::chroma_term<C::k_g_from_v>(d), t.g_from_v[c]) << c;
      EXPECT_EQ(C::chroma_term<C::k_r_from_v>(d), t.r_from_v[c]) << c;
    }
  }
  // The worked values at c = 0.
  const C::tables_t& t = C::rgb32().tables();
  EXPECT_EQ(t.b_from_u[0], -226);
  EXPECT_EQ(t.g_from_u[0], -44);
  EXPECT_EQ(t.g_from_v[0], -91);
  EXPECT_EQ(t.r_from_v[0], -179);
}

// Every (Y, U, V): a 512x512 picture holds each (U, V) pair once per 2x2
// block, and its four luma samples take four Y values per pass. The width
// is not a multiple of the converter's inner span, so span ends are covered.
TEST(Picture, EveryYuvIsBitExactWithTheIntegerFormula) {
  const formula_t f;
  // The luma stride of w + 6 = 518 differs from the width, so any use of the width in place of the
  // stride would misplace rows.
  const int n = 256, w = 2 * n, ys = w + 6;
  picture p(w, w, ys, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      p.u()[i * n + j] = static_cast<uint8_t>(j);
      p.v()[i * n + j] = static_cast<uint8_t>(i);
    }
  std::vector<uint8_t> out32(size_t{w} * w * 4), out16(size_t{w} * w * 2);
  // 64 passes with four Y values per block cover all 256 Y, so every (Y, U, V) triple is converted
  // once.
  for (int pass = 0; pass < 64; ++pass) {
    // Luma sample k of a block (top left, top right, bottom left, bottom
    // right) is 4 * pass + k, turned by the block column so that
    // neighbouring blocks differ.
    for (int row = 0; row < w; ++row)
      for (int col = 0; col < w; ++col) {
        const int k = (row % 2) * 2 + col % 2;
        // For example, in pass 0 the top left sample of block column 1 gets (0 + 1) % 4 = 1. Each
        // block always holds the four values 4 * pass to 4 * pass + 3 in some order.
        p.y()[row * ys + col] = static_cast<uint8_t>(4 * pass + (k + col / 2) % 4);
      }
    p.r.yuv2rgb(out32.data(), w * 4, BITMAP_FORMAT_RGB32, false);
    p.r.yuv2rgb(out16.data(), w * 2, BITMAP_FORMAT_RGB565, false);
    // Counted here and asserted once: a check per pixel would dominate.
    size_t wrong = 0;
    std::string first;
    for (int row = 0; row < w; ++row)
      for (int col = 0; col < w; ++col) {
        // The expected result is computed from the Y actually stored, read back through the
        // stride.
        const int y = p.y()[row * ys + col], u = col / 2, v = row / 2;
        const size_t px = size_t(row) * w + col;
        if (word_at(out32, px * 4) == f.rgb32(y, u, v) &&
            half_at(out16, px * 2) == f.rgb565(y, u, v))
          continue;
        // Only the first mismatch is recorded for the message; later ones are just counted.
        if (wrong++ == 0)
          first = std::to_string(y) + "," + std::to_string(u) + "," + std::to_string(v);
      }
    ASSERT_EQ(0u, wrong) << "first at Y,U,V = " << first;
  }
}

// A 6x4 picture gives 24 bytes per output row; its luma stride is 8 and its chroma stride is 4,
// with two chroma rows.
TEST(Picture, FormatsOneToThreeAreTheSameAndUpdownChangesNothing) {
  picture p(6, 4, 8, 4);
  // A fixed seed makes the random picture the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 8 * 4; ++i) p.y()[i] = static_cast<uint8_t>(rng());
  for (int i = 0; i < 8; ++i)
    p.u()[i] = static_cast<uint8_t>(rng()), p.v()[i] = static_cast<uint8_t>(rng());
  std::vector<uint8_t> base(24 * 4);
  p.r.yuv2rgb(base.data(), 24, BITMAP_FORMAT_RGB32, false);
  for (EBitmapFormat f : {BITMAP_FORMAT_RGB32, BITMAP_FORMAT_RGB32_2, BITMAP_FORMAT_RGB32_3})
    for (bool updown : {false, true}) {
      std::vector<uint8_t> out(24 * 4, 0x55);
      p.r.yuv2rgb(out.data(), 24, f, updown);
      EXPECT_EQ(out, base) << f << " " << updown;
    }
  // For these format values the buffer keeps its 0x55 fill, so nothing at all is written.
  for (int f : {0, 5, -1, 100}) {
    std::vector<uint8_t> out(24 * 4, 0x55);
    p.r.yuv2rgb(out.data(), 24, static_cast<EBitmapFormat>(f), false);
    EXPECT_EQ(out, std::vector<uint8_t>(24 * 4, 0x55)) << f;
  }
}

// Odd sizes convert whole 2x2 blocks only: the last row or column keeps
// what the buffer held.
TEST(Picture, OddSizesLeaveLastRowAndColumn) {
  struct size {
    int w, h;
  };
  std::mt19937 rng(3);
  for (size s : {size{3, 3}, size{5, 2}, size{2, 5}, size{1, 1}, size{1, 4}, size{7, 5}}) {
    // The luma stride rounds the width up to a multiple of 4 and the chroma stride adds 2 to its
    // half; for a width of 7, ys = 8 and cs = 6.
    const int ys = (s.w + 3) & ~3, cs = ys / 2 + 2;
    picture p(s.w, s.h, ys, cs);
    for (int i = 0; i < ys * s.h; ++i) p.y()[i] = static_cast<uint8_t>(rng());
    // Only the h / 2 chroma rows of whole blocks are filled.
    for (int i = 0; i < cs * (s.h / 2); ++i)
      p.u()[i] = static_cast<uint8_t>(rng()), p.v()[i] = static_cast<uint8_t>(rng());
    for (EBitmapFormat f : {BITMAP_FORMAT_RGB32, BITMAP_FORMAT_RGB565}) {
      const int bpp = f == BITMAP_FORMAT_RGB32 ? 4 : 2;
      // The output stride rounds the row's bytes up to a multiple of 4; 3 pixels of 2 bytes give 8
      // bytes. The column loop then also visits that padding, which must keep 0xAB.
      const int stride = (s.w * bpp + 3) / 4 * 4;
      std::vector<uint8_t> out(size_t(stride) * s.h, 0xAB);
      p.r.yuv2rgb(out.data(), stride, f, false);
      for (int row = 0; row < s.h; ++row)
        for (int col = 0; col < stride / bpp; ++col) {
          const size_t off = size_t(row) * stride + size_t(col) * bpp;
          // Only whole blocks are converted; for 7 x 5 that is rows 0 to 3 and columns 0 to 5.
          const bool inside = row < s.h / 2 * 2 && col < s.w / 2 * 2;
          if (!inside) {
            for (int b = 0; b < bpp; ++b) EXPECT_EQ(out[off + b], 0xAB) << s.w << "x" << s.h;
            continue;
          }
          const int y = p.y()[row * ys + col], u = p.u()[(row / 2) * cs + col / 2],
                    v = p.v()[(row / 2) * cs + col / 2];
          const rgb_f e = reference(y, u, v);
          if (f == BITMAP_FORMAT_RGB32) {
            const uint32_t px = word_at(out, off);
            EXPECT_NEAR((px >> 16) & 0xFF, e.r, 2.5);
            EXPECT_NEAR((px >> 8) & 0xFF, e.g, 2.5);
            EXPECT_NEAR(px & 0xFF, e.b, 2.5);
          } else {
            const uint16_t px = half_at(out, off);
            // For RGB565 only the 5 red bits are compared, within one step of the reference
            // divided by 8.
            EXPECT_NEAR(px >> 11, e.r / 8, 1.0);
          }
        }
    }
  }
}

// An empty picture reports a zero size and null planes, converts nothing, and survives clear.
TEST(Picture, EmptyPicture) {
  picture p;
  EXPECT_EQ(p.r.width(), 0);
  EXPECT_EQ(p.r.height(), 0);
  EXPECT_EQ(p.r.ydata(), nullptr);
  EXPECT_EQ(p.r.vdata(), nullptr);
  std::vector<uint8_t> out(64, 0x12);
  p.r.yuv2rgb(out.data(), 16, BITMAP_FORMAT_RGB32, false);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0x12));
  p.r.clear();
  EXPECT_EQ(p.r.width(), 0);
}

// The strides given to alloc_pic are kept; the planes are contiguous, with U at 8 * 4 = 32 bytes
// after Y and V at 5 * 2 = 10 bytes after U.
TEST(Picture, AllocAndCloneKeepStrides) {
  picture p(6, 4, 8, 5);
  EXPECT_EQ(p.r.ystripe(), 8);
  EXPECT_EQ(p.r.ustripe(), 5);
  EXPECT_EQ(p.r.vstripe(), 5);
  EXPECT_EQ(p.u(), p.y() + 32);
  EXPECT_EQ(p.v(), p.u() + 10);
  for (int i = 0; i < 32; ++i) p.y()[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 10; ++i)
    p.u()[i] = static_cast<uint8_t>(100 + i), p.v()[i] = static_cast<uint8_t>(200 + i);

  picture c;
  // The clone gets its own planes with the source's size and strides.
  ASSERT_TRUE(c.r.clone(p.r.object()));
  EXPECT_EQ(c.r.width(), 6);
  EXPECT_EQ(c.r.ystripe(), 8);
  EXPECT_EQ(c.r.ustripe(), 5);
  EXPECT_NE(c.y(), p.y());
  // The picture's own bytes of every row; the stride padding is not copied.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(0, std::memcmp(c.y() + 8 * r, p.y() + 8 * r, 6)) << r;
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(0, std::memcmp(c.u() + 5 * r, p.u() + 5 * r, 3)) << r;
    EXPECT_EQ(0, std::memcmp(c.v() + 5 * r, p.v() + 5 * r, 3)) << r;
  }
  p.y()[0] = 99;  // a deep copy
  EXPECT_EQ(c.y()[0], 0);
  // Cloning itself must not free the planes before it reads them.
  EXPECT_TRUE(c.r.clone(c.r.object()));  // cloning itself keeps the planes
  EXPECT_EQ(c.y()[1], 1);

  // A picture with a wider V stride than U stride clones without overrun.
  std::vector<uint8_t> y(8 * 4, 1), u(4 * 2, 2), v(12 * 2, 3);
  picture r;
  // The arguments are width, height, the Y, U and V strides, then the three planes: U has a stride
  // of 4 and V a stride of 12. The clone's V stride comes out as 4, and bytes 0 and 7 of its V
  // plane hold the source's value.
  r.r.refer_data(8, 4, 8, 4, 12, y.data(), u.data(), v.data());
  picture c2;
  ASSERT_TRUE(c2.r.clone(r.r.object()));
  EXPECT_EQ(c2.r.vstripe(), 4);
  EXPECT_EQ(c2.v()[0], 3);
  EXPECT_EQ(c2.v()[7], 3);

  // A negative width or stride makes alloc_pic fail.
  EXPECT_FALSE(c.r.alloc_pic(-1, 4, 8, 4));
  EXPECT_FALSE(c.r.alloc_pic(4, 4, -8, 4));
}

// refer_image copies the plane pointers and size without copying the bytes; clearing the referring
// picture leaves the source's planes in place, and referring to itself keeps them.
TEST(Picture, ReferImageSharesPlanes) {
  picture p(4, 4, 4, 2);
  picture q;
  q.r.refer_image(p.r.object());
  EXPECT_EQ(q.r.ydata(), p.r.ydata());
  EXPECT_EQ(q.r.vdata(), p.r.vdata());
  EXPECT_EQ(q.r.width(), 4);
  q.r.clear();  // frees nothing of p's
  EXPECT_EQ(q.r.ydata(), nullptr);
  EXPECT_NE(p.r.ydata(), nullptr);
  p.r.refer_image(p.r.object());
  EXPECT_NE(p.r.ydata(), nullptr);
}

// A 16 x 8 source with strides 20 and 12 is converted once, to compare the sub-pictures against.
TEST(Picture, ReferSubImageClampsAndKeepsStrides) {
  const int w = 16, h = 8, ys = 20, cs = 12;
  picture src(w, h, ys, cs);
  std::mt19937 rng(11);
  for (int i = 0; i < ys * h; ++i) src.y()[i] = static_cast<uint8_t>(rng());
  for (int i = 0; i < cs * h / 2; ++i)
    src.u()[i] = static_cast<uint8_t>(rng()), src.v()[i] = static_cast<uint8_t>(rng());
  std::vector<uint8_t> full(size_t(w) * 4 * h);
  src.r.yuv2rgb(full.data(), w * 4, BITMAP_FORMAT_RGB32, false);

  struct c {
    int x, y, w, h;
    int ex, ey, ew, eh;
  };
  // The expected results show the clamping. x = 7 gives x 6 and a width of 4. (20, 9) moves to
  // (14, 7), leaving 2 x 1. (-3, -1) moves to (0, 0) with a width of 2. A 100 x 100 request at (2,
  // 3) is cut to the 14 x 5 that remains. Negative sizes give 0 x 0.
  for (c t :
       {c{7, 0, 5, 4, 6, 0, 4, 4}, c{20, 9, 4, 4, 14, 7, 2, 1}, c{-3, -1, 3, 2, 0, 0, 2, 2},
        c{2, 3, 100, 100, 2, 3, 14, 5}, c{4, 2, 8, 4, 4, 2, 8, 4}, c{0, 0, -4, -1, 0, 0, 0, 0}}) {
    picture sub;
    sub.r.refer_sub_image(src.r.object(), t.x, t.y, t.w, t.h);
    EXPECT_EQ(sub.r.width(), t.ew) << t.x << "," << t.y;
    EXPECT_EQ(sub.r.height(), t.eh) << t.x << "," << t.y;
    EXPECT_EQ(sub.r.ystripe(), ys);
    EXPECT_EQ(sub.r.ustripe(), cs);
    EXPECT_EQ(sub.r.vstripe(), cs);
    // The sub-picture points into the parent's planes at its corner and keeps the parent's
    // strides; chroma is offset by half the coordinates, so ey = 3 gives chroma row 1.
    EXPECT_EQ(sub.y(), src.y() + t.ey * ys + t.ex);
    EXPECT_EQ(sub.u(), src.u() + (t.ey / 2) * cs + t.ex / 2);
    EXPECT_EQ(sub.v(), src.v() + (t.ey / 2) * cs + t.ex / 2);
    // The comparison is only made when the top row is even and at least two rows remain, because
    // conversion pairs rows into blocks from the sub-picture's first row.
    if (t.ey % 2 == 0 && t.ew > 0 && t.eh > 1) {
      // On even rows the sub-picture converts to the same pixels as the
      // matching part of the whole picture.
      std::vector<uint8_t> part(size_t(t.ew) * 4 * t.eh);
      sub.r.yuv2rgb(part.data(), t.ew * 4, BITMAP_FORMAT_RGB32, false);
      // Only the rows of whole blocks are compared, matching the odd-size rule.
      for (int r = 0; r < t.eh / 2 * 2; ++r)
        EXPECT_EQ(0, std::memcmp(part.data() + size_t(r) * t.ew * 4,
                                 full.data() + (size_t(t.ey + r) * w + t.ex) * 4, size_t(t.ew) * 4))
            << "row " << r;
    }
  }
}

// A clone of a sub-picture copies the rectangle's rows, not whole strides
// from the rectangle's corner: the parent's planes are separate buffers of
// exactly their size, so any byte read beyond them shows under ASan.
TEST(Picture, CloneOfSubPictureCopiesOnlyItsRows) {
  const int w = 16, h = 8, ys = 20, cs = 12;
  std::mt19937 rng(5);
  // Each plane is a separate vector of exactly its size, not one allocation, so a read past a
  // plane leaves its buffer.
  std::vector<uint8_t> y(size_t(ys) * h), u(size_t(cs) * h / 2), v(size_t(cs) * h / 2);
  for (auto* plane : {&y, &u, &v})
    for (auto& b : *plane) b = static_cast<uint8_t>(rng());
  picture parent;
  // refer_data points the parent at the vectors without taking ownership.
  parent.r.refer_data(w, h, ys, cs, cs, y.data(), u.data(), v.data());

  struct c {
    int x, y, w, h;
  };
  // The cases include an odd top row, an odd height, the whole picture and the bottom right
  // corner.
  for (c t : {c{8, 4, 8, 4}, c{14, 6, 2, 2}, c{0, 0, 16, 8}, c{2, 2, 10, 5}, c{6, 1, 4, 6}}) {
    picture sub;
    sub.r.refer_sub_image(parent.r.object(), t.x, t.y, t.w, t.h);
    picture copy;
    ASSERT_TRUE(copy.r.clone(sub.r.object())) << t.x << "," << t.y;
    EXPECT_EQ(copy.r.width(), t.w);
    EXPECT_EQ(copy.r.height(), t.h);
    // The copy keeps the parent's strides, while only width bytes of each row are copied.
    EXPECT_EQ(copy.r.ystripe(), ys);
    EXPECT_EQ(copy.r.ustripe(), cs);
    EXPECT_NE(copy.y(), sub.y());
    for (int r = 0; r < t.h; ++r)
      EXPECT_EQ(0, std::memcmp(copy.y() + r * ys, sub.y() + r * ys, t.w)) << "luma row " << r;
    // Chroma covers h / 2 rows of w / 2 bytes.
    for (int r = 0; r < t.h / 2; ++r) {
      EXPECT_EQ(0, std::memcmp(copy.u() + r * cs, sub.u() + r * cs, t.w / 2)) << "U row " << r;
      EXPECT_EQ(0, std::memcmp(copy.v() + r * cs, sub.v() + r * cs, t.w / 2)) << "V row " << r;
    }
  }

  // A picture cloning a rectangle of its own planes keeps them until the
  // copy is made.
  picture own(w, h, ys, cs);
  std::memcpy(own.y(), y.data(), y.size());
  picture part;
  // part points into own's planes, so the clone reads planes that belong to the picture it is
  // replacing.
  part.r.refer_sub_image(own.r.object(), 4, 2, 8, 4);
  ASSERT_TRUE(own.r.clone(part.r.object()));
  EXPECT_EQ(own.r.width(), 8);
  for (int r = 0; r < 4; ++r)
    EXPECT_EQ(0, std::memcmp(own.y() + r * ys, y.data() + (r + 2) * ys + 4, 8)) << "row " << r;
}

// Rows narrower than the picture cannot be copied row by row: refused, and
// the picture that was asked to clone keeps what it held.
TEST(Picture, CloneRefusesStridesBelowTheWidth) {
  std::vector<uint8_t> y(64, 1), u(32, 2), v(32, 3);
  struct c {
    const char* what;
    int ystride, ustride, vstride;
  };
  // Each case gives the 8 x 4 source one stride below its row width (8 for luma, 4 for chroma), or
  // a negative one.
  for (c t : {c{"luma", 7, 4, 4}, c{"U", 8, 3, 4}, c{"V", 8, 4, 3}, c{"negative", -8, 4, 4}}) {
    picture src;
    src.r.refer_data(8, 4, t.ystride, t.ustride, t.vstride, y.data(), u.data(), v.data());
    // The target holds a 2 x 2 picture before the call, so the unchanged width shows the refusal
    // left it intact.
    picture copy(2, 2, 2, 1);
    EXPECT_FALSE(copy.r.clone(src.r.object())) << t.what;
    EXPECT_EQ(copy.r.width(), 2) << t.what;
  }
}

// ---------------------------------------------------------------------------
// Bitmaps

struct bitmap {
  bitmap_r r;
  bitmap() { EXPECT_TRUE(r.create()); }
  ~bitmap() { r.release(); }
};

// A fixed byte pattern (i * 7 + 1, modulo 256) so that copies and offsets can be told apart.
std::vector<uint8_t> pixels(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
  return p;
}

// An empty bitmap reports -1 for its sizes, null pointers, an image size of 0 and
// BITMAP_FORMAT_NONE.
TEST(Bitmap, EmptyBitmap) {
  bitmap b;
  EXPECT_FALSE(b.r.valid());
  EXPECT_EQ(b.r.width(), -1);
  EXPECT_EQ(b.r.height(), -1);
  EXPECT_EQ(b.r.scanline_width(), -1);
  EXPECT_FALSE(b.r.is_updown_bitmap());
  EXPECT_EQ(b.r.info_header(), nullptr);
  EXPECT_EQ(b.r.scanline_data(0), nullptr);
  unsigned size = 99;
  EXPECT_EQ(b.r.image_data(&size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(b.r.format(), BITMAP_FORMAT_NONE);
}

TEST(Bitmap, DecodeFromBuildsFileImage) {
  struct c {
    EBitmapFormat f;
    uint32_t offset;
  };
  // The image starts after the 14-byte file header and the header bytes compared with hdr below:
  // 40 bytes for RGB32 and 52 for RGB565.
  for (c t : {c{BITMAP_FORMAT_RGB32, 54}, c{BITMAP_FORMAT_RGB565, 66}}) {
    // The header built for 3 x 2 is top-down; rows are 12 bytes in RGB32, and 6 bytes padded to 8
    // in RGB565.
    QV_BITMAPINFOHEADER_EX hdr = bitmap_make_info_header(3, 2, t.f);
    const int len = static_cast<int>(hdr.biSizeImage);
    auto px = pixels(size_t(len));
    bitmap b;
    b.r.decode_from(&hdr, px.data(), len);
    ASSERT_TRUE(b.r.valid());
    EXPECT_EQ(b.r.format(), t.f);
    EXPECT_EQ(b.r.width(), 3);
    EXPECT_EQ(b.r.height(), 2);
    EXPECT_TRUE(b.r.is_updown_bitmap());
    EXPECT_EQ(b.r.scanline_width(), t.f == BITMAP_FORMAT_RGB32 ? 12 : 8);
    unsigned fsize = 0, isize = 0;
    auto* file = static_cast<uint8_t*>(b.r.file_image_data(&fsize));
    auto* img = static_cast<uint8_t*>(b.r.image_data(&isize));
    // The file image is the offset plus the pixels; bytes 2 to 5 hold that total, 6 to 9 are zero,
    // and 10 to 13 hold the offset.
    EXPECT_EQ(fsize, uint32_t(len) + t.offset);
    EXPECT_EQ(isize, uint32_t(len));
    EXPECT_EQ(img, file + t.offset);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    uint32_t v;
    std::memcpy(&v, file + 2, 4);
    EXPECT_EQ(v, fsize);
    std::memcpy(&v, file + 6, 4);
    EXPECT_EQ(v, 0u);
    std::memcpy(&v, file + 10, 4);
    EXPECT_EQ(v, t.offset);
    EXPECT_EQ(0, std::memcmp(file + 14, &hdr, t.offset - 14));
    EXPECT_EQ(0, std::memcmp(img, px.data(), size_t(len)));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b.r.info_header()), file + 14);
    // Top-down rows: row 0 is the first stored row.
    EXPECT_EQ(b.r.scanline_data(0), img);
    EXPECT_EQ(b.r.scanline_data(1), img + b.r.scanline_width());
    // Rows outside 0 to height - 1 give null.
    EXPECT_EQ(b.r.scanline_data(2), nullptr);
    EXPECT_EQ(b.r.scanline_data(-1), nullptr);

    bitmap copy;
    // The clone copies the whole file image into a buffer of its own.
    copy.r.clone(b.r.object());
    unsigned csize = 0;
    auto* cfile = static_cast<uint8_t*>(copy.r.file_image_data(&csize));
    ASSERT_EQ(csize, fsize);
    EXPECT_NE(cfile, file);
    EXPECT_EQ(0, std::memcmp(cfile, file, fsize));
    EXPECT_EQ(copy.r.image_data(nullptr), cfile + t.offset);
    EXPECT_EQ(copy.r.format(), t.f);

    // init never builds an image and leaves the held one alone.
    EXPECT_FALSE(b.r.init(10, 10, BITMAP_FORMAT_RGB32, true));
    EXPECT_EQ(b.r.width(), 3);
  }
}

TEST(Bitmap, BottomUpRowsCountFromTheTop) {
  QV_BITMAPINFOHEADER_EX hdr = bitmap_make_info_header(2, 3, BITMAP_FORMAT_RGB32);
  // A positive height makes the rows bottom-up.
  hdr.biHeight = 3;
  auto px = pixels(24);
  bitmap b;
  b.r.decode_from(&hdr, px.data(), 24);
  ASSERT_TRUE(b.r.valid());
  EXPECT_FALSE(b.r.is_updown_bitmap());
  auto* img = static_cast<uint8_t*>(b.r.image_data(nullptr));
  // With rows of 8 bytes, row 0 is the last stored row at byte 16 and row 2 the first.
  EXPECT_EQ(b.r.scanline_data(0), img + 16);
  EXPECT_EQ(b.r.scanline_data(2), img);
}

TEST(Bitmap, DecodeFromRefusals) {
  auto px = pixels(64);
  QV_BITMAPINFOHEADER_EX good = bitmap_make_info_header(2, 2, BITMAP_FORMAT_RGB32);
  bitmap b;
  struct c {
    const char* what;
    QV_BITMAPINFOHEADER_EX hdr;
    int len;
  };
  auto with = [&](auto change) {
    QV_BITMAPINFOHEADER_EX h = good;
    change(h);
    return h;
  };
  // 16 bytes hold exactly the 2 x 2 RGB32 image, so 15 is too short and a height of 3 needs 24.
  std::vector<c> cases = {
      {"24 bits", with([](auto& h) { h.biBitCount = 24; }), 16},
      {"rows beyond the data", good, 15},
      {"taller than the data", with([](auto& h) { h.biHeight = -3; }), 16},
      {"image size beyond the data", with([](auto& h) { h.biSizeImage = 40; }), 32},
      {"negative width", with([](auto& h) { h.biWidth = -2; }), 16},
      {"huge height", with([](auto& h) { h.biHeight = INT32_MIN; }), 16},
      {"huge width", with([](auto& h) { h.biWidth = INT32_MAX; }), 64},
      {"negative length", good, -1},
  };
  for (auto& t : cases) {
    // A good bitmap is loaded before each case, so the refusal must also drop it: width goes back
    // to -1.
    b.r.decode_from(&good, px.data(), 16);
    ASSERT_TRUE(b.r.valid());
    b.r.decode_from(&t.hdr, px.data(), t.len);
    EXPECT_FALSE(b.r.valid()) << t.what;
    EXPECT_EQ(b.r.width(), -1) << t.what;
  }
  b.r.decode_from(nullptr, px.data(), 16);
  EXPECT_FALSE(b.r.valid());
  b.r.decode_from(&good, nullptr, 16);
  EXPECT_FALSE(b.r.valid());
  // A 0 x 0 image is a valid, empty bitmap.
  QV_BITMAPINFOHEADER_EX zero = bitmap_make_info_header(0, 0, BITMAP_FORMAT_RGB565);
  // A 0 x 0 image is accepted; its file image is the 66 header bytes of RGB565 alone.
  b.r.decode_from(&zero, px.data(), 0);
  EXPECT_TRUE(b.r.valid());
  EXPECT_EQ(b.r.scanline_width(), 0);
  unsigned fsize = 0;
  b.r.file_image_data(&fsize);
  EXPECT_EQ(fsize, 66u);
  // Rebuilding from its own header and pixels works.
  b.r.decode_from(&good, px.data(), 16);
  // The header and pixels passed in belong to the bitmap being rebuilt, so they must be read
  // before they are released.
  b.r.decode_from(b.r.info_header(), static_cast<unsigned char*>(b.r.image_data(nullptr)), 16);
  ASSERT_TRUE(b.r.valid());
  EXPECT_EQ(0, std::memcmp(b.r.image_data(nullptr), px.data(), 16));
}

}  // namespace
