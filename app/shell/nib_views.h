// What the pages' interface-file builders share: making a view with its
// outlet name inside a parent.
#pragma once
#include <memory>

#include "platform/ui/view.h"

namespace nib {

template <class T>
std::shared_ptr<T> add(UIView& parent, const char* outlet_name, CGRect frame) {
  auto v = std::make_shared<T>(frame);
  v->setOutletName(outlet_name);
  parent.addSubview(v);
  return v;
}

}  // namespace nib
