// Pictures. A view shows a picture by name; the pixels are not drawn.
#pragma once
#include <memory>
#include <string>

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
  const std::string& name() const { return name_; }
  // The same picture, drawn at any size: the caps are kept as they are and
  // the middle is tiled or stretched.
  std::shared_ptr<UIImage> resizableImageWithCapInsets(UIEdgeInsets caps,
                                                       UIImageResizingMode mode) const;
  const UIEdgeInsets& capInsets() const { return caps_; }
  UIImageResizingMode resizingMode() const { return mode_; }

 private:
  std::string name_;
  UIEdgeInsets caps_;
  UIImageResizingMode mode_ = UIImageResizingModeTile;
};
