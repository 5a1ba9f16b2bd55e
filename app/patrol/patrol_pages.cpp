#include "app/patrol/patrol_pages.h"

#include <atomic>

#include "app/shell/screen_rules.h"
#include "platform/device/application.h"

namespace {
std::atomic<bool> choosing_for_patrol_tab{false};
constexpr double kStatusBarHeight = 20;
}  // namespace

bool choosingForPatrolTab() { return choosing_for_patrol_tab.load(); }
void setChoosingForPatrolTab(bool v) { choosing_for_patrol_tab.store(v); }

void applyPatrolPageLook(UIView& view) {
  auto bar = std::make_shared<UIView>(CGRect{0, 0, view.frame().width, kStatusBarHeight});
  bar->setBackgroundColor(UIColor::blackColor());
  view.addSubview(bar);
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
  if (!isIOS7OrLater()) return;
  CGRect b = view.bounds();
  b.y -= kStatusBarHeight;
  view.setBounds(b);
}
