// JPEG through libjpeg: RGBA pictures written as RGB, errors turned into a
// failed result instead of the library's exit.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>

#include "platform/media/image.h"

namespace {

struct jump_error {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void on_error(j_common_ptr info) {
  auto* e = reinterpret_cast<jump_error*>(info->err);
  std::longjmp(e->jump, 1);
}

void silent(j_common_ptr) {}

}  // namespace

std::vector<uint8_t> UIImageJPEGRepresentation(const UIImage& image, double quality) {
  const int w = image.width(), h = image.height();
  if (w <= 0 || h <= 0 || image.rgba().size() != static_cast<size_t>(w) * h * 4) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0, j = 0; i < image.rgba().size(); i += 4, j += 3)
    std::copy_n(&image.rgba()[i], 3, &rgb[j]);
  jpeg_compress_struct c{};
  jump_error err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.output_message = silent;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  const int q = static_cast<int>(std::clamp(quality, 0.0, 1.0) * 100 + 0.5);
  jpeg_set_quality(&c, std::max(q, 1), TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

namespace platform_detail {

bool decodeJpeg(const std::vector<uint8_t>& bytes, uint64_t maxPixels, int* width, int* height,
                std::vector<uint8_t>* rgb) {
  if (bytes.empty()) return false;
  jpeg_decompress_struct d{};
  jump_error err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.output_message = silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK ||
      static_cast<uint64_t>(d.image_width) * d.image_height > maxPixels) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *width = static_cast<int>(d.output_width);
  *height = static_cast<int>(d.output_height);
  rgb->assign(static_cast<size_t>(d.output_width) * d.output_height * 3, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &(*rgb)[static_cast<size_t>(d.output_scanline) * d.output_width * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace platform_detail

namespace platform_test {

bool readJpeg(const std::vector<uint8_t>& bytes, int* width, int* height,
              std::vector<uint8_t>* rgb) {
  return platform_detail::decodeJpeg(bytes, UINT64_MAX, width, height, rgb);
}

}  // namespace platform_test
