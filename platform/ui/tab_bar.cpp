/*
 * Shows one page of a tab bar controller above a bar of items, and lets the bar's text and touches
 * read and change the controller's selection. The bar is made on first use, sized from the
 * controller's view, and keeps only a weak link back to the controller. Items come from each
 * page's tabBarItem. Showing a page adds its view and then the bar, and switching removes the old
 * page's view first. The selection starts at the first page whenever the pages are replaced.
 */
#include "platform/ui/tab_bar.h"

#include "platform/core/thread.h"

void UITabBarItem::setBadgeValue(std::optional<std::string> badge) {
  NSAssertMainThread("UITabBarItem");
  badge_ = std::move(badge);
}

std::string UITabBar::screenDetails() const {
  // A bar whose controller is gone has no text.
  auto owner = owner_.lock();
  if (!owner) return {};
  std::string out, badges;
  const auto& pages = owner->viewControllers();
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i) out += " | ";
    auto item = pages[i]->tabBarItem();
    out += item ? item->title() : std::string();
    if (static_cast<int64_t>(i) == owner->selectedIndex()) out += "*";
    // A badge of "" gives "(badge 信息)"; a badge of "3" gives "(badge 信息 3)".
    if (item && item->badgeValue())
      badges += " (badge " + item->title() +
                (item->badgeValue()->empty() ? std::string() : " " + *item->badgeValue()) + ")";
  }
  return out + badges;
}

bool UITabBar::touchItemTitled(const std::string& title) {
  auto owner = owner_.lock();
  if (!owner) return false;
  const auto& pages = owner->viewControllers();
  for (size_t i = 0; i < pages.size(); ++i) {
    auto item = pages[i]->tabBarItem();
    // The first page whose item has the title wins; touching the item already selected changes
    // nothing.
    if (item && item->title() == title) {
      owner->setSelectedIndex(static_cast<int64_t>(i));
      return true;
    }
  }
  return false;
}

void UITabBarController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> pages) {
  NSAssertMainThread("UITabBarController");
  if (isViewLoaded())
    if (auto old = selectedViewController(); old && old->isViewLoaded())
      old->view()->removeFromSuperview();
  pages_ = std::move(pages);
  // Needs the controller to be owned by a shared_ptr, since shared_from_this is used.
  auto self = std::static_pointer_cast<UITabBarController>(shared_from_this());
  for (auto& p : pages_) p->setTabBarController(self);
  // Index 0 is set even for an empty list, where selectedViewController then returns null.
  selected_ = 0;
  if (isViewLoaded()) showSelected();
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
  if (selected_ < 0 || selected_ >= static_cast<int64_t>(pages_.size())) return nullptr;
  return pages_[static_cast<size_t>(selected_)];
}

void UITabBarController::setSelectedIndex(int64_t index) {
  NSAssertMainThread("UITabBarController");
  // An index out of range, or the index already selected, leaves the selection and the views
  // unchanged.
  if (index < 0 || index >= static_cast<int64_t>(pages_.size()) || index == selected_) return;
  if (isViewLoaded())
    if (auto old = selectedViewController(); old && old->isViewLoaded())
      old->view()->removeFromSuperview();
  selected_ = index;
  if (isViewLoaded()) showSelected();
}

std::shared_ptr<UITabBar> UITabBarController::tabBar() {
  if (!bar_) {
    const CGRect f = view()->bounds();
    // The bar sits along the bottom of the view: in 320 by 480 bounds it spans y 431 to 480.
    bar_ = std::make_shared<UITabBar>(CGRect{0, f.height - kTabBarHeight, f.width, kTabBarHeight});
    bar_->owner_ = std::static_pointer_cast<UITabBarController>(shared_from_this());
  }
  return bar_;
}

void UITabBarController::viewDidLoad() { showSelected(); }

void UITabBarController::showSelected() {
  auto bar = tabBar();
  if (auto page = selectedViewController()) view()->addSubview(page->view());
  view()->addSubview(bar);  // the bar stays in front
}
