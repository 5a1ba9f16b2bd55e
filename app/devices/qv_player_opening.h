// How the device pages open the live player: they describe the opening and
// a factory makes the page they push. The app installs the live page's
// factory at start (qv_app_pages.h); without one nothing is pushed.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/qv_obj_node.h"
#include "platform/ui/view.h"

constexpr const char* kPlayerNibIphone5Name = "QVPlayerViewControllerIphone5";

struct QVPlayerOpening {
  std::shared_ptr<QVObjNode> node;  // the device's node
  int64_t channel = 0;
  // The device's position in the shared device list, when the opener sets it.
  std::optional<int64_t> devCurindex;
  int64_t deviceActor = 0;
  // Whether the device is turned to portrait first (orientation 0).
  bool resetOrientation = false;
  std::string nibName = kPlayerNibIphone5Name;
};

using QVPlayerFactory =
    std::function<std::shared_ptr<UIViewController>(const QVPlayerOpening& opening)>;

void setPlayerFactory(QVPlayerFactory factory);
// The page for the opening; none when no factory is installed.
std::shared_ptr<UIViewController> makePlayerPage(const QVPlayerOpening& opening);
