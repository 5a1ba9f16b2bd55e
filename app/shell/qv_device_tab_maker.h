// The device tab the sign-in page puts first in the tab bar. The device
// pages make it; the app installs their maker at start.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "app/shell/qv_obj_node.h"
#include "platform/ui/view.h"

constexpr const char* kDeviceTabNib = "QVExpandViewController";

// A page listing the account's devices, as the mirror's refreshers tell it
// that the mirror changed.
class QVDeviceListPage : public UIViewController {
 public:
  using UIViewController::UIViewController;
  // Rebuilds or reloads the page's rows from the mirror; callable from any
  // thread.
  virtual void RefreshExpandDisplayArray(const QVObjNodeList& ignored = {}) = 0;
};

// Makes the tab with the user's rights mask and the mirrored first level.
using QVDeviceTabMaker = std::function<std::shared_ptr<UIViewController>(
    int64_t deviceActor, const QVObjNodeList& firstLevel)>;

void setDeviceTabMaker(QVDeviceTabMaker maker);
// The tab; without a maker, an empty page of the tab's interface file.
std::shared_ptr<UIViewController> makeDeviceTab(int64_t deviceActor,
                                                const QVObjNodeList& firstLevel);
