// The LAN device page lives with the LAN pages, above the shell: the app's
// main tells the sign-in page how to make it.
#pragma once
#include <functional>
#include <memory>

#include "platform/ui/view.h"

constexpr const char* kLanDevicePageNib = "QVLANDeviceController";

using QVLanDevicePageMaker = std::function<std::shared_ptr<UIViewController>()>;

void setLanDevicePageMaker(QVLanDevicePageMaker maker);
// The LAN device page; an empty page of its interface file when no maker is
// set.
std::shared_ptr<UIViewController> makeLanDevicePage();
