// Buttons a user would see with neither a title nor a picture.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

namespace app_test {

// The outlet names of the shown buttons under `root` (itself included)
// that have no title and no picture in their current state.
inline void bareButtons(const UIView& root, std::vector<std::string>& out) {
  if (root.isHidden()) return;
  if (auto b = dynamic_cast<const UIButton*>(&root))
    if (b->currentTitle().empty() && !b->currentImage())
      out.push_back(b->outletName().empty() ? "(no outlet)" : b->outletName());
  for (const auto& v : root.subviews())
    if (v) bareButtons(*v, out);
}

inline std::vector<std::string> bareButtons(const std::shared_ptr<UIView>& root) {
  std::vector<std::string> out;
  if (root) bareButtons(*root, out);
  return out;
}

}  // namespace app_test
