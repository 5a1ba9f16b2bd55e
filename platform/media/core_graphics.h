// The few drawing calls that turn raw pixels into a picture: a data
// provider over caller bytes, the device RGB colour space, an image over a
// provider, a bitmap context over a caller buffer, drawing an image into a
// context and an image of a context. Two pixel layouts exist:
//   kCGBitmapByteOrder32Little with no alpha (0x2000): bytes X, B, G, R;
//   kCGImageAlphaPremultipliedLast (1): bytes R, G, B, A.
// Anything else cannot be made (null).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/device/uidevice.h"
#include "platform/media/image.h"

using CGBitmapInfo = uint32_t;
constexpr CGBitmapInfo kCGImageAlphaPremultipliedLast = 1;
constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 0x2000;

enum CGColorRenderingIntent { kCGRenderingIntentDefault = 0 };
enum UIImageOrientation { UIImageOrientationUp = 0 };

struct CGDataProvider;
struct CGColorSpace;
struct CGImage;
struct CGContext;
using CGDataProviderRef = CGDataProvider*;
using CGColorSpaceRef = CGColorSpace*;
using CGImageRef = CGImage*;
using CGContextRef = CGContext*;
using CGDataProviderReleaseDataCallback = void (*)(void* info, const void* data, size_t size);

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release);
void CGDataProviderRelease(CGDataProviderRef provider);
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
void CGColorSpaceRelease(CGColorSpaceRef space);
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info,
                         CGDataProviderRef provider, const double* decode, bool interpolate,
                         CGColorRenderingIntent intent);
void CGImageRelease(CGImageRef image);
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info);
void CGContextRelease(CGContextRef context);
// Draws the image scaled into `rect` of the context (nearest pixel).
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
// An image of a copy of the context's pixels.
CGImageRef CGBitmapContextCreateImage(CGContextRef context);

// A picture of the image's pixels as RGBA rows, with a scale.
std::shared_ptr<UIImage> UIImageWithCGImage(CGImageRef image, double scale,
                                            UIImageOrientation orientation);

namespace platform_test {
// Makes the next colour space or bitmap context fail to be made, as when
// memory runs out.
void failNextColorSpace();
void failNextBitmapContext();
// Objects made and not released yet.
int liveGraphicsObjects();
}  // namespace platform_test
