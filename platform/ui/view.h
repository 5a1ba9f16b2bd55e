// Views, windows and pages. Geometry is stored, not drawn. Views belong to
// the main thread: their mutators check it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/uidevice.h"
#include "platform/ui/layer.h"

class UIViewController;
class UINavigationController;
class UITabBarController;
class UITabBarItem;
class UIWindow;
class UIGestureRecognizer;

struct CGPoint {
  double x = 0, y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct UIColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const UIColor&) const = default;
  static UIColor colorWithRed(double r, double g, double b, double a) { return {r, g, b, a}; }
  static UIColor blackColor() { return {0, 0, 0, 1}; }
  static UIColor whiteColor() { return {1, 1, 1, 1}; }
  static UIColor grayColor() { return {0.5, 0.5, 0.5, 1}; }
  static UIColor redColor() { return {1, 0, 0, 1}; }
  static UIColor clearColor() { return {0, 0, 0, 0}; }
};

struct UIFont {
  std::string name = "system";
  double size = 17;
  bool operator==(const UIFont&) const = default;
  static UIFont systemFontOfSize(double size) { return {"system", size}; }
  static UIFont boldSystemFontOfSize(double size) { return {"system-bold", size}; }
};

enum UIViewAnimationCurve {
  UIViewAnimationCurveEaseInOut = 0,
  UIViewAnimationCurveEaseIn = 1,
  UIViewAnimationCurveEaseOut = 2,
  UIViewAnimationCurveLinear = 3
};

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
  UIColor backgroundColor() const { return background_; }
  void setBackgroundColor(UIColor c);
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool c);
  CALayer& layer() { return layer_; }
  const CALayer& layer() const { return layer_; }
  // The outlet name a page's builder gave this view ("" when none).
  const std::string& outletName() const { return outlet_; }
  void setOutletName(std::string n) { outlet_ = std::move(n); }

  // A page's view that enters a window makes the page appear; leaving it
  // makes the page disappear.
  void addSubview(const std::shared_ptr<UIView>& v);
  // As addSubview, at `index` among the subviews (the end when past it).
  void insertSubview(const std::shared_ptr<UIView>& v, size_t index);
  void removeFromSuperview();
  void bringSubviewToFront(const std::shared_ptr<UIView>& v);
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // The window this view is in, if any.
  std::shared_ptr<UIWindow> window() const;
  // This view or the first descendant (depth first) with the tag / outlet.
  std::shared_ptr<UIView> viewWithTag(int64_t tag);
  std::shared_ptr<UIView> viewWithOutlet(const std::string& name);
  // On screen: in a window, and neither it nor an ancestor hidden or fully
  // transparent.
  bool isVisibleOnScreen() const;
  // Ends editing of the first responder among this view and its descendants.
  bool endEditing(bool force);
  // The responder that takes the keyboard: text fields become it.
  virtual bool becomeFirstResponder() { return false; }
  virtual bool resignFirstResponder() { return true; }
  bool isFirstResponder() const;
  static std::shared_ptr<UIView> currentFirstResponder();
  // The page whose view this is, if any.
  std::shared_ptr<UIViewController> viewController() const { return controller_.lock(); }

  // Gesture recognisers attached to this view (gesture.h).
  void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& g);
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const {
    return gestures_;
  }

  // Animations apply their changes at once; a completion runs when the
  // duration has passed on the clock. Each one is recorded.
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool)> completion = {});
  static void beginAnimations(const std::string& name);
  static void setAnimationDuration(double seconds);
  static void setAnimationCurve(UIViewAnimationCurve curve);
  static void setAnimationBeginsFromCurrentState(bool from_current);
  static void commitAnimations();

  // How the screen text names this view, and what it shows (text, title or
  // image, then states); "" for nothing.
  virtual std::string kind() const { return "view"; }
  virtual std::string screenDetails() const { return {}; }
  // Descendants the screen text should list; tables narrow this to the rows
  // they have rendered.
  virtual std::vector<std::shared_ptr<UIView>> screenSubviews() { return subviews_; }

 private:
  friend class UIViewController;
  CGRect frame_;
  CGRect bounds_;
  bool hidden_ = false;
  double alpha_ = 1.0;
  int64_t tag_ = 0;
  UIColor background_ = UIColor::clearColor();
  bool clips_ = false;
  CALayer layer_{&outlet_};
  std::string outlet_;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
  std::weak_ptr<UIViewController> controller_;
  std::vector<std::shared_ptr<UIGestureRecognizer>> gestures_;

 protected:
  // Records `v` (or none) as the first responder.
  static void setCurrentFirstResponder(const std::shared_ptr<UIView>& v);
};

