// The sign-in page, as the shell's views and the delegate reach it, and the
// live player as far as the life-cycle handlers need it.
#pragma once
#include "app/shell/qv_login_view.h"
#include "platform/ui/view.h"

// The live player as far as the life-cycle handlers need it.
class QVPlayerPage : public UIViewController {
 public:
  using UIViewController::UIViewController;
  // Closes the player and leaves it, when the app stops being in front.
  virtual void PlayerStopBackground() = 0;
  virtual void setShowException(bool flag) = 0;
};

// The record playback page as far as the life-cycle handlers need it.
class QVRecordPlayPage : public UIViewController {
 public:
  using UIViewController::UIViewController;
  // Closes the playback and leaves the page.
  virtual void logoutController() = 0;
};
