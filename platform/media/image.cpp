#include "platform/media/image.h"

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
