// Tab pages: a tab bar controller shows one of its pages above a bar of
// items (title, image, tag, badge). The screen text lists the bar as
// "tabs 设备* | 信息 | 更多", the selected item starred, then the items that
// carry a badge: "(badge 信息)" for a plain mark, "(badge 信息 3)" with a text.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class UITabBarItem {
 public:
  UITabBarItem(std::string title, std::shared_ptr<UIImage> image, int64_t tag)
      : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}
  const std::string& title() const { return title_; }
  std::shared_ptr<UIImage> image() const { return image_; }
  int64_t tag() const { return tag_; }
  // The badge over the item: none, a plain mark ("") or a short text.
  const std::optional<std::string>& badgeValue() const { return badge_; }
  void setBadgeValue(std::optional<std::string> badge);

 private:
  std::string title_;
  std::shared_ptr<UIImage> image_;
  int64_t tag_;
  std::optional<std::string> badge_;
};

class UITabBarController;

// The bar itself; it shows its controller's items.
class UITabBar : public UIView {
 public:
  using UIView::UIView;
  std::string kind() const override { return "tabs"; }
  std::string screenDetails() const override;
  // A user's touch on the item with this title; false when there is none.
  bool touchItemTitled(const std::string& title);

 private:
  friend class UITabBarController;
  std::weak_ptr<UITabBarController> owner_;
};

class UITabBarController : public UIViewController {
 public:
  // The bar's height.
  static constexpr double kTabBarHeight = 49;

  UITabBarController() = default;
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return pages_; }
  // The pages in tab order; the first is selected.
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> pages);
  int64_t selectedIndex() const { return selected_; }
  void setSelectedIndex(int64_t index);
  std::shared_ptr<UIViewController> selectedViewController() const;
  std::shared_ptr<UITabBar> tabBar();
  void viewDidLoad() override;

 private:
  void showSelected();
  std::vector<std::shared_ptr<UIViewController>> pages_;
  int64_t selected_ = 0;
  std::shared_ptr<UITabBar> bar_;
};
