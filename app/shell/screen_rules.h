// Layout rules every page shares.
#pragma once
#include "platform/device/uidevice.h"
#include "platform/foundation/strings.h"

// Pages pick their interface-file variants by whether the main screen is
// 640 by 1136 pixels (no mode reported counts as another size).
inline bool isIphone5Screen() {
  const auto mode = UIScreen::mainScreen().currentMode();
  return mode && mode->width == 640 && mode->height == 1136;
}

// From iOS 7 on, pages move their view's bounds 20 points up to clear the
// status bar.
inline bool isIOS7OrLater() { return doubleValue(UIDevice::currentDevice().systemVersion()) >= 7; }
