#include "platform/media/image.h"

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  return std::make_shared<UIImage>(name);
}
