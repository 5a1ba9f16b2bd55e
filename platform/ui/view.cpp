#include "platform/ui/view.h"

#include <map>
#include <mutex>

#include "platform/core/thread.h"

void UIView::setFrame(CGRect f) {
  NSAssertMainThread("UIView");
  frame_ = f;
  bounds_.width = f.width;
  bounds_.height = f.height;
}
void UIView::setBounds(CGRect b) {
  NSAssertMainThread("UIView");
  bounds_ = b;
}
void UIView::setHidden(bool h) {
  NSAssertMainThread("UIView");
  hidden_ = h;
}
void UIView::setAlpha(double a) {
  NSAssertMainThread("UIView");
  alpha_ = a;
}
void UIView::setTag(int64_t t) {
  NSAssertMainThread("UIView");
  tag_ = t;
}

void UIView::addSubview(const std::shared_ptr<UIView>& v) {
  NSAssertMainThread("UIView");
  if (!v || v.get() == this) return;
  v->removeFromSuperview();
  v->superview_ = weak_from_this();
  subviews_.push_back(v);
}

void UIView::removeFromSuperview() {
  NSAssertMainThread("UIView");
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  std::erase_if(parent->subviews_,
                [this](const std::shared_ptr<UIView>& s) { return s.get() == this; });
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> vc) {
  NSAssertMainThread("UIWindow");
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = std::move(vc);
  if (!root_) return;
  addSubview(root_->view());
  // The page now on screen is told so (the top page of a navigation stack).
  std::shared_ptr<UIViewController> shown = root_;
  if (auto nav = std::dynamic_pointer_cast<UINavigationController>(root_))
    if (auto top = nav->topViewController()) shown = top;
  shown->viewWillAppear(false);
  shown->viewDidAppear(false);
}

void UIWindow::makeKeyAndVisible() {
  NSAssertMainThread("UIWindow");
  key_ = true;
  setHidden(false);
}

namespace {
std::mutex& nib_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, UIViewController::NibBuilder>& nibs() {
  static auto* n = new std::map<std::string, UIViewController::NibBuilder>;
  return *n;
}
}  // namespace

void UIViewController::registerNib(const std::string& name, NibBuilder builder) {
  std::lock_guard<std::mutex> l(nib_mutex());
  nibs()[name] = std::move(builder);
}

std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) {
    NSAssertMainThread("UIViewController");
    view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
    NibBuilder builder;
    {
      std::lock_guard<std::mutex> l(nib_mutex());
      auto it = nibs().find(nib_);
      if (it != nibs().end()) builder = it->second;
    }
    if (builder) builder(*this, *view_);
    viewDidLoad();
  }
  return view_;
}

std::shared_ptr<UINavigationController> UINavigationController::initWithRootViewController(
    std::shared_ptr<UIViewController> root) {
  std::shared_ptr<UINavigationController> nav(new UINavigationController);
  if (root) {
    // The root appears when the controller is shown, not now.
    root->nav_ = nav;
    nav->stack_.push_back(std::move(root));
  }
  return nav;
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> vc, bool) {
  NSAssertMainThread("UINavigationController");
  if (!vc) return;
  vc->nav_ = std::static_pointer_cast<UINavigationController>(shared_from_this());
  stack_.push_back(vc);
  vc->viewWillAppear(false);
  vc->viewDidAppear(false);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool) {
  NSAssertMainThread("UINavigationController");
  if (stack_.size() < 2) return nullptr;
  auto top = stack_.back();
  top->viewWillDisappear(false);
  stack_.pop_back();
  top->nav_.reset();
  stack_.back()->viewWillAppear(false);
  stack_.back()->viewDidAppear(false);
  return top;
}

void UINavigationController::setNavigationBarHidden(bool hidden) {
  NSAssertMainThread("UINavigationController");
  bar_hidden_ = hidden;
}
