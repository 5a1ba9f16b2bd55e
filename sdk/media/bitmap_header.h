// The header of a bitmap's pixels: the 40-byte BMP info header followed by
// the three bit-field colour masks. Host programs read it too.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct QV_BITMAPINFOHEADER_EX {
  uint32_t biSize;         // 40
  int32_t biWidth;         // pixels
  int32_t biHeight;        // negative: rows top-down
  uint16_t biPlanes;       // 1
  uint16_t biBitCount;     // 32, or 16 for 5-6-5 pixels
  uint32_t biCompression;  // 0, or 3 (bit fields) for 5-6-5 pixels
  uint32_t biSizeImage;    // row stride x rows
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
  uint32_t red_mask;  // 0xF800 for 5-6-5 pixels, else 0
  uint32_t green_mask;
  uint32_t blue_mask;
};
#pragma pack(pop)
static_assert(sizeof(QV_BITMAPINFOHEADER_EX) == 52);
static_assert(offsetof(QV_BITMAPINFOHEADER_EX, biBitCount) == 14);
static_assert(offsetof(QV_BITMAPINFOHEADER_EX, biSizeImage) == 20);
static_assert(offsetof(QV_BITMAPINFOHEADER_EX, biClrImportant) == 36);
static_assert(offsetof(QV_BITMAPINFOHEADER_EX, red_mask) == 40);
