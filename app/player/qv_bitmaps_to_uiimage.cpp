/*
 * Builds a UIImage from a caller's 32-bit pixel buffer. The bytes are wrapped in a data provider
 * and read as a CGImage, which is redrawn into a freshly allocated RGBA bitmap context. The
 * picture is the image taken from that context, at the screen's scale.
 */
#include "app/player/qv_bitmaps_to_uiimage.h"

#include <cstdlib>

#include "platform/device/uidevice.h"
#include "platform/media/core_graphics.h"

std::shared_ptr<UIImage> QVBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(const uint8_t* bytes,
                                                                         int width, int height) {
  if (!bytes || width <= 0 || height <= 0) return nullptr;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t rowBytes = w * 4, size = rowBytes * h;
  // With no release callback the provider only borrows `bytes`, which must stay valid until the
  // drawing below is done.
  CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes, size, nullptr);
  if (!provider) return nullptr;
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (!space) {
    CGDataProviderRelease(provider);
    return nullptr;
  }
  CGImageRef image = CGImageCreate(w, h, 8, 32, rowBytes, space, kCGBitmapByteOrder32Little,
                                   provider, nullptr, true, kCGRenderingIntentDefault);
  auto* pixels = static_cast<uint8_t*>(std::malloc(size));
  CGContextRef context = pixels ? CGBitmapContextCreate(pixels, w, h, 8, rowBytes, space,
                                                        kCGImageAlphaPremultipliedLast)
                                : nullptr;
  std::shared_ptr<UIImage> picture;
  // A failed image, allocation or context gives a null picture, yet every object made here is
  // still released below.
  if (image && context) {
    CGContextDrawImage(context, CGRect{0, 0, static_cast<double>(w), static_cast<double>(h)},
                       image);
    CGImageRef drawn = CGBitmapContextCreateImage(context);
    picture = UIImageWithCGImage(drawn, UIScreen::mainScreen().scale(), UIImageOrientationUp);
    CGImageRelease(drawn);
  }
  CGContextRelease(context);
  std::free(pixels);
  CGImageRelease(image);
  CGColorSpaceRelease(space);
  CGDataProviderRelease(provider);
  return picture;
}
