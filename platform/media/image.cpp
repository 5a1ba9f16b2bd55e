/*
 * Builds UIImage values. Named pictures carry just a name. imageWithData looks at the first bytes
 * to choose libpng or the JPEG decoder, then hands the tightly packed RGBA rows to imageWithRGBA,
 * which checks the byte count. UIImagePNGRepresentation goes the other way through libpng's
 * simplified writer.
 */
#include "platform/media/image.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  // An empty name gives no picture.
  if (name.empty()) return nullptr;
  return std::make_shared<UIImage>(name);
}

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(UIEdgeInsets caps,
                                                              UIImageResizingMode mode) const {
  // The copy is made from the name alone, so width, height, scale and pixels keep their defaults;
  // only caps and mode are set.
  auto image = std::make_shared<UIImage>(name_);
  image->caps_ = caps;
  image->mode_ = mode;
  return image;
}
std::shared_ptr<UIImage> UIImage::imageWithRGBA(int width, int height, std::vector<uint8_t> rgba,
                                                double scale) {
  if (width <= 0 || height <= 0) return nullptr;
  // Sizes are widened before multiplying so the count cannot overflow int; 2 × 3 pixels need
  // exactly 24 bytes.
  if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return nullptr;
  auto image = std::make_shared<UIImage>("");
  image->width_ = width;
  image->height_ = height;
  image->scale_ = scale;
  image->rgba_ = std::move(rgba);
  return image;
}

namespace platform_detail {
bool decodeJpeg(const uint8_t* bytes, size_t length, uint64_t maxPixels, uint32_t boxWidth,
                uint32_t boxHeight, int* width, int* height, std::vector<uint8_t>* rgb);
}  // namespace platform_detail

namespace {
bool decodePng(const uint8_t* bytes, size_t length, uint64_t maxPixels, int* width, int* height,
               std::vector<uint8_t>* rgba) {
  png_image in;
  std::memset(&in, 0, sizeof in);
  in.version = PNG_IMAGE_VERSION;
  // Only the header is read here, so the size can be checked before any pixel buffer is allocated.
  if (!png_image_begin_read_from_memory(&in, bytes, length)) return false;
  // The lower of the caller's bound and kMaxDecodedPixels applies: 5000 × 4000 = 20,000,000
  // exceeds 4096 × 4096 = 16,777,216 and is refused.
  if (static_cast<uint64_t>(in.width) * in.height >
      std::min(maxPixels, UIImage::kMaxDecodedPixels)) {
    png_image_free(&in);
    return false;
  }
  // Asking for RGBA makes libpng convert any stored colour type to 4 bytes per pixel, and
  // PNG_IMAGE_SIZE then sizes the buffer with packed rows.
  in.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(in));
  if (!png_image_finish_read(&in, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&in);
    return false;
  }
  *width = static_cast<int>(in.width);
  *height = static_cast<int>(in.height);
  *rgba = std::move(pixels);
  return true;
}
}  // namespace

std::shared_ptr<UIImage> UIImage::imageWithData(const std::vector<uint8_t>& bytes,
                                                std::string name) {
  return imageWithData(bytes, std::move(name), DecodeBounds{});
}

std::shared_ptr<UIImage> UIImage::imageWithData(const std::vector<uint8_t>& bytes, std::string name,
                                                const DecodeBounds& bounds) {
  return imageWithData(bytes.data(), bytes.size(), std::move(name), bounds);
}

std::shared_ptr<UIImage> UIImage::imageWithData(const uint8_t* bytes, size_t length,
                                                std::string name, const DecodeBounds& bounds) {
  static const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  if (length >= sizeof kPngSignature &&
      std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0) {
    if (!decodePng(bytes, length, bounds.maxPngPixels, &w, &h, &rgba)) return nullptr;
  } else if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    std::vector<uint8_t> rgb;
    // JPEGs are always capped at kMaxDecodedPixels and scaled to the bounds' box; maxPngPixels
    // plays no part here.
    if (!platform_detail::decodeJpeg(bytes, length, kMaxDecodedPixels, bounds.boxWidth,
                                     bounds.boxHeight, &w, &h, &rgb))
      return nullptr;
    // Each 3-byte RGB pixel becomes 4 bytes with opaque alpha, so 6 bytes for 2 pixels become 8.
    rgba.resize(rgb.size() / 3 * 4);
    for (size_t i = 0, j = 0; i + 2 < rgb.size(); i += 3, j += 4) {
      rgba[j] = rgb[i];
      rgba[j + 1] = rgb[i + 1];
      rgba[j + 2] = rgb[i + 2];
      rgba[j + 3] = 0xFF;
    }
  } else {
    // Bytes with neither signature give no picture.
    return nullptr;
  }
  auto image = imageWithRGBA(w, h, std::move(rgba));
  // imageWithRGBA gives the picture an empty name, so the name is set afterwards, and only when
  // the pixels passed its size check.
  if (image) image->name_ = std::move(name);
  return image;
}

std::vector<uint8_t> UIImagePNGRepresentation(const UIImage& image) {
  if (image.rgba().empty()) return {};
  png_image out;
  std::memset(&out, 0, sizeof out);
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(image.width());
  out.height = static_cast<png_uint_32>(image.height());
  out.format = PNG_FORMAT_RGBA;
  // The first write, with no buffer, only reports the size needed. The second writes into a buffer
  // of that size, which is then trimmed to the size actually written.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&out, nullptr, &size, 0, image.rgba().data(), 0, nullptr))
    return {};
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&out, bytes.data(), &size, 0, image.rgba().data(), 0, nullptr))
    return {};
  bytes.resize(size);
  return bytes;
}

namespace platform_test {

bool readPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // The file is decoded under the general pixel cap.
  return decodePng(bytes.data(), bytes.size(), UIImage::kMaxDecodedPixels, width, height, rgba);
}

}  // namespace platform_test
