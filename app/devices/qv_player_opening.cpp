/*
 * Keeps one process-wide player factory, installed by setPlayerFactory and read by makePlayerPage,
 * which logs and returns null until a factory is installed.
 */
#include "app/devices/qv_player_opening.h"

#include "app/shell/installed_maker.h"
#include "platform/core/log.h"

namespace {
InstalledMaker<QVPlayerFactory>& factory() {
  static auto* f = new InstalledMaker<QVPlayerFactory>;
  return *f;
}
}  // namespace

void setPlayerFactory(QVPlayerFactory f) { factory().install(std::move(f)); }

std::shared_ptr<UIViewController> makePlayerPage(const QVPlayerOpening& opening) {
  QVPlayerFactory f = factory().get();
  if (!f) {
    NSLog("no live player to open");
    return nullptr;
  }
  return f(opening);
}
