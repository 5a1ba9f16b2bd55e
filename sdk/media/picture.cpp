#include "sdk/media/picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sdk/runtime/mem.h"

static_assert(std::endian::native == std::endian::little,
              "pixel words and BMP headers are stored in host order");

// ---------------------------------------------------------------------------
// BMP header helpers

int bitmap_bits_per_pixel(EBitmapFormat format) {
  switch (format) {
    case BITMAP_FORMAT_RGB32:
    case BITMAP_FORMAT_RGB32_2:
    case BITMAP_FORMAT_RGB32_3:
      return 32;
    case BITMAP_FORMAT_RGB565:
      return 16;
    default:
      return 0;
  }
}

int64_t bitmap_row_stride(int64_t width, EBitmapFormat format) {
  int64_t bytes = width * (bitmap_bits_per_pixel(format) / 8);
  return (bytes + 3) / 4 * 4;
}

uint32_t bitmap_info_header_bytes(EBitmapFormat format) {
  return format == BITMAP_FORMAT_RGB565 ? BMP_INFO_HEADER_SIZE + BMP_MASKS_SIZE
                                        : BMP_INFO_HEADER_SIZE;
}

QV_BITMAPINFOHEADER_EX bitmap_make_info_header(int32_t width, int32_t height,
                                               EBitmapFormat format) {
  QV_BITMAPINFOHEADER_EX h{};
  h.biSize = BMP_INFO_HEADER_SIZE;
  h.biWidth = width;
  h.biHeight = -height;  // rows are stored top-down
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(bitmap_bits_per_pixel(format));
  h.biSizeImage = static_cast<uint32_t>(bitmap_row_stride(width, format) * height);
  if (format == BITMAP_FORMAT_RGB565) {
    h.biCompression = 3;  // BI_BITFIELDS
    h.red_mask = 0xF800;
    h.green_mask = 0x07E0;
    h.blue_mask = 0x001F;
  }
  return h;
}

void bitmap_write_file_header(uint8_t out[BMP_FILE_HEADER_SIZE], uint32_t file_size,
                              uint32_t pixel_offset) {
  std::memset(out, 0, BMP_FILE_HEADER_SIZE);
  out[0] = 'B';
  out[1] = 'M';
  std::memcpy(out + 2, &file_size, 4);
  std::memcpy(out + 10, &pixel_offset, 4);
}

// ---------------------------------------------------------------------------
// Converter

yuv_rgb_converter_t::yuv_rgb_converter_t(packing_t packing)
    : packing_(packing), bpp_(packing == pack_rgb32 ? 4 : 2) {
  for (int c = 0; c < 256; ++c) {
    double d = c - 128;
    // Conversion to int truncates toward zero.
    t_.b_from_u[c] = static_cast<int32_t>(1.772 * d);
    t_.g_from_u[c] = static_cast<int32_t>(0.34414 * d);
    t_.g_from_v[c] = static_cast<int32_t>(0.71414 * d);
    t_.r_from_v[c] = static_cast<int32_t>(1.402 * d);
  }
}

const yuv_rgb_converter_t& yuv_rgb_converter_t::rgb32() {
  static const yuv_rgb_converter_t c(pack_rgb32);
  return c;
}

const yuv_rgb_converter_t& yuv_rgb_converter_t::rgb565() {
  static const yuv_rgb_converter_t c(pack_rgb565);
  return c;
}

