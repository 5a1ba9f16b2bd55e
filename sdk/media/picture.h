// Pictures: planar YUV 4:2:0 pictures ("uid.impl.bitmap.yuv"), RGB bitmaps
// held as whole BMP file images ("uid.impl.bitmap.rgb"), and the
// table-driven YUV to RGB converter behind them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/media/bitmap_header.h"
#include "sdk/runtime/bio.h"

// Pixel format of converted pictures and bitmaps. 1, 2 and 3 are the same
// 32-bit layout (little-endian 0x00RRGGBB); 4 is 16-bit RGB 5-6-5.
enum EBitmapFormat : int32_t {
  BITMAP_FORMAT_NONE = 0,
  BITMAP_FORMAT_RGB32 = 1,
  BITMAP_FORMAT_RGB32_2 = 2,
  BITMAP_FORMAT_RGB32_3 = 3,
  BITMAP_FORMAT_RGB565 = 4,
};

#pragma pack(push, 1)
// One picture's geometry and planes.
struct yuv_pic_t {
  int32_t width;
  int32_t height;
  int32_t ystripe;
  int32_t ustripe;
  int32_t vstripe;
  uint8_t* ydata;
  uint8_t* udata;
  uint8_t* vdata;
  uint8_t* owned;  // the one allocation holding all planes, or null
};
#pragma pack(pop)
static_assert(sizeof(yuv_pic_t) == 20 + 4 * sizeof(void*));
static_assert(offsetof(yuv_pic_t, ydata) == 20);

constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;
constexpr uint32_t BMP_MASKS_SIZE = 12;

// 16-bit for format 4, 32-bit for 1..3, 0 for anything else.
int bitmap_bits_per_pixel(EBitmapFormat format);
// Bytes of one BMP row, padded to a multiple of 4 (0 for an unknown format).
int64_t bitmap_row_stride(int64_t width, EBitmapFormat format);
// Info header bytes a BMP file of this format carries (40, or 52 with masks).
uint32_t bitmap_info_header_bytes(EBitmapFormat format);
// The info header of a top-down picture of width x height in `format`
// (1..4); biSizeImage = row stride x height.
QV_BITMAPINFOHEADER_EX bitmap_make_info_header(int32_t width, int32_t height, EBitmapFormat format);
// Writes the 14-byte BMP file header.
void bitmap_write_file_header(uint8_t out[BMP_FILE_HEADER_SIZE], uint32_t file_size,
                              uint32_t pixel_offset);

// Converter of 4:2:0 planes into packed RGB pixels: each chroma sample's
// terms are the coefficient tables' values (computed in integer arithmetic
// that equals them), and each channel is Y plus its terms clamped to 0..255
// and shifted into place.
class yuv_rgb_converter_t {
 public:
  enum packing_t { pack_rgb32, pack_rgb565 };
  explicit yuv_rgb_converter_t(packing_t packing);

  int bytes_per_pixel() const { return bpp_; }
  // Converts whole 2x2 blocks: an odd last row or column of dst is left
  // as it was.
  void convert(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
               int ystride, int ustride, int vstride, uint8_t* dst, int dst_stride) const;

  // The process-wide instances, built while the program loads.
  static const yuv_rgb_converter_t& rgb32();
  static const yuv_rgb_converter_t& rgb565();

  // Chroma terms indexed by a chroma byte: trunc(k x (c - 128)) with the
  // products taken in double precision.
  struct tables_t {
    int32_t b_from_u[256];
    int32_t g_from_u[256];
    int32_t g_from_v[256];
    int32_t r_from_v[256];
  };
  const tables_t& tables() const { return t_; }

