#include "app/devices/qv_player_opening.h"

#include <mutex>

#include "platform/core/log.h"

namespace {
std::mutex& factoryMutex() {
  static auto* m = new std::mutex;
  return *m;
}
QVPlayerFactory& factory() {
  static auto* f = new QVPlayerFactory;
  return *f;
}
}  // namespace

void setPlayerFactory(QVPlayerFactory f) {
  std::lock_guard<std::mutex> l(factoryMutex());
  factory() = std::move(f);
}

std::shared_ptr<UIViewController> makePlayerPage(const QVPlayerOpening& opening) {
  QVPlayerFactory f;
  {
    std::lock_guard<std::mutex> l(factoryMutex());
    f = factory();
  }
  if (!f) {
    NSLog("no live player to open");
    return nullptr;
  }
  return f(opening);
}