namespace {

// Pixels of one row converted per pass (an even number).
constexpr int k_span = 256;

// Every intensity a pixel can reach (Y plus or minus a chroma term) lies in
// -256..511; packing clamps it to 0..255 first. min/max on 16-bit lanes do
// that without a lookup, so the pixel loops vectorise.
inline uint16_t clamp_channel(int v) {
  return static_cast<uint16_t>(
      std::min<int16_t>(std::max<int16_t>(static_cast<int16_t>(v), 0), 255));
}

// The chroma terms of one block row, one entry per pixel: each chroma
// sample serves the two columns of its block.
struct chroma_span_t {
  alignas(32) int16_t rv[k_span];
  alignas(32) int16_t guv[k_span];
  alignas(32) int16_t bu[k_span];
};

// One row of `n` pixels from luma and the chroma terms. 32-bit pixels are
// stored as two 16-bit halves (green and blue, then red) so that the
// compiler interleaves whole vectors instead of widening each channel.
template <int Bpp>
inline void pack_row(const uint8_t* __restrict y, const chroma_span_t& c, int n,
                     uint8_t* __restrict dst) {
  for (int x = 0; x < n; ++x) {
    const int yy = y[x];
    const uint16_t r = clamp_channel(yy + c.rv[x]);
    const uint16_t g = clamp_channel(yy - c.guv[x]);
    const uint16_t b = clamp_channel(yy + c.bu[x]);
    if constexpr (Bpp == 4) {
      const auto low = static_cast<uint16_t>(g << 8 | b);
      std::memcpy(dst + 4 * x, &low, 2);
      std::memcpy(dst + 4 * x + 2, &r, 2);
    } else {
      const auto px = static_cast<uint16_t>((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
      std::memcpy(dst + 2 * x, &px, 2);
    }
  }
}

// One block row: two luma rows, one row of each chroma plane. Built for the
// widest vector unit the machine has, chosen when the library loads; the
// arithmetic is the same on every path. The chroma terms are computed
// rather than looked up: lookups cannot be vectorised, and the arithmetic
// gives the tables' values for every chroma byte.
// ThreadSanitizer's runtime is not ready when the loader runs the clones'
// resolver, and clang takes no clones of a function template, so those
// builds keep the default version only.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define QV_VECTOR_CLONES
#else
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

template <int Bpp>
QV_VECTOR_CLONES void convert_block_row(const uint8_t* y0, const uint8_t* y1,
                                        const uint8_t* __restrict ur, const uint8_t* __restrict vr,
                                        int cols, uint8_t* d0, uint8_t* d1) {
  using C = yuv_rgb_converter_t;
  chroma_span_t c;
  for (int j0 = 0; j0 < cols; j0 += k_span / 2) {
    const int m = std::min(cols - j0, k_span / 2);
    for (int j = 0; j < m; ++j) {
      const auto du = static_cast<int16_t>(ur[j0 + j] - 128);
      const auto dv = static_cast<int16_t>(vr[j0 + j] - 128);
      const int16_t r = C::chroma_term<C::k_r_from_v>(dv);
      const auto g = static_cast<int16_t>(C::chroma_term<C::k_g_from_u>(du) +
                                          C::chroma_term<C::k_g_from_v>(dv));
      const int16_t b = C::chroma_term<C::k_b_from_u>(du);
      c.rv[2 * j] = c.rv[2 * j + 1] = r;
      c.guv[2 * j] = c.guv[2 * j + 1] = g;
      c.bu[2 * j] = c.bu[2 * j + 1] = b;
    }
    // Both luma rows of the block row use the same terms.
    const ptrdiff_t x = 2 * j0;
    pack_row<Bpp>(y0 + x, c, 2 * m, d0 + x * Bpp);
    pack_row<Bpp>(y1 + x, c, 2 * m, d1 + x * Bpp);
  }
}

}  // namespace

template <int Bpp>
void yuv_rgb_converter_t::convert_rows(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                       int rows, int cols, int ystride, int ustride, int vstride,
                                       uint8_t* dst, int dst_stride) const {
  for (int i = 0; i < rows; ++i) {
    const uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * i) * ystride;
    uint8_t* d0 = dst + static_cast<ptrdiff_t>(2 * i) * dst_stride;
    convert_block_row<Bpp>(y0, y0 + ystride, u + static_cast<ptrdiff_t>(i) * ustride,
                           v + static_cast<ptrdiff_t>(i) * vstride, cols, d0, d0 + dst_stride);
  }
}

void yuv_rgb_converter_t::convert(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                  int height, int ystride, int ustride, int vstride, uint8_t* dst,
                                  int dst_stride) const {
  const int rows = height / 2;
  const int cols = width / 2;
  if (rows <= 0 || cols <= 0 || !y || !u || !v || !dst) return;
  if (packing_ == pack_rgb32)
    convert_rows<4>(y, u, v, rows, cols, ystride, ustride, vstride, dst, dst_stride);
  else
    convert_rows<2>(y, u, v, rows, cols, ystride, ustride, vstride, dst, dst_stride);
}

// ---------------------------------------------------------------------------
// yuv_t

yuv_t::yuv_t() : pic_(static_cast<yuv_pic_t*>(mem_zalloc(sizeof(yuv_pic_t)))) {}

yuv_t::~yuv_t() {
  clear();
  mem_free(pic_);
}

void yuv_t::clear() {
  if (!pic_) return;
  mem_free(pic_->owned);
  std::memset(static_cast<void*>(pic_), 0, sizeof(yuv_pic_t));
}

bool yuv_t::alloc_pic(int width, int height, int ystripe, int uvstripe) {
  if (!pic_) return false;
  if (width < 0 || height < 0 || ystripe < 0 || uvstripe < 0) return false;
  const int64_t l = static_cast<int64_t>(height) * ystripe;
  const int64_t k = (static_cast<int64_t>(height) * uvstripe) >> 1;
  if (l + 2 * k > UINT32_MAX) return false;
  clear();
  pic_->width = width;
  pic_->height = height;
  pic_->ystripe = ystripe;
  pic_->ustripe = uvstripe;
  pic_->vstripe = uvstripe;
  auto* buf = static_cast<uint8_t*>(mem_zalloc(static_cast<uint32_t>(l + 2 * k)));
  pic_->owned = buf;
  pic_->ydata = buf;
  pic_->udata = buf + l;
  pic_->vdata = buf + l + k;
  return true;
}

void yuv_t::refer_data(int width, int height, int ystripe, int ustripe, int vstripe, void* y,
                       void* u, void* v) {
  if (!pic_) return;
  clear();
  pic_->width = width;
  pic_->height = height;
  pic_->ystripe = ystripe;
  pic_->ustripe = ustripe;
  pic_->vstripe = vstripe;
  pic_->ydata = static_cast<uint8_t*>(y);
  pic_->udata = static_cast<uint8_t*>(u);
  pic_->vdata = static_cast<uint8_t*>(v);
}

void yuv_t::refer_image(yuv_t* src) {
  if (src == this) return;  // clearing first would drop the planes we are asked to share
  if (!src || !src->pic_) {
    clear();
    return;
  }
  const yuv_pic_t& s = *src->pic_;
  refer_data(s.width, s.height, s.ystripe, s.ustripe, s.vstripe, s.ydata, s.udata, s.vdata);
}

void yuv_t::refer_sub_image(yuv_t* src, int x, int y, int w, int h) {
  if (src == this) return;
  if (!src || !src->pic_) {
    clear();
    return;
  }
  const yuv_pic_t s = *src->pic_;
  int64_t cx = x, cy = y, cw = w, ch = h;
  if (cx >= s.width) cx = s.width - 1;
  if (cy >= s.height) cy = s.height - 1;
  if (cx & 1) cx -= 1;  // chroma covers two columns: start on an even one
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  if (cx + cw > s.width) cw = s.width - cx;
  if (cy + ch > s.height) ch = s.height - cy;
  if (cw & 1) cw -= 1;
  if (cw < 0) cw = 0;
  if (ch < 0) ch = 0;
  // The sub-picture keeps the source's strides; its chroma rows start at
  // half the luma row.
  auto at = [](uint8_t* plane, int64_t row, int stride, int64_t col) -> uint8_t* {
    return plane ? plane + row * stride + col : nullptr;
  };
  refer_data(static_cast<int>(cw), static_cast<int>(ch), s.ystripe, s.ustripe, s.vstripe,
             at(s.ydata, cy, s.ystripe, cx), at(s.udata, cy / 2, s.ustripe, cx / 2),
             at(s.vdata, cy / 2, s.vstripe, cx / 2));
}

bool yuv_t::clone(yuv_t* src) {
  if (!pic_) return false;
  if (src == this) return true;
  if (!src || !src->pic_) return false;
  const yuv_pic_t s = *src->pic_;
  // The source may be a rectangle inside a larger picture: only its own
  // rows are there to be read, so copy row by row, never whole strides.
  const int cw = s.width / 2;
  if (s.width < 0 || s.height < 0 || s.ystripe < s.width || s.ustripe < cw || s.vstripe < cw)
    return false;
  // The source may refer to our own planes: they go only after the copy.
  uint8_t* old = pic_->owned;
  pic_->owned = nullptr;
  if (!alloc_pic(s.width, s.height, s.ystripe, s.ustripe)) {
    pic_->owned = old;
    return false;
  }
  auto copy_rows = [](uint8_t* dst, int dst_stride, const uint8_t* from, int from_stride, int rows,
                      int bytes) {
    if (!from || bytes <= 0) return;
    for (int r = 0; r < rows; ++r)
      std::memcpy(dst + static_cast<size_t>(r) * dst_stride,
                  from + static_cast<size_t>(r) * from_stride, static_cast<size_t>(bytes));
  };
  copy_rows(pic_->ydata, s.ystripe, s.ydata, s.ystripe, s.height, s.width);
  copy_rows(pic_->udata, s.ustripe, s.udata, s.ustripe, s.height / 2, cw);
  // The copy's V plane has the U stride.
  copy_rows(pic_->vdata, s.ustripe, s.vdata, s.vstripe, s.height / 2, cw);
  mem_free(old);
  return true;
}

void yuv_t::yuv2rgb(unsigned char* dst, int stride, EBitmapFormat format, bool /*updown*/) const {
  if (!pic_) return;
  const yuv_rgb_converter_t* c = nullptr;
  switch (format) {
    case BITMAP_FORMAT_RGB32:
    case BITMAP_FORMAT_RGB32_2:
    case BITMAP_FORMAT_RGB32_3:
      c = &yuv_rgb_converter_t::rgb32();
      break;
    case BITMAP_FORMAT_RGB565:
      c = &yuv_rgb_converter_t::rgb565();
      break;
    default:
      return;
  }
  // Rows always go top-down: the bitmaps made from these pixels declare a
  // negative height.
  c->convert(pic_->ydata, pic_->udata, pic_->vdata, pic_->width, pic_->height, pic_->ystripe,
             pic_->ustripe, pic_->vstripe, dst, stride);
}

// ---------------------------------------------------------------------------
// bitmap_t

bitmap_t::~bitmap_t() { clear(); }

bool bitmap_t::init(int, int, EBitmapFormat, bool) {
  // Bitmaps are filled only by decode_from and clone.
  return false;
}

void bitmap_t::clear() {
  mem_free(image_);
  image_ = nullptr;
  pixels_ = nullptr;
  file_header_ = nullptr;
  info_ = nullptr;
  file_size_ = 0;
  image_size_ = 0;
  format_ = BITMAP_FORMAT_NONE;
}

void bitmap_t::derive_pointers(uint32_t info_bytes) {
  file_header_ = image_;
  info_ = reinterpret_cast<QV_BITMAPINFOHEADER_EX*>(image_ + BMP_FILE_HEADER_SIZE);
  pixels_ = image_ + BMP_FILE_HEADER_SIZE + info_bytes;
}

void bitmap_t::clone(bitmap_t* src) {
  if (!src || src == this) return;
  clear();
  if (!src->image_) return;
  format_ = src->format_;
  file_size_ = src->file_size_;
  image_size_ = src->image_size_;
  image_ = static_cast<uint8_t*>(mem_malloc(file_size_));
  std::memcpy(image_, src->image_, file_size_);
  derive_pointers(static_cast<uint32_t>(src->pixels_ - src->image_) - BMP_FILE_HEADER_SIZE);
}

int bitmap_t::width() const { return info_ ? info_->biWidth : -1; }

int bitmap_t::height() const {
  if (!info_) return -1;
  int32_t h = info_->biHeight;
  return h < 0 ? -h : h;  // decode_from refuses INT32_MIN
}

int bitmap_t::scanline_width() const {
  if (!info_) return -1;
  int h = height();
  return h == 0 ? 0 : static_cast<int>(info_->biSizeImage / static_cast<uint32_t>(h));
}

bool bitmap_t::is_updown_bitmap() const { return info_ && info_->biHeight < 0; }

void* bitmap_t::file_image_data(unsigned* size) const {
  if (size) *size = file_size_;
  return image_;
}

void* bitmap_t::image_data(unsigned* size) const {
  if (size) *size = image_size_;
  return pixels_;
}

void* bitmap_t::scanline_data(int row) const {
  if (!info_ || row < 0 || row >= height()) return nullptr;
  int stored = info_->biHeight > 0 ? height() - 1 - row : row;
  return pixels_ + static_cast<ptrdiff_t>(stored) * scanline_width();
}

void bitmap_t::decode_from(QV_BITMAPINFOHEADER_EX* header, unsigned char* data, int len) {
  // The new image is built before the old one goes, so a header or pixels
  // taken from this bitmap itself stay readable while they are copied.
  uint8_t* image = nullptr;
  EBitmapFormat format = BITMAP_FORMAT_NONE;
  uint32_t info_bytes = 0;
  if (header && data && len >= 0) {
    if (header->biBitCount == 16)
      format = BITMAP_FORMAT_RGB565;
    else if (header->biBitCount == 32)
      format = BITMAP_FORMAT_RGB32;
  }
  // Rows are later read through the header's geometry: refuse a header
  // that describes more pixel bytes than were given.
  if (format != BITMAP_FORMAT_NONE) {
    const int64_t rows = header->biHeight < 0 ? -int64_t{header->biHeight} : header->biHeight;
    const int64_t stride = bitmap_row_stride(header->biWidth, format);
    if (header->biWidth < 0 || header->biHeight == INT32_MIN || (rows > 0 && stride > len / rows) ||
        header->biSizeImage > static_cast<uint32_t>(len))
      format = BITMAP_FORMAT_NONE;
  }
  uint32_t file_size = 0;
  if (format != BITMAP_FORMAT_NONE) {
    info_bytes = bitmap_info_header_bytes(format);
    const uint32_t offset = BMP_FILE_HEADER_SIZE + info_bytes;
    file_size = static_cast<uint32_t>(len) + offset;
    image = static_cast<uint8_t*>(mem_zalloc(file_size));
    bitmap_write_file_header(image, file_size, offset);
    std::memcpy(image + BMP_FILE_HEADER_SIZE, header, info_bytes);
    if (len) std::memcpy(image + offset, data, static_cast<size_t>(len));
  }
  clear();
  if (!image) return;
  image_ = image;
  format_ = format;
  image_size_ = static_cast<uint32_t>(len);
  file_size_ = file_size;
  derive_pointers(info_bytes);
}

// ---------------------------------------------------------------------------
// Registration

namespace {
const char k_yuv_uid[] = "uid.impl.bitmap.yuv";
const char k_rgb_uid[] = "uid.impl.bitmap.rgb";
bio_plain_chain_t<bitmap_vtbl_t> s_rgb_chain;
bio_plain_chain_t<yuv_vtbl_t> s_yuv_chain;

template <class T>
struct _bio_binder_yuv_ {
  static T* o(void* h) { return static_cast<T*>(h); }
  static void clear(void* h) { o(h)->clear(); }
  static int width(void* h) { return o(h)->width(); }
  static int height(void* h) { return o(h)->height(); }
  static int ystripe(void* h) { return o(h)->ystripe(); }
  static int ustripe(void* h) { return o(h)->ustripe(); }
  static int vstripe(void* h) { return o(h)->vstripe(); }
  static void* ydata(void* h) { return o(h)->ydata(); }
  static void* udata(void* h) { return o(h)->udata(); }
  static void* vdata(void* h) { return o(h)->vdata(); }
  static bool alloc_pic(void* h, int w, int hg, int ys, int uvs) {
    return o(h)->alloc_pic(w, hg, ys, uvs);
  }
  static void refer_data(void* h, int w, int hg, int ys, int us, int vs, void* y, void* u,
                         void* v) {
    o(h)->refer_data(w, hg, ys, us, vs, y, u, v);
  }
  static void refer_image(void* h, yuv_t* src) { o(h)->refer_image(src); }
  static void refer_sub_image(void* h, yuv_t* src, int x, int y, int w, int hg) {
    o(h)->refer_sub_image(src, x, y, w, hg);
  }
  static bool clone(void* h, yuv_t* src) { return o(h)->clone(src); }
  static void yuv2rgb(void* h, unsigned char* dst, int stride, EBitmapFormat f, bool updown) {
    o(h)->yuv2rgb(dst, stride, f, updown);
  }
};

template <class T>
struct _bio_binder_rgb_ {
  static T* o(void* h) { return static_cast<T*>(h); }
  static bool init(void* h, int w, int hg, EBitmapFormat f, bool updown) {
    return o(h)->init(w, hg, f, updown);
  }
  static void clear(void* h) { o(h)->clear(); }
  static void clone(void* h, bitmap_t* src) { o(h)->clone(src); }
  static bool valid(void* h) { return o(h)->valid(); }
  static int width(void* h) { return o(h)->width(); }
  static int height(void* h) { return o(h)->height(); }
  static EBitmapFormat format(void* h) { return o(h)->format(); }
  static int scanline_width(void* h) { return o(h)->scanline_width(); }
  static bool is_updown_bitmap(void* h) { return o(h)->is_updown_bitmap(); }
  static void* file_image_data(void* h, unsigned* size) { return o(h)->file_image_data(size); }
  static void* image_data(void* h, unsigned* size) { return o(h)->image_data(size); }
  static QV_BITMAPINFOHEADER_EX* info_header(void* h) { return o(h)->info_header(); }
  static void* scanline_data(void* h, int row) { return o(h)->scanline_data(row); }
  static void decode_from(void* h, QV_BITMAPINFOHEADER_EX* hdr, unsigned char* data, int len) {
    o(h)->decode_from(hdr, data, len);
  }
};
}  // namespace

void register_bitmap_interfaces() {
  bio_fill_and_register<bitmap_t>(s_rgb_chain, k_rgb_uid, [](bitmap_vtbl_t& v) {
    using B = _bio_binder_rgb_<bitmap_t>;
    v.init = &B::init;
    v.clear = &B::clear;
    v.clone = &B::clone;
    v.valid = &B::valid;
    v.width = &B::width;
    v.height = &B::height;
    v.format = &B::format;
    v.scanline_width = &B::scanline_width;
    v.is_updown_bitmap = &B::is_updown_bitmap;
    v.file_image_data = &B::file_image_data;
    v.image_data = &B::image_data;
    v.info_header = &B::info_header;
    v.scanline_data = &B::scanline_data;
    v.decode_from = &B::decode_from;
  });
  bio_fill_and_register<yuv_t>(s_yuv_chain, k_yuv_uid, [](yuv_vtbl_t& v) {
    using B = _bio_binder_yuv_<yuv_t>;
    v.clear = &B::clear;
    v.width = &B::width;
    v.height = &B::height;
    v.ystripe = &B::ystripe;
    v.ustripe = &B::ustripe;
    v.vstripe = &B::vstripe;
    v.ydata = &B::ydata;
    v.udata = &B::udata;
    v.vdata = &B::vdata;
    v.alloc_pic = &B::alloc_pic;
    v.refer_data = &B::refer_data;
    v.refer_image = &B::refer_image;
    v.refer_sub_image = &B::refer_sub_image;
    v.clone = &B::clone;
    v.yuv2rgb = &B::yuv2rgb;
  });
}

namespace {
void (*s_register_fn)() = [] {
  // The converters exist before any picture does.
  yuv_rgb_converter_t::rgb32();
  yuv_rgb_converter_t::rgb565();
  register_bitmap_interfaces();
};
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
