// The add-device menu as far as the life-cycle handlers need it: back in
// front, its turning ring starts again.
#pragma once
#include "platform/ui/view.h"

class QVAddDevMenuPage : public UIViewController {
 public:
  using UIViewController::UIViewController;
  virtual void StartHaloAnimationOnMainThread() = 0;
};
