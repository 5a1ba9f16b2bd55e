// A picture from a web server on arbitrary bytes, decoded the way the image
// loader decodes it: PNG or JPEG, within a view's box and the screen's
// pixels. The first byte picks the box; the rest is the file.
#include <cstdint>
#include <cstdlib>

#include "platform/media/image.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  UIImage::DecodeBounds bounds;
  // Boxes from 0 x 0 (none) to 240 x 240 device pixels, and a small screen.
  bounds.boxWidth = 16u * (data[0] & 0x0F);
  bounds.boxHeight = 16u * ((data[0] >> 4) & 0x0F);
  bounds.maxPngPixels = 640u * 1136u;
  auto image = UIImage::imageWithData(data + 1, size - 1, "fuzz", bounds);
  if (!image) return 0;
  const uint64_t pixels = uint64_t(image->width()) * uint64_t(image->height());
  if (image->rgba().size() != pixels * 4) std::abort();
  if (pixels > bounds.maxPngPixels && (data[1] == 0x89)) std::abort();
  if (bounds.boxWidth && bounds.boxHeight && data[1] == 0xFF &&
      (uint32_t(image->width()) > bounds.boxWidth || uint32_t(image->height()) > bounds.boxHeight))
    std::abort();
  return 0;
}
