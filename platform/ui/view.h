// Views, windows and pages. Geometry is stored, not drawn. Views belong to
// the main thread: their mutators check it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/uidevice.h"

class UIViewController;
class UINavigationController;

class UIView : public std::enable_shared_from_this<UIView> {
 public:
  UIView() = default;
  explicit UIView(CGRect frame) : frame_(frame), bounds_{0, 0, frame.width, frame.height} {}
  virtual ~UIView() = default;

  CGRect frame() const { return frame_; }
  void setFrame(CGRect f);
  CGRect bounds() const { return bounds_; }
  void setBounds(CGRect b);
  bool isHidden() const { return hidden_; }
  void setHidden(bool h);
  double alpha() const { return alpha_; }
  void setAlpha(double a);
  int64_t tag() const { return tag_; }
  void setTag(int64_t t);
  // The outlet name a page's builder gave this view ("" when none).
  const std::string& outletName() const { return outlet_; }
  void setOutletName(std::string n) { outlet_ = std::move(n); }

  void addSubview(const std::shared_ptr<UIView>& v);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }

 private:
  CGRect frame_;
  CGRect bounds_;
  bool hidden_ = false;
  double alpha_ = 1.0;
  int64_t tag_ = 0;
  std::string outlet_;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

class UIWindow : public UIView {
 public:
  explicit UIWindow(CGRect frame) : UIView(frame) {}
  std::shared_ptr<UIViewController> rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<UIViewController> vc);
  void makeKeyAndVisible();
  bool isKeyWindow() const { return key_; }

 private:
  std::shared_ptr<UIViewController> root_;
  bool key_ = false;
};

class UIViewController : public std::enable_shared_from_this<UIViewController> {
 public:
  // The name picks the interface file; a builder registered for it makes the
  // outlets in code when the view loads. The name is kept so layout variants
  // can be checked.
  explicit UIViewController(std::string nibName = {}) : nib_(std::move(nibName)) {}
  virtual ~UIViewController() = default;

  const std::string& nibName() const { return nib_; }
  std::shared_ptr<UIView> view();
  bool isViewLoaded() const { return static_cast<bool>(view_); }
  std::shared_ptr<UINavigationController> navigationController() const { return nav_.lock(); }

  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool) {}
  virtual void viewDidAppear(bool) {}
  virtual void viewWillDisappear(bool) {}

  using NibBuilder = std::function<void(UIViewController&, UIView& root)>;
  static void registerNib(const std::string& name, NibBuilder builder);

 private:
  friend class UINavigationController;
  std::string nib_;
  std::shared_ptr<UIView> view_;
  std::weak_ptr<UINavigationController> nav_;
};

class UINavigationController : public UIViewController {
 public:
  static std::shared_ptr<UINavigationController> initWithRootViewController(
      std::shared_ptr<UIViewController> root);
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<UIViewController> topViewController() const;
  void pushViewController(std::shared_ptr<UIViewController> vc, bool animated);
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
  bool isNavigationBarHidden() const { return bar_hidden_; }
  void setNavigationBarHidden(bool hidden);

 private:
  UINavigationController() = default;
  std::vector<std::shared_ptr<UIViewController>> stack_;
  bool bar_hidden_ = false;
};
