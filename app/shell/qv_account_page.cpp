/*
 * The shared base of the account pages. runOperation starts a pending operation, records it in
 * ops_ with its shade text and wraps both handlers. Each wrapped handler first checks that the
 * page still lives and has not gone, then calls operationEnded. operationEnded drops finished
 * entries and either shows the shade text of the latest still-pending shaded operation or removes
 * the shade. Once the page has gone (see viewDidDisappear), and also in the destructor,
 * endOperations cancels whatever is still pending. shadeToken_ lets the page tell its own shade
 * apart from one another caller set later.
 */
#include "app/shell/qv_account_page.h"

#include <algorithm>

#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_setting_support.h"
#include "app/shell/screen_rules.h"

// Cancels pending operations and takes away the page's shade even when viewDidDisappear never
// marked the page as gone.
QVAccountPage::~QVAccountPage() { endOperations(); }

std::shared_ptr<PendingOperation> QVAccountPage::runOperation(
    const std::string& name, double timeout, const std::string& shadeText,
    PendingOperation::Work work, std::function<void(int)> onAnswer, std::function<void()> onTimeout,
    PendingOperation::OnceSent onceSent) {
  auto app = QVAppDelegate::sharedAppDelegate();
  // The token is kept so that operationEnded and endOperations touch the shade only while it is
  // still the page's own.
  if (!shadeText.empty() && app) shadeToken_ = app->SetMyShadeView(shadeText);
  // The handlers hold the page weakly, so a pending operation never keeps it alive, and an answer
  // that comes after the page is freed is dropped.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Each handler finds its own operation through this slot.
  auto self_op = std::make_shared<const PendingOperation*>(nullptr);
  auto page = [weak]() { return std::static_pointer_cast<QVAccountPage>(weak.lock()); };
  auto op = PendingOperation::start(
      name, timeout, std::move(work),
      [page, self_op, fn = std::move(onAnswer)](int result) {
        auto p = page();
        // After pageGone, late answers reach neither the page nor the caller's handler.
        if (!p || p->gone_) return;
        p->operationEnded(*self_op);
        if (fn) fn(result);
      },
      [page, self_op, fn = std::move(onTimeout)] {
        auto p = page();
        if (!p || p->gone_) return;
        p->operationEnded(*self_op);
        if (fn) fn();
      },
      onceSent);
  *self_op = op.get();
  // The entry holds the operation weakly, so this record alone does not keep it alive.
  ops_.push_back({op, shadeText});
  return op;
}

// Example: shaded A ("signing in") and then B ("loading") are pending, and B ends. B is erased, A
// is found still pending, and the shade is set again with A's text and a new token. When A ends
// later, nothing shaded is left and the shade is removed.
void QVAccountPage::operationEnded(const PendingOperation* op) {
  auto it = std::find_if(ops_.begin(), ops_.end(),
                         [op](const op_t& o) { return o.op.lock().get() == op; });
  if (it == ops_.end()) return;
  const bool shaded = !it->shadeText.empty();
  ops_.erase(it);
  // Also sweeps out entries whose operation is freed or no longer pending, so they cannot keep the
  // shade up.
  std::erase_if(ops_, [](const op_t& o) {
    auto p = o.op.lock();
    return !p || !p->isPending();
  });
  if (!shaded) return;
  auto app = QVAppDelegate::sharedAppDelegate();
  // A shade someone else set since is theirs.
  if (!app || app->shadeToken() != shadeToken_) return;
  // Walking from the back picks the most recently started shaded operation.
  for (auto o = ops_.rbegin(); o != ops_.rend(); ++o)
    if (!o->shadeText.empty()) {
      shadeToken_ = app->SetMyShadeView(o->shadeText);
      return;
    }
  app->RemoveMyShadeView(shadeToken_);
}

void QVAccountPage::viewDidDisappear(bool) {
  auto nav = navigationController();
  const auto self = shared_from_this();
  // The page counts as gone unless it is still among the view controllers of a navigation
  // controller that is itself presented.
  if (!nav || !nav->presentingViewController() ||
      std::find(nav->viewControllers().begin(), nav->viewControllers().end(), self) ==
          nav->viewControllers().end())
    pageGone();
}

void QVAccountPage::pageGone() {
  // The guard makes repeated disappearances harmless; stopTimers is the subclasses' hook.
  if (gone_) return;
  gone_ = true;
  endOperations();
  stopTimers();
}

// Only operations still pending are cancelled, and the shade goes only when at least one of them
// had shade text.
void QVAccountPage::endOperations() {
  bool shaded = false;
  for (auto& o : ops_) {
    auto op = o.op.lock();
    if (op && op->isPending()) {
      shaded = shaded || !o.shadeText.empty();
      op->cancel();
    }
  }
  ops_.clear();
  if (shaded)
    if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView(shadeToken_);
}

bool QVAccountPage::textFieldShouldReturn(UITextField& field) {
  field.resignFirstResponder();
  return true;
}

void QVAccountPage::becomeDelegateOf(const std::shared_ptr<UITextField>& field, int64_t tag) {
  if (!field) return;
  // The aliasing constructor shares ownership of the whole page while pointing at its delegate
  // base, so the field's reference keeps the page alive.
  field->setDelegate(std::shared_ptr<UITextFieldDelegate>(shared_from_this(), this));
  field->setTag(tag);
}

void QVAccountPage::moveBoundsUnderStatusBar() { ::moveBoundsUnderStatusBar(*view()); }

void QVAccountPage::setTopPage() {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  app->setMyTopViewController(shared_from_this());
  app->setIsStopRotation(true);
}

void QVAccountPage::showHint(const std::shared_ptr<UILabel>& label, const std::string& text,
                             UIColor color) {
  if (!label) return;
  label->setText(text);
  label->setTextColor(color);
  label->setHidden(false);
}

// Subtracts from the frame's y: a view at y 200 moved up by 80 ends at 120.
void QVAccountPage::moveUp(const std::shared_ptr<UIView>& v, double points) {
  if (!v) return;
  CGRect f = v->frame();
  f.y -= points;
  v->setFrame(f);
}

std::string currentServerAddress() {
  auto app = QVAppDelegate::sharedAppDelegate();
  // The result is empty when there is no app delegate.
  return app ? app->serverStr() : std::string();
}

std::shared_ptr<UITextField> nibField(UIView& root, const char* name, CGRect frame, bool secure) {
  auto f = addOutlet<UITextField>(root, name, frame);
  f->setSecureTextEntry(secure);
  return f;
}

std::shared_ptr<UILabel> nibHint(UIView& root, const char* name, CGRect frame) {
  auto l = addOutlet<UILabel>(root, name, frame);
  l->setFont(UIFont::systemFontOfSize(12));
  l->setHidden(true);
  return l;
}

std::shared_ptr<UIButton> nibButton(UIView& root, const char* name, CGRect frame,
                                    const char* title) {
  auto b = addOutlet<UIButton>(root, name, frame);
  b->setTitle(title, UIControlStateNormal);
  return b;
}

// The control takes the root's bounds at the moment of the call.
void nibBackground(UIView& root) { addOutlet<UIControl>(root, "backgroundControl", root.bounds()); }
