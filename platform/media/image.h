// Pictures. A view shows a picture by name; the pixels are not drawn. A
// picture made from pixels (a snapshot, a downloaded file) holds them as
// RGBA rows and can be written as PNG.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct UIEdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};

enum UIImageResizingMode { UIImageResizingModeTile = 0, UIImageResizingModeStretch = 1 };

class UIImage {
 public:
  explicit UIImage(std::string name) : name_(std::move(name)) {}
  // The named picture of the bundle. The name is kept even when the bundle
  // has no such file: headless, what a view shows is its picture's name.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  // A picture of its own copy of `width` x `height` RGBA pixels, rows top
  // down; none when the byte count does not match.
  static std::shared_ptr<UIImage> imageWithRGBA(int width, int height, std::vector<uint8_t> rgba,
                                                double scale = 1);
  // Largest picture, in pixels, that bytes are decoded into.
  static constexpr uint64_t kMaxDecodedPixels = 4096ull * 4096ull;
  // The picture that PNG or JPEG bytes hold, with its pixels, shown by
  // `name`; none when the bytes are no such picture (or a larger one), or
  // when the data end before the picture's last line.
  static std::shared_ptr<UIImage> imageWithData(const std::vector<uint8_t>& bytes,
                                                std::string name = "");
  // How many pixels a decode may make, for pictures from outside: a JPEG is
  // decoded scaled down to fit the box (its aspect kept), a PNG with more
  // pixels than `maxPngPixels` is refused. A box of 0 x 0 bounds nothing.
  struct DecodeBounds {
    uint32_t boxWidth = 0;
    uint32_t boxHeight = 0;
    uint64_t maxPngPixels = kMaxDecodedPixels;
  };
  static std::shared_ptr<UIImage> imageWithData(const std::vector<uint8_t>& bytes, std::string name,
                                                const DecodeBounds& bounds);
  static std::shared_ptr<UIImage> imageWithData(const uint8_t* bytes, size_t length,
                                                std::string name, const DecodeBounds& bounds);
  const std::string& name() const { return name_; }
  // The same picture, drawn at any size: the caps are kept as they are and
  // the middle is tiled or stretched.
  std::shared_ptr<UIImage> resizableImageWithCapInsets(UIEdgeInsets caps,
                                                       UIImageResizingMode mode) const;
  const UIEdgeInsets& capInsets() const { return caps_; }
  UIImageResizingMode resizingMode() const { return mode_; }

  int width() const { return width_; }
  int height() const { return height_; }
  double scale() const { return scale_; }
  // RGBA rows; empty for a named picture.
  const std::vector<uint8_t>& rgba() const { return rgba_; }

 private:
  std::string name_;
  UIEdgeInsets caps_;
  UIImageResizingMode mode_ = UIImageResizingModeTile;
  int width_ = 0;
  int height_ = 0;
  double scale_ = 1;
  std::vector<uint8_t> rgba_;
};

// The picture's pixels as a PNG file's bytes; empty when it has none.
std::vector<uint8_t> UIImagePNGRepresentation(const UIImage& image);
// The picture's pixels as a baseline JPEG file's bytes at a compression
// quality from 0 (smallest) to 1 (best); empty when it has none.
std::vector<uint8_t> UIImageJPEGRepresentation(const UIImage& image, double quality);

namespace platform_test {
// Reads a PNG written by UIImagePNGRepresentation back into RGBA rows; false
// when the file is no such picture.
bool readPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba);
// Decodes JPEG bytes into RGB rows; false when they are no such picture.
bool readJpeg(const std::vector<uint8_t>& bytes, int* width, int* height,
              std::vector<uint8_t>* rgb);
}  // namespace platform_test