  // The same terms in integer arithmetic, which vectorises where lookups
  // do not: k x d for d = c - 128 is taken as the whole part of k times |d|
  // plus |d| times k's fraction in 16-bit fixed point (rounded), shifted
  // down, with the sign of d put back. That truncates toward zero and
  // gives the table's value for every chroma byte.
  struct coefficient_t {
    int16_t whole;
    uint16_t fraction;  // x 65536
  };
  static constexpr coefficient_t k_b_from_u{1, 50594};  // 1.772
  static constexpr coefficient_t k_g_from_u{0, 22554};  // 0.34414
  static constexpr coefficient_t k_g_from_v{0, 46802};  // 0.71414
  static constexpr coefficient_t k_r_from_v{1, 26345};  // 1.402
  template <coefficient_t K>
  static int16_t chroma_term(int16_t d) {
    const auto a = static_cast<uint16_t>(d < 0 ? -d : d);
    const auto t = static_cast<uint16_t>(K.whole * a + ((uint32_t{a} * K.fraction) >> 16));
    return static_cast<int16_t>(d < 0 ? -t : t);
  }

 private:
  template <int Bpp>
  void convert_rows(const uint8_t* y, const uint8_t* u, const uint8_t* v, int rows, int cols,
                    int ystride, int ustride, int vstride, uint8_t* dst, int dst_stride) const;

  tables_t t_;
  packing_t packing_;
  int bpp_;
};

class yuv_t : public bio_base_t<yuv_t> {
 public:
  yuv_t();
  virtual ~yuv_t();

  void clear();
  int width() const { return pic_ ? pic_->width : -1; }
  int height() const { return pic_ ? pic_->height : -1; }
  int ystripe() const { return pic_ ? pic_->ystripe : -1; }
  int ustripe() const { return pic_ ? pic_->ustripe : -1; }
  int vstripe() const { return pic_ ? pic_->vstripe : -1; }
  void* ydata() const { return pic_ ? pic_->ydata : nullptr; }
  void* udata() const { return pic_ ? pic_->udata : nullptr; }
  void* vdata() const { return pic_ ? pic_->vdata : nullptr; }
  bool alloc_pic(int width, int height, int ystripe, int uvstripe);
  void refer_data(int width, int height, int ystripe, int ustripe, int vstripe, void* y, void* u,
                  void* v);
  void refer_image(yuv_t* src);
  void refer_sub_image(yuv_t* src, int x, int y, int w, int h);
  bool clone(yuv_t* src);
  void yuv2rgb(unsigned char* dst, int stride, EBitmapFormat format, bool updown) const;

 private:
  yuv_pic_t* pic_ = nullptr;
};

class bitmap_t : public bio_base_t<bitmap_t> {
 public:
  virtual ~bitmap_t();

  bool init(int width, int height, EBitmapFormat format, bool updown);
  void clear();
  void clone(bitmap_t* src);
  bool valid() const { return image_ != nullptr; }
  int width() const;
  int height() const;
  EBitmapFormat format() const { return format_; }
  int scanline_width() const;
  bool is_updown_bitmap() const;
  void* file_image_data(unsigned* size) const;
  void* image_data(unsigned* size) const;
  QV_BITMAPINFOHEADER_EX* info_header() const { return info_; }
  void* scanline_data(int row) const;
  void decode_from(QV_BITMAPINFOHEADER_EX* header, unsigned char* data, int len);

 private:
  void derive_pointers(uint32_t info_bytes);

  uint32_t file_size_ = 0;
  uint32_t image_size_ = 0;
  uint8_t* image_ = nullptr;  // owned BMP file image
  uint8_t* pixels_ = nullptr;
  EBitmapFormat format_ = BITMAP_FORMAT_NONE;
  uint8_t* file_header_ = nullptr;
  QV_BITMAPINFOHEADER_EX* info_ = nullptr;
};

struct yuv_vtbl_t {
  bio_vtbl_t hdr;
  void (*clear)(void* h);
  int (*width)(void* h);
  int (*height)(void* h);
  int (*ystripe)(void* h);
  int (*ustripe)(void* h);
  int (*vstripe)(void* h);
  void* (*ydata)(void* h);
  void* (*udata)(void* h);
  void* (*vdata)(void* h);
  bool (*alloc_pic)(void* h, int width, int height, int ystripe, int uvstripe);
  void (*refer_data)(void* h, int width, int height, int ystripe, int ustripe, int vstripe, void* y,
                     void* u, void* v);
  void (*refer_image)(void* h, yuv_t* src);
  void (*refer_sub_image)(void* h, yuv_t* src, int x, int y, int w, int hgt);
  bool (*clone)(void* h, yuv_t* src);
  void (*yuv2rgb)(void* h, unsigned char* dst, int stride, EBitmapFormat format, bool updown);
};

