// The sign-in page, as the shell's views and the delegate reach it.
#pragma once
#include "app/shell/qv_login_view.h"

// The live player as far as the life-cycle handlers need it.
class QVPlayerPage : public UIViewController {
 public:
  using UIViewController::UIViewController;
  // Closes the player and leaves it, when the app stops being in front.
  virtual void PlayerStopBackground() = 0;
  virtual void setShowException(bool flag) = 0;
};