class UIWindow : public UIView {
 public:
  explicit UIWindow(CGRect frame) : UIView(frame) {}
  std::shared_ptr<UIViewController> rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<UIViewController> vc);
  void makeKeyAndVisible();
  bool isKeyWindow() const { return key_; }
  // The window made key last (none after a new run of the app starts).
  static std::shared_ptr<UIWindow> keyWindow();
  std::string kind() const override { return "window"; }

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
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  std::shared_ptr<UIView> view();
  bool isViewLoaded() const { return static_cast<bool>(view_); }
  // The navigation controller holding this page, or its tab bar controller.
  std::shared_ptr<UINavigationController> navigationController() const;
  // True between appearing and disappearing.
  bool isAppeared() const { return appeared_; }

  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool) {}
  virtual void viewDidAppear(bool) {}
  virtual void viewWillDisappear(bool) {}
  virtual void viewDidDisappear(bool) {}

  // The interface orientation the page is shown in (the application's).
  int interfaceOrientation() const;
  virtual bool shouldAutorotateToInterfaceOrientation(int) { return true; }
  virtual int preferredStatusBarStyle() const { return 0; }

  // Modal pages. The page that is shown in the window (this page's navigation
  // controller, if any) gives its place to `vc` until the dismissal.
  void presentViewController(std::shared_ptr<UIViewController> vc, bool animated,
                             std::function<void()> completion = {});
  // Dismisses the page this one presented; on a presented page (or a page
  // in a presented navigation controller) dismisses that presentation.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  // What this page presents; a page in a navigation controller also answers
  // with what the controller presents on its behalf.
  std::shared_ptr<UIViewController> presentedViewController() const;
  std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }

  // The item a tab bar shows for this page, and the tab bar controller it is in.
  std::shared_ptr<UITabBarItem> tabBarItem() const { return tabItem_; }
  void setTabBarItem(std::shared_ptr<UITabBarItem> item) { tabItem_ = std::move(item); }
  std::shared_ptr<UITabBarController> tabBarController() const { return tab_.lock(); }
  void setTabBarController(std::weak_ptr<UITabBarController> t) { tab_ = std::move(t); }

  using NibBuilder = std::function<void(UIViewController&, UIView& root)>;
  static void registerNib(const std::string& name, NibBuilder builder);

 private:
  friend class UINavigationController;
  friend class UIView;
  std::string nib_;
  std::string title_;
  std::shared_ptr<UIView> view_;
  std::weak_ptr<UINavigationController> nav_;
  bool appeared_ = false;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
  // The window-level view the presented page took the place of.
  std::shared_ptr<UIView> covered_;
  std::shared_ptr<UITabBarItem> tabItem_;
  std::weak_ptr<UITabBarController> tab_;
};

class UINavigationController : public UIViewController {
 public:
  static std::shared_ptr<UINavigationController> initWithRootViewController(
      std::shared_ptr<UIViewController> root);
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<UIViewController> topViewController() const;
  // The top page's view is the one page view inside the controller's view.
  void pushViewController(std::shared_ptr<UIViewController> vc, bool animated);
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
  // Pops every page above the root; returns them, lowest first.
  std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);
  bool isNavigationBarHidden() const { return bar_hidden_; }
  void setNavigationBarHidden(bool hidden);
  void viewDidLoad() override;

 private:
  UINavigationController() = default;
  std::vector<std::shared_ptr<UIViewController>> stack_;
  bool bar_hidden_ = false;
};

// Finds the outlet `name` below `root` as a T (none when missing or of
// another kind).
template <class T>
std::shared_ptr<T> outlet(UIView& root, const std::string& name) {
  return std::dynamic_pointer_cast<T>(root.viewWithOutlet(name));
}

namespace platform_test {

// One recorded animation: a layer animation (key, key path, value,
// duration, repeat) or a view animation (name, duration, curve).
struct AnimationRecord {
  std::string outlet;  // of the animated view, "" when none
  std::string key;     // layer key or view animation name
  std::string keyPath;
  double toValue = 0;
  double duration = 0;
  double repeatCount = 0;
  bool cumulative = false;
  int curve = 0;
  bool fromCurrentState = false;
};
std::vector<AnimationRecord> recordedAnimations();
void clearRecordedAnimations();
void recordAnimation(AnimationRecord r);

}  // namespace platform_test
