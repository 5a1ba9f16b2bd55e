// How the sign-in page makes the device tab: the app installs the device
// pages' own tab; without one the sign-in page shows its stand-in.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/view.h"

// Makes the device tab for a signed-in account with its rights mask; the
// shared mirror is already in place.
using QVDeviceTabMaker = std::function<std::shared_ptr<UIViewController>(int64_t actor)>;

void setDeviceTabMaker(QVDeviceTabMaker maker);
QVDeviceTabMaker deviceTabMaker();