struct bitmap_vtbl_t {
  bio_vtbl_t hdr;
  bool (*init)(void* h, int width, int height, EBitmapFormat format, bool updown);
  void (*clear)(void* h);
  void (*clone)(void* h, bitmap_t* src);
  bool (*valid)(void* h);
  int (*width)(void* h);
  int (*height)(void* h);
  EBitmapFormat (*format)(void* h);
  int (*scanline_width)(void* h);
  bool (*is_updown_bitmap)(void* h);
  void* (*file_image_data)(void* h, unsigned* size);
  void* (*image_data)(void* h, unsigned* size);
  QV_BITMAPINFOHEADER_EX* (*info_header)(void* h);
  void* (*scanline_data)(void* h, int row);
  void (*decode_from)(void* h, QV_BITMAPINFOHEADER_EX* header, unsigned char* data, int len);
};

class yuv_r : public bio_ref_tt<yuv_r, yuv_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bitmap.yuv";
  yuv_t* object() const { return static_cast<yuv_t*>(h); }
  void clear() { vtbl()->clear(h); }
  int width() const { return vtbl()->width(h); }
  int height() const { return vtbl()->height(h); }
  int ystripe() const { return vtbl()->ystripe(h); }
  int ustripe() const { return vtbl()->ustripe(h); }
  int vstripe() const { return vtbl()->vstripe(h); }
  void* ydata() const { return vtbl()->ydata(h); }
  void* udata() const { return vtbl()->udata(h); }
  void* vdata() const { return vtbl()->vdata(h); }
  bool alloc_pic(int width, int height, int ystripe, int uvstripe) {
    return vtbl()->alloc_pic(h, width, height, ystripe, uvstripe);
  }
  void refer_data(int width, int height, int ystripe, int ustripe, int vstripe, void* y, void* u,
                  void* v) {
    vtbl()->refer_data(h, width, height, ystripe, ustripe, vstripe, y, u, v);
  }
  void refer_image(yuv_t* src) { vtbl()->refer_image(h, src); }
  void refer_sub_image(yuv_t* src, int x, int y, int w, int hgt) {
    vtbl()->refer_sub_image(h, src, x, y, w, hgt);
  }
  bool clone(yuv_t* src) { return vtbl()->clone(h, src); }
  void yuv2rgb(unsigned char* dst, int stride, EBitmapFormat format, bool updown) const {
    vtbl()->yuv2rgb(h, dst, stride, format, updown);
  }
};

class bitmap_r : public bio_ref_tt<bitmap_r, bitmap_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bitmap.rgb";
  bitmap_t* object() const { return static_cast<bitmap_t*>(h); }
  bool init(int width, int height, EBitmapFormat format, bool updown) {
    return vtbl()->init(h, width, height, format, updown);
  }
  void clear() { vtbl()->clear(h); }
  void clone(bitmap_t* src) { vtbl()->clone(h, src); }
  bool valid() const { return vtbl()->valid(h); }
  int width() const { return vtbl()->width(h); }
  int height() const { return vtbl()->height(h); }
  EBitmapFormat format() const { return vtbl()->format(h); }
  int scanline_width() const { return vtbl()->scanline_width(h); }
  bool is_updown_bitmap() const { return vtbl()->is_updown_bitmap(h); }
  void* file_image_data(unsigned* size) const { return vtbl()->file_image_data(h, size); }
  void* image_data(unsigned* size) const { return vtbl()->image_data(h, size); }
  QV_BITMAPINFOHEADER_EX* info_header() const { return vtbl()->info_header(h); }
  void* scanline_data(int row) const { return vtbl()->scanline_data(h, row); }
  void decode_from(QV_BITMAPINFOHEADER_EX* header, unsigned char* data, int len) {
    vtbl()->decode_from(h, header, data, len);
  }
};

void register_bitmap_interfaces();
