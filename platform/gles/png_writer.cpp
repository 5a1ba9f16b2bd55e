/*
 * Writes a picture to a PNG file as 8-bit RGBA rows through libpng, one row per `pixels.at(0, r)`,
 * and returns false for an empty picture, a file that cannot be opened, or any libpng error.
 */
#include <png.h>

#include <cstdio>

#include "platform/gles/eagl.h"

bool writePNG(const std::string& path, const EAGLPixels& pixels) {
  if (pixels.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;  // read after a longjmp from libpng
  // libpng reports an error by longjmp back to this setjmp, which then returns nonzero; `ok` stays
  // false and the cleanup below still runs.
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, pixels.width, pixels.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int r = 0; r < pixels.height; ++r)
      png_write_row(png, const_cast<png_bytep>(pixels.at(0, r)));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  // The file is closed even after a failed write, and a failing close also fails the result.
  return std::fclose(f) == 0 && ok;
}
