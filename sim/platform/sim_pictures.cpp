/*
 * Builds a small PNG in memory with libpng's simplified API: an RGBA buffer is filled with the
 * colour, darkened row by row, and encoded twice, first to learn its size and then into a buffer
 * of that size.
 */
#include "sim/platform/sim_pictures.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace qvsim {

std::string sim_png_picture(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  if (width <= 0 || height <= 0) return {};
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The shade falls from 255 on the top row towards half: with height 4 the rows get 255, 223,
      // 191 and 159.
      const int shade = 255 - 128 * y / height;
      rgba.insert(rgba.end(), {static_cast<uint8_t>(red * shade / 255),
                               static_cast<uint8_t>(green * shade / 255),
                               static_cast<uint8_t>(blue * shade / 255), 255});
    }
  png_image out;
  std::memset(&out, 0, sizeof out);
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(width);
  out.height = static_cast<png_uint_32>(height);
  out.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A null buffer makes libpng only report the needed size.
  if (!png_image_write_to_memory(&out, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&out, bytes.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
  // The second call stores the size it actually wrote.
  bytes.resize(size);
  return bytes;
}

}  // namespace qvsim
