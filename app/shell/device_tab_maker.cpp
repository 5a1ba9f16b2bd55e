/*
 * Holds the app's single device-tab maker in a leaked static behind a leaked mutex;
 * setDeviceTabMaker replaces it and deviceTabMaker returns a copy made under that lock.
 */
#include "app/shell/device_tab_maker.h"

#include <mutex>

namespace {
std::mutex& makerMutex() {
  static auto* m = new std::mutex;
  return *m;
}
QVDeviceTabMaker& maker() {
  static auto* f = new QVDeviceTabMaker;
  return *f;
}
}  // namespace

void setDeviceTabMaker(QVDeviceTabMaker m) {
  std::lock_guard<std::mutex> l(makerMutex());
  maker() = std::move(m);
}

QVDeviceTabMaker deviceTabMaker() {
  std::lock_guard<std::mutex> l(makerMutex());
  return maker();
}
