// Pictures. A view shows a picture by name; the pixels are not drawn.
#pragma once
#include <memory>
#include <string>

class UIImage {
 public:
  explicit UIImage(std::string name) : name_(std::move(name)) {}
  // The named picture of the bundle. The name is kept even when the bundle
  // has no such file: headless, what a view shows is its picture's name.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
