/*
 * Writes one YUV picture to disk as an uncompressed BMP and registers that writer as a plain BIO
 * object. capture checks the arguments and the file size, builds the file and info headers, and
 * converts the picture into a zeroed pixel block. It then writes the headers and the pixels, and
 * removes the file when a write fails. Registration runs during static initialisation through
 * invoke_registration.
 */
#include "sdk/utility/local_capture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "sdk/runtime/mem.h"
#include "sdk/utility/utility_result_codes.h"

namespace {
// A zero-length write counts as done without calling fwrite; otherwise every byte must be written.
bool write_all(FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

// A file we could not finish is removed, unless the path is not a regular
// file (a device or a pipe must never be unlinked).
void discard(FILE* f, const char* path) {
  struct stat st{};
  bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  std::fclose(f);
  if (regular) std::remove(path);
}
}  // namespace

int local_capture_t::capture(const char* path, yuv_r* picture, EBitmapFormat format) {
  if (!path || !picture || !picture->h || bitmap_bits_per_pixel(format) == 0)
    return LOCAL_ERR_ARGUMENT;
  const int width = picture->width();
  const int height = picture->height();
  if (width < 0 || height < 0) return LOCAL_ERR_ARGUMENT;

  const int64_t stride = bitmap_row_stride(width, format);
  const uint32_t info_bytes = bitmap_info_header_bytes(format);
  const uint32_t offset = BMP_FILE_HEADER_SIZE + info_bytes;
  const int64_t pixel_bytes = stride * height;
  // The whole file, headers plus pixels, must fit the signed 32-bit size the BMP file header
  // stores. Rows of 4000 bytes times 2000 rows give 8,000,000 pixel bytes, well inside that limit.
  if (pixel_bytes > INT32_MAX - offset) return LOCAL_ERR_ARGUMENT;

  const QV_BITMAPINFOHEADER_EX info = bitmap_make_info_header(width, height, format);
  uint8_t file_header[BMP_FILE_HEADER_SIZE];
  bitmap_write_file_header(file_header, static_cast<uint32_t>(pixel_bytes) + offset, offset);

  auto* pixels = static_cast<uint8_t*>(mem_zalloc(static_cast<uint32_t>(pixel_bytes)));
  // The row length handed to yuv2rgb is pixel_bytes / height, which is the padded stride; a zero
  // height passes 0.
  picture->yuv2rgb(pixels, height ? static_cast<int>(pixel_bytes / height) : 0, format, false);

  int rc = 0;
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    rc = LOCAL_ERR_CREATE;
  } else if (!write_all(f, file_header, sizeof file_header) || !write_all(f, &info, info_bytes) ||
             !write_all(f, pixels, static_cast<size_t>(pixel_bytes)) || std::fflush(f) != 0) {
    // discard closes the file and removes it only when it is a regular file.
    discard(f, path);
    rc = LOCAL_ERR_CREATE;
  } else if (std::fclose(f) != 0) {
    // The data may not have reached the file, so the file is removed; fclose has already released
    // f.
    std::remove(path);
    rc = LOCAL_ERR_CREATE;
  }
  mem_free(pixels);
  return rc;
}

namespace {
bio_plain_chain_t<local_capture_vtbl_t> s_capture_chain;
}

void register_local_capture_interfaces() {
  bio_fill_and_register(s_capture_chain, local_capture_t::uid, &bio_create_plain_object,
                        &bio_retain_plain_object, &bio_release_plain_object,
                        [](local_capture_vtbl_t& v) { v.capture = &local_capture_t::capture; });
}

namespace {
void (*s_register_fn)() = [] { register_local_capture_interfaces(); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
