/*
 * Runs the view tree: adding and removing views, lookup by tag or outlet, visibility, the first
 * responder and the key window. When a view joins or leaves a tree rooted in a window, the pages
 * whose views are in that subtree get will/did appear or disappear callbacks. Animations are not
 * played: their effects apply at once and each one is recorded for tests. The key window, first
 * responder and records are shared behind one mutex and cleared by a reset hook. View controllers
 * load their views lazily from registered builders. A presentation swaps the presenter's top-level
 * view under the window for the presented view, and a navigation controller shows only the top of
 * its stack.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/core/runloop.h"
#include "platform/core/shared.h"
#include "platform/core/thread.h"
#include "platform/device/application.h"
#include "platform/ui/tab_bar.h"

namespace {

// Shared UI state; m guards every other field, and hook tells whether the reset hook is installed
// for the current run.
struct ui_state_t {
  std::mutex m;
  std::vector<platform_test::AnimationRecord> animations;
  std::weak_ptr<UIWindow> key_window;
  std::weak_ptr<UIView> first_responder;
  bool hook = false;
};
ui_state_t& ui() {
  // Never destroyed, so it stays usable during static destruction at exit.
  static auto* s = new ui_state_t;
  return *s;
}

// A new run of the app starts without a key window, responder or records.
void install_reset_hook_locked() {
  // Called with m held. The hook clears the flag again, so the first use after a reset installs it
  // anew.
  if (ui().hook) return;
  ui().hook = true;
  platform_test::addResetHook([] {
    std::lock_guard<std::mutex> l(ui().m);
    ui().key_window.reset();
    ui().first_responder.reset();
    ui().animations.clear();
    ui().hook = false;
  });
}

// The pages whose views are in the subtree of `v`, in tree order, that are
// (or are not) marked as appeared.
void collect_pages(UIView& v, bool appeared, std::vector<std::shared_ptr<UIViewController>>& out) {
  // A page counts once its view is in the subtree; its appeared flag decides whether it is
  // collected.
  if (auto vc = v.viewController())
    if (vc->isAppeared() == appeared) out.push_back(vc);
  for (auto& s : v.subviews()) collect_pages(*s, appeared, out);
}

// Open-coded begin/commit animations (main thread only).
struct pending_animation_t {
  // The values a begin/commit pair records when no setter changes them.
  bool open = false;
  std::string name;
  double duration = 0.2;
  int curve = UIViewAnimationCurveEaseInOut;
  bool from_current = false;
};
pending_animation_t& pending() {
  static auto* p = new pending_animation_t;
  return *p;
}

}  // namespace

void UIView::setFrame(CGRect f) {
  NSAssertMainThread("UIView");
  frame_ = f;
  // Only the size follows the frame; the bounds origin is kept.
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
void UIView::setBackgroundColor(UIColor c) {
  NSAssertMainThread("UIView");
  background_ = c;
}
void UIView::setClipsToBounds(bool c) {
  NSAssertMainThread("UIView");
  clips_ = c;
}

void UIView::addSubview(const std::shared_ptr<UIView>& v) {
  NSAssertMainThread("UIView");
  if (!v) return;
  // Walks up from this view: adding one of its own ancestors would make a cycle, so that add is
  // ignored.
  for (auto p = weak_from_this().lock(); p; p = p->superview())
    if (p == v) return;  // a view cannot hold its own ancestor
  if (v.get() == this) return;
  // Leaving the old parent first fires that side's disappear callbacks when it was in a window.
  v->removeFromSuperview();
  std::vector<std::shared_ptr<UIViewController>> pages;
  // Only when this view is in a window do pages in v's subtree that have not appeared get
  // callbacks: will before linking, did after.
  if (window()) collect_pages(*v, false, pages);
  for (auto& p : pages) {
    p->appeared_ = true;
    p->viewWillAppear(false);
  }
  v->superview_ = weak_from_this();
  // Views added in v's constructor could not link to it then.
  for (auto& k : v->subviews_)
    if (k->superview_.expired()) k->superview_ = v;
  // New subviews go last, which is frontmost.
  subviews_.push_back(v);
  for (auto& p : pages) p->viewDidAppear(false);
}

void UIView::insertSubview(const std::shared_ptr<UIView>& v, size_t index) {
  addSubview(v);
  // The add may have been refused, so v must now be a child. Rotating moves the just-added view to
  // index: [a,b,c] plus d at 1 gives [a,d,b,c].
  if (!v || v->superview().get() != this || index >= subviews_.size()) return;
  std::rotate(subviews_.begin() + static_cast<std::ptrdiff_t>(index), subviews_.end() - 1,
              subviews_.end());
}

void UIView::removeFromSuperview() {
  NSAssertMainThread("UIView");
  auto parent = superview_.lock();
  if (!parent) {
    // With no live parent, only the stale link is cleared, and no callbacks fire.
    superview_.reset();
    return;
  }
  std::vector<std::shared_ptr<UIViewController>> pages;
  // Pages in this subtree that have appeared get disappear callbacks only if the parent is in a
  // window.
  if (parent->window()) collect_pages(*this, true, pages);
  for (auto& p : pages) {
    p->appeared_ = false;
    p->viewWillDisappear(false);
  }
  auto keep = weak_from_this().lock();  // the parent may hold the last reference
  superview_.reset();
  std::erase_if(parent->subviews_,
                [this](const std::shared_ptr<UIView>& s) { return s.get() == this; });
  for (auto& p : pages) p->viewDidDisappear(false);
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& v) {
  NSAssertMainThread("UIView");
  auto it = std::find(subviews_.begin(), subviews_.end(), v);
  if (it == subviews_.end()) return;
  // Moving v to the end puts it in front of its siblings.
  std::rotate(it, it + 1, subviews_.end());
}

std::shared_ptr<UIWindow> UIView::window() const {
  std::shared_ptr<const UIView> v = weak_from_this().lock();
  if (!v) return nullptr;
  while (auto p = v->superview()) v = p;
  return std::dynamic_pointer_cast<UIWindow>(std::const_pointer_cast<UIView>(v));
}

std::shared_ptr<UIView> UIView::viewWithTag(int64_t tag) {
  if (tag_ == tag) return shared_from_this();
  for (auto& s : subviews_)
    if (auto f = s->viewWithTag(tag)) return f;
  return nullptr;
}

std::shared_ptr<UIView> UIView::viewWithOutlet(const std::string& name) {
  // An empty name never matches, even a view whose outlet is empty.
  if (!name.empty() && outlet_ == name) return shared_from_this();
  for (auto& s : subviews_)
    if (auto f = s->viewWithOutlet(name)) return f;
  return nullptr;
}

bool UIView::isVisibleOnScreen() const {
  std::shared_ptr<const UIView> v = weak_from_this().lock();
  if (!v) return false;
  for (;;) {
    // Any hidden or fully transparent view on the way up hides this one, and the chain must end at
    // a window.
    if (v->hidden_ || v->alpha_ <= 0) return false;
    auto p = v->superview();
    if (!p) break;
    v = p;
  }
  return dynamic_cast<const UIWindow*>(v.get()) != nullptr;
}

bool UIView::isFirstResponder() const {
  std::lock_guard<std::mutex> l(ui().m);
  return ui().first_responder.lock().get() == this;
}

std::shared_ptr<UIView> UIView::currentFirstResponder() {
  std::lock_guard<std::mutex> l(ui().m);
  return ui().first_responder.lock();
}

void UIView::setCurrentFirstResponder(const std::shared_ptr<UIView>& v) {
  std::lock_guard<std::mutex> l(ui().m);
  install_reset_hook_locked();
  ui().first_responder = v;
}

bool UIView::endEditing(bool) {
  NSAssertMainThread("UIView");
  auto r = currentFirstResponder();
  for (auto p = r; p; p = p->superview())
    if (p.get() == this) return r->resignFirstResponder();
  return false;
}

// ---- animations

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  NSAssertMainThread("UIView animation");
  // The block runs at once, so its changes take effect immediately. The completion then fires with
  // true from a timer after the duration, or after 0 if the duration is negative.
  if (animations) animations();
  platform_test::AnimationRecord r;
  r.duration = duration;
  platform_test::recordAnimation(r);
  if (completion)
    NSTimer::scheduledTimerWithTimeInterval(
        duration > 0 ? duration : 0, [completion] { completion(true); }, false);
}

void UIView::beginAnimations(const std::string& name) {
  NSAssertMainThread("UIView animation");
  // Begin resets every pending setting, so setters called before begin are lost; commit without
  // begin records nothing.
  pending() = {};
  pending().open = true;
  pending().name = name;
}
void UIView::setAnimationDuration(double seconds) { pending().duration = seconds; }
void UIView::setAnimationCurve(UIViewAnimationCurve curve) { pending().curve = curve; }
void UIView::setAnimationBeginsFromCurrentState(bool f) { pending().from_current = f; }

void UIView::commitAnimations() {
  NSAssertMainThread("UIView animation");
  if (!pending().open) return;
  platform_test::AnimationRecord r;
  r.key = pending().name;
  r.duration = pending().duration;
  r.curve = pending().curve;
  r.fromCurrentState = pending().from_current;
  pending() = {};
  platform_test::recordAnimation(r);
}

void CALayer::addAnimation(const CABasicAnimation& a, const std::string& key) {
  NSAssertMainThread("CALayer");
  // A second animation under the same key replaces the first, and each call is recorded.
  animations_[key] = a;
  platform_test::AnimationRecord r;
  r.outlet = owner_ ? *owner_ : std::string();
  r.key = key;
  r.keyPath = a.keyPath;
  r.toValue = a.toValue;
  r.duration = a.duration;
  r.repeatCount = a.repeatCount;
  r.cumulative = a.cumulative;
  platform_test::recordAnimation(r);
}

const CABasicAnimation* CALayer::animationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : &it->second;
}

namespace platform_test {

std::vector<AnimationRecord> recordedAnimations() {
  std::lock_guard<std::mutex> l(ui().m);
  // Returns a copy taken under the lock.
  return ui().animations;
}

void clearRecordedAnimations() {
  std::lock_guard<std::mutex> l(ui().m);
  ui().animations.clear();
}

void recordAnimation(AnimationRecord r) {
  std::lock_guard<std::mutex> l(ui().m);
  install_reset_hook_locked();
  ui().animations.push_back(std::move(r));
}

}  // namespace platform_test

// ---- window

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> vc) {
  NSAssertMainThread("UIWindow");
  // The old root's view leaves the window only if it was loaded; asking for it otherwise would
  // build it.
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = std::move(vc);
  if (root_) addSubview(root_->view());
}

void UIWindow::makeKeyAndVisible() {
  NSAssertMainThread("UIWindow");
  key_ = true;
  setHidden(false);
  std::lock_guard<std::mutex> l(ui().m);
  install_reset_hook_locked();
  // Kept weakly: a window that is released stops being the key window.
  ui().key_window = std::static_pointer_cast<UIWindow>(shared_from_this());
}

std::shared_ptr<UIWindow> UIWindow::keyWindow() {
  std::lock_guard<std::mutex> l(ui().m);
  return ui().key_window.lock();
}

// ---- pages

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
    // First access builds a screen-sized view, links it to this controller, runs the builder
    // registered under nib_, then viewDidLoad.
    NSAssertMainThread("UIViewController");
    view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
    view_->controller_ = weak_from_this();
    NibBuilder builder;
    {
      std::lock_guard<std::mutex> l(nib_mutex());
      auto it = nibs().find(nib_);
      if (it != nibs().end()) builder = it->second;
    }
    // The builder was copied out under the lock and runs outside it, so a builder may register
    // nibs itself.
    if (builder) builder(*this, *view_);
    viewDidLoad();
  }
  return view_;
}

int UIViewController::interfaceOrientation() const {
  return UIApplication::sharedApplication().statusBarOrientation();
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
  if (presented_) return presented_;
  // A page inside a navigation controller reports what its navigation controller presented.
  if (auto nav = navigationController(); nav && nav.get() != this) return nav->presented_;
  return nullptr;
}

std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
  if (auto nav = nav_.lock()) return nav;
  // A page inside a tab bar controller falls back to that controller's navigation controller.
  if (auto tab = tabBarController()) return tab->navigationController();
  return nullptr;
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> vc, bool,
                                             std::function<void()> completion) {
  NSAssertMainThread("UIViewController");
  // Refuses null, itself, a second presentation from this controller, and a controller that is
  // already presented.
  if (!vc || vc.get() == this || presented_ || vc->presenting_.lock()) return;
  // The presentation belongs to the tab bar or navigation controller
  // holding this page.
  std::shared_ptr<UIViewController> host = shared_from_this();
  // A tab bar controller takes precedence over a navigation controller as the host.
  if (auto tab = tabBarController())
    host = tab;
  else if (auto nav = navigationController())
    host = nav;
  if (host.get() != this) return host->presentViewController(std::move(vc), false, completion);
  std::shared_ptr<UIView> top = view();
  // Climbs to the ancestor directly under the window, which the presented view replaces.
  while (top->superview() && !std::dynamic_pointer_cast<UIWindow>(top->superview()))
    top = top->superview();
  auto window = std::dynamic_pointer_cast<UIWindow>(top->superview());
  presented_ = vc;
  vc->presenting_ = weak_from_this();
  // Outside a window, only the links are recorded and nothing on screen changes.
  if (window) {
    const auto& subs = window->subviews();
    const size_t index =
        static_cast<size_t>(std::find(subs.begin(), subs.end(), top) - subs.begin());
    // The covered view is kept so dismissal can put it back at the same slot in the window.
    covered_ = top;
    top->removeFromSuperview();
    window->insertSubview(vc->view(), index);
  }
  if (completion) completion();
}

void UIViewController::dismissViewControllerAnimated(bool, std::function<void()> completion) {
  NSAssertMainThread("UIViewController");
  if (!presented_) {
    // Asked of the presented side: the presenter ends the presentation.
    std::shared_ptr<UIViewController> self = shared_from_this();
    // A page in a navigation stack that was not itself presented passes the dismissal to its
    // navigation controller.
    if (auto nav = navigationController(); nav && !presenting_.lock()) self = nav;
    if (self.get() != this && self->presented_)
      return self->dismissViewControllerAnimated(false, std::move(completion));
    // The presented side asks its presenter; with neither side presenting, only the completion
    // runs.
    if (auto presenter = self->presenting_.lock())
      return presenter->dismissViewControllerAnimated(false, std::move(completion));
    if (completion) completion();
    return;
  }
  auto vc = std::move(presented_);
  presented_.reset();
  vc->presenting_.reset();
  // A presentation made by the presented controller ends first, so a chain is undone from the
  // inside out.
  if (vc->presented_) vc->dismissViewControllerAnimated(false);
  std::shared_ptr<UIView> shown = vc->isViewLoaded() ? vc->view() : nullptr;
  auto window = shown ? std::dynamic_pointer_cast<UIWindow>(shown->superview()) : nullptr;
  if (window) {
    const auto& subs = window->subviews();
    const size_t index =
        static_cast<size_t>(std::find(subs.begin(), subs.end(), shown) - subs.begin());
    shown->removeFromSuperview();
    // The covered view returns to the slot the presented view held.
    if (covered_) window->insertSubview(covered_, index);
  }
  covered_.reset();
  if (completion) completion();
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

void UINavigationController::viewDidLoad() {
  if (auto top = topViewController()) view()->addSubview(top->view());
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> vc, bool) {
  NSAssertMainThread("UINavigationController");
  if (!vc) return;
  vc->nav_ = std::static_pointer_cast<UINavigationController>(shared_from_this());
  auto old = topViewController();
  stack_.push_back(vc);
  // Before the controller's view loads only the stack changes; viewDidLoad later shows the top
  // page.
  if (!isViewLoaded()) return;
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  view()->addSubview(vc->view());
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool) {
  NSAssertMainThread("UINavigationController");
  // The root is never popped; with fewer than two pages the call returns null.
  if (stack_.size() < 2) return nullptr;
  auto top = stack_.back();
  stack_.pop_back();
  if (isViewLoaded()) {
    if (top->isViewLoaded()) top->view()->removeFromSuperview();
    view()->addSubview(stack_.back()->view());
  }
  // The popped page stops reporting this navigation controller.
  top->nav_.reset();
  return top;
}

void UINavigationController::setNavigationBarHidden(bool hidden) {
  NSAssertMainThread("UINavigationController");
  bar_hidden_ = hidden;
}
