// What the patrol pages share: the camera-changed notification, the flag
// that tells which page opened the camera chooser, and the page look.
#pragma once
#include <map>
#include <string>

#include "platform/ui/view.h"

// Posted by the camera chooser; the object is a one-entry
// std::map<std::string, std::string> from camera name to serial number
// ("" for all devices).
constexpr const char* kDeviceChangedNotification = "kDeviceChangedNotification";
using QVDeviceChoice = std::map<std::string, std::string>;

// True when the patrol tab opened the chooser, false when the
// people-counting page did (main thread).
bool choosingForPatrolTab();
void setChoosingForPatrolTab(bool v);

// A black bar over the status bar area, light status text and, from iOS 7
// on, the bounds moved 20 points up.
void applyPatrolPageLook(UIView& view);
