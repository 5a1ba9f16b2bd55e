/*
 * Implements the drawing calls over plain structs: a data provider wraps caller bytes, an image
 * reads a provider's bytes in place (or its own copy when made from a context), and a bitmap
 * context writes into a caller buffer. Drawing and conversion read each pixel into an RGBA value
 * and write it in the target layout, so the two layouts convert into each other. Every creation
 * counts up a shared live counter, and every release of a non-null object counts it down. Two
 * flags can each make the next colour space or context creation fail once.
 */
#include "platform/media/core_graphics.h"

#include <atomic>
#include <cstring>
#include <vector>

struct CGDataProvider {
  const uint8_t* data;
  size_t size;
  void* info;
  CGDataProviderReleaseDataCallback release;
};
struct CGColorSpace {};
struct CGImage {
  size_t width, height, bytesPerRow;
  CGBitmapInfo info;
  std::vector<uint8_t> owned;  // an image of a context keeps its own copy
  const uint8_t* pixels;
};
struct CGContext {
  uint8_t* data;
  size_t width, height, bytesPerRow;
  CGBitmapInfo info;
};

namespace {
// Each flag is cleared by the creation that reads it, so setting it makes just one creation return
// null.
std::atomic<bool> fail_space{false};
std::atomic<bool> fail_context{false};
std::atomic<int> live{0};

// Only the two layouts named in the header pass; any other value, including both bits set
// together, is refused.
bool known_layout(CGBitmapInfo info) {
  return info == kCGBitmapByteOrder32Little || info == kCGImageAlphaPremultipliedLast;
}

struct rgba_t {
  uint8_t r, g, b, a;
};
rgba_t read_pixel(const uint8_t* p, CGBitmapInfo info) {
  // The little-endian layout has no alpha, so a pixel read from it is always opaque (255), with
  // red, green and blue taken from bytes 3, 2 and 1.
  if (info == kCGBitmapByteOrder32Little) return {p[3], p[2], p[1], 255};
  return {p[0], p[1], p[2], p[3]};
}
void write_pixel(uint8_t* p, CGBitmapInfo info, rgba_t c) {
  if (info == kCGBitmapByteOrder32Little) {
    // The first byte is unused and written as 0, and the colour's alpha is dropped.
    p[0] = 0;
    p[1] = c.b;
    p[2] = c.g;
    p[3] = c.r;
    return;
  }
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}
}  // namespace

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release) {
  // A null pointer is accepted only with size 0. The provider borrows the bytes, and the release
  // callback, if any, is handed them back when the provider is released.
  if (!data && size > 0) return nullptr;
  ++live;
  return new CGDataProvider{static_cast<const uint8_t*>(data), size, info, release};
}

void CGDataProviderRelease(CGDataProviderRef provider) {
  if (!provider) return;
  if (provider->release) provider->release(provider->info, provider->data, provider->size);
  --live;
  delete provider;
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
  if (fail_space.exchange(false)) return nullptr;
  ++live;
  return new CGColorSpace;
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (!space) return;
  --live;
  delete space;
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info,
                         CGDataProviderRef provider, const double*, bool, CGColorRenderingIntent) {
  if (!space || !provider || width == 0 || height == 0) return nullptr;
  if (bitsPerComponent != 8 || bitsPerPixel != 32 || !known_layout(info)) return nullptr;
  // Rows must hold width pixels at 4 bytes each, and the provider must cover every row: width 10
  // needs bytesPerRow of at least 40, and height 5 then needs at least 200 bytes.
  if (bytesPerRow < width * 4 || provider->size < bytesPerRow * height) return nullptr;
  ++live;
  // The image keeps the provider's byte pointer, not a copy, so those bytes must stay valid while
  // the image is drawn or converted.
  return new CGImage{width, height, bytesPerRow, info, {}, provider->data};
}

void CGImageRelease(CGImageRef image) {
  if (!image) return;
  --live;
  delete image;
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info) {
  // The failure flag is consumed before the arguments are checked, so it is used up even by a call
  // that would fail anyway.
  if (fail_context.exchange(false)) return nullptr;
  if (!data || !space || width == 0 || height == 0) return nullptr;
  if (bitsPerComponent != 8 || bytesPerRow < width * 4 || !known_layout(info)) return nullptr;
  ++live;
  return new CGContext{static_cast<uint8_t*>(data), width, height, bytesPerRow, info};
}

void CGContextRelease(CGContextRef context) {
  if (!context) return;
  --live;
  delete context;
}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image) {
  // Each destination pixel in the rect takes the nearest lower source pixel, and points outside
  // the context are skipped. A rect 4 wide over an image 2 wide gives source columns 0, 0, 1, 1.
  // Rect coordinates are truncated toward zero.
  if (!c || !image || rect.width <= 0 || rect.height <= 0) return;
  const auto x0 = static_cast<long>(rect.x), y0 = static_cast<long>(rect.y);
  const auto w = static_cast<long>(rect.width), h = static_cast<long>(rect.height);
  for (long y = 0; y < h; ++y) {
    const long ty = y0 + y;
    if (ty < 0 || ty >= static_cast<long>(c->height)) continue;
    // The source row is computed only for rows that land inside the context.
    const size_t sy = static_cast<size_t>(y) * image->height / static_cast<size_t>(h);
    for (long x = 0; x < w; ++x) {
      const long tx = x0 + x;
      if (tx < 0 || tx >= static_cast<long>(c->width)) continue;
      const size_t sx = static_cast<size_t>(x) * image->width / static_cast<size_t>(w);
      const rgba_t px = read_pixel(image->pixels + sy * image->bytesPerRow + sx * 4, image->info);
      write_pixel(c->data + static_cast<size_t>(ty) * c->bytesPerRow + static_cast<size_t>(tx) * 4,
                  c->info, px);
    }
  }
}

CGImageRef CGBitmapContextCreateImage(CGContextRef c) {
  if (!c) return nullptr;
  ++live;
  auto* image = new CGImage{c->width, c->height, c->bytesPerRow, c->info, {}, nullptr};
  // All bytesPerRow × height bytes are copied, padding included, so later drawing into the context
  // leaves the image unchanged.
  image->owned.assign(c->data, c->data + c->bytesPerRow * c->height);
  // pixels is pointed at owned only after the assign, because the vector's storage is settled only
  // then.
  image->pixels = image->owned.data();
  return image;
}

std::shared_ptr<UIImage> UIImageWithCGImage(CGImageRef image, double scale, UIImageOrientation) {
  if (!image) return nullptr;
  // Rows are repacked tightly at width × 4 bytes and any row padding is dropped: width 3 with
  // bytesPerRow 16 gives 12 bytes per row.
  std::vector<uint8_t> rgba(image->width * image->height * 4);
  for (size_t y = 0; y < image->height; ++y)
    for (size_t x = 0; x < image->width; ++x) {
      const rgba_t px = read_pixel(image->pixels + y * image->bytesPerRow + x * 4, image->info);
      std::memcpy(&rgba[(y * image->width + x) * 4], &px, 4);
    }
  return UIImage::imageWithRGBA(static_cast<int>(image->width), static_cast<int>(image->height),
                                std::move(rgba), scale);
}

namespace platform_test {
void failNextColorSpace() { fail_space = true; }
void failNextBitmapContext() { fail_context = true; }
int liveGraphicsObjects() { return live.load(); }
}  // namespace platform_test
