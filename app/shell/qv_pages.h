// The sign-in page as far as the shell's views need it: the account
// drop-down calls these on it.
#pragma once
#include <string>

#include "platform/ui/view.h"

class QVLoginView : public UIViewController {
 public:
  explicit QVLoginView(std::string nibName) : UIViewController(std::move(nibName)) {}
  // Restarts the page's waiting animation; the page has none yet.
  virtual void StartAnimationInterface() {}
  // Called by the account drop-down: the list's background hidden, the
  // remember box, the user-name field being edited, the form moved up.
  virtual void SetImageListBgHide(bool) {}
  virtual void SetCheckboxSelected(bool) {}
  virtual void SetPasswordImageView(bool) {}
  virtual void slideFrame(bool) {}
};

// The live player as far as the life-cycle handlers need it.
class QVPlayerPage : public UIViewController {
 public:
  using UIViewController::UIViewController;
  // Closes the player and leaves it, when the app stops being in front.
  virtual void PlayerStopBackground() = 0;
  virtual void setShowException(bool flag) = 0;
};
