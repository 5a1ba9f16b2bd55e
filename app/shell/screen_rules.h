// Layout rules every page shares.
#pragma once
#include "platform/device/uidevice.h"
#include "platform/foundation/strings.h"
#include "platform/ui/view.h"

// Pages pick their interface-file variants by whether the main screen is
// 640 by 1136 pixels (no mode reported counts as another size).
inline bool isIphone5Screen() {
  const auto mode = UIScreen::mainScreen().currentMode();
  return mode && mode->width == 640 && mode->height == 1136;
}

// From iOS 7 on, pages move their view's bounds 20 points up to clear the
// status bar.
inline bool isIOS7OrLater() { return doubleValue(UIDevice::currentDevice().systemVersion()) >= 7; }

// The keyboard lift: the view moves `distance` points (up = minus) in
// portrait only, along y in either portrait, along x otherwise, animated
// "anim" from the current state.
void slideViewFrame(UIView& view, bool up, double portraitDistance, double seconds);

// Interface files are built in code: a view of kind T with its outlet name.
template <class T>
std::shared_ptr<T> addOutlet(UIView& parent, const char* outlet_name, CGRect frame) {
  auto v = std::make_shared<T>(frame);
  v->setOutletName(outlet_name);
  parent.addSubview(v);
  return v;
}
