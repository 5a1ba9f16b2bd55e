// Raw 32-bit pixels to a picture: shared by the live page's snapshots and
// its patrol pictures.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/media/image.h"

class QVBitmapsToUIIamge {
 public:
  // `bytes` holds width x 4 x height bytes, each pixel X, B, G, R (a 32-bit
  // little-endian word without alpha). The picture holds its own copy of
  // the pixels; none when the conversion cannot be made.
  static std::shared_ptr<UIImage> convertBitmapRGBA8ToUIImage(const uint8_t* bytes, int width,
                                                              int height);
};
