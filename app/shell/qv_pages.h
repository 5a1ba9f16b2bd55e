// Pages the start-up makes before they have content of their own: the
// sign-in page and the busy shade.
#pragma once
#include <string>

#include "platform/ui/view.h"

class QVLoginView : public UIViewController {
 public:
  explicit QVLoginView(std::string nibName) : UIViewController(std::move(nibName)) {}
  // Restarts the page's waiting animation; the page has none yet.
  virtual void StartAnimationInterface() {}
};

class QVShadeView : public UIViewController {
 public:
  QVShadeView() : UIViewController("QVShadeView") {}
};
