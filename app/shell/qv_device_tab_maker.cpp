/*
 * Keeps the device pages' maker and builds the device tab through it; with no maker installed,
 * makeDeviceTab logs this and returns an empty page of the tab's interface file.
 */
#include "app/shell/qv_device_tab_maker.h"

#include "app/shell/installed_maker.h"
#include "platform/core/log.h"

namespace {
InstalledMaker<QVDeviceTabMaker>& maker() {
  // Made on the heap and never deleted, so the maker is never destroyed at exit.
  static auto* m = new InstalledMaker<QVDeviceTabMaker>;
  return *m;
}
}  // namespace

void setDeviceTabMaker(QVDeviceTabMaker m) { maker().install(std::move(m)); }

std::shared_ptr<UIViewController> makeDeviceTab(int64_t deviceActor,
                                                const QVObjNodeList& firstLevel) {
  if (auto m = maker().get()) return m(deviceActor, firstLevel);
  NSLog("no device pages: the device tab stays empty");
  return std::make_shared<UIViewController>(kDeviceTabNib);
}
