/*
 * Keeps one installable factory for the LAN device page. makeLanDevicePage uses it when it is set
 * and returns a page; otherwise it returns a plain controller named by kLanDevicePageNib.
 */
#include "app/shell/qv_lan_device_page.h"

#include "app/shell/installed_maker.h"

namespace {
InstalledMaker<QVLanDevicePageMaker>& maker() {
  static auto* m = new InstalledMaker<QVLanDevicePageMaker>;
  return *m;
}
}  // namespace

void setLanDevicePageMaker(QVLanDevicePageMaker m) { maker().install(std::move(m)); }

std::shared_ptr<UIViewController> makeLanDevicePage() {
  if (auto m = maker().get())
    if (auto page = m()) return page;
  return std::make_shared<UIViewController>(kLanDevicePageNib);
}
