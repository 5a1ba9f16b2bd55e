/*
 * Animates a view's frame by portraitDistance only when the status bar orientation is 1, negated
 * when up (80 up moves y by -80); every other orientation gets distance 0, so the view stays put.
 */
#include "app/shell/screen_rules.h"

#include "platform/device/application.h"

void slideViewFrame(UIView& view, bool up, double portraitDistance, double seconds) {
  const int orientation = UIApplication::sharedApplication().statusBarOrientation();
  const double distance = orientation == 1 ? portraitDistance : 0;
  const double movement = up ? -distance : distance;
  UIView::beginAnimations("anim");
  UIView::setAnimationBeginsFromCurrentState(true);
  UIView::setAnimationDuration(seconds);
  CGRect f = view.frame();
  if (orientation == 1 || orientation == 2)
    f.y += movement;
  else
    f.x += movement;
  view.setFrame(f);
  UIView::commitAnimations();
}
