#include "platform/media/image.h"

#include <png.h>

#include <cstdio>
#include <cstring>

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  return std::make_shared<UIImage>(name);
}

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(UIEdgeInsets caps,
                                                              UIImageResizingMode mode) const {
  auto image = std::make_shared<UIImage>(name_);
  image->caps_ = caps;
  image->mode_ = mode;
  return image;
}
std::shared_ptr<UIImage> UIImage::imageWithRGBA(int width, int height, std::vector<uint8_t> rgba,
                                                double scale) {
  if (width <= 0 || height <= 0) return nullptr;
  if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return nullptr;
  auto image = std::make_shared<UIImage>("");
  image->width_ = width;
  image->height_ = height;
  image->scale_ = scale;
  image->rgba_ = std::move(rgba);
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
  png_image in;
  std::memset(&in, 0, sizeof in);
  in.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&in, path.c_str())) return false;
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

}  // namespace platform_test
