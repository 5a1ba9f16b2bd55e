#include "app/devices/qv_add_dev_attempt.h"

#include <algorithm>
#include <optional>

#include "app/devices/qv_add_dev_view.h"
#include "app/devices/qv_device_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_pages.h"
#include "app/shell/screen_rules.h"
#include "app/shell/session_call.h"
#include "platform/core/runloop.h"
#include "sdk/interface/sdk_result_codes.h"

std::string trimSpacesAndTabs(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

QVAddDevAttemptPage::~QVAddDevAttemptPage() { leave(); }

void QVAddDevAttemptPage::viewDidDisappear(bool) {
  auto nav = navigationController();
  const auto self = shared_from_this();
  if (!nav || std::find(nav->viewControllers().begin(), nav->viewControllers().end(), self) ==
                  nav->viewControllers().end())
    leave();
}

void QVAddDevAttemptPage::leave() {
  if (!attempt_) return;
  auto attempt = std::move(attempt_);
  attempt_.reset();
  if (!attempt->isPending()) return;
  // The page's shade goes with it; a bind already sent still completes the
  // add when it is answered.
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView(shadeToken_);
  attempt->leave();
}

std::shared_ptr<QVAddDevView> QVAddDevAttemptPage::menu() const {
  auto nav = navigationController();
  if (!nav || nav->viewControllers().empty()) return nullptr;
  return std::dynamic_pointer_cast<QVAddDevView>(nav->viewControllers().front());
}

void QVAddDevAttemptPage::appearAsTopPage() {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  app->setIsStopRotation(true);
  app->setMyTopViewController(shared_from_this());
  UIApplication::sharedApplication().setStatusBarHidden(false);
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
}

void QVAddDevAttemptPage::moveUnderStatusBar() {
  if (!isIOS7OrLater()) return;
  CGRect b = view()->bounds();
  b.y -= 20;
  view()->setBounds(b);
}

void QVAddDevAttemptPage::moveUp(const std::shared_ptr<UIView>& v, double points) {
  if (!v) return;
  CGRect f = v->frame();
  f.y -= points;
  v->setFrame(f);
}

// ---- the attempt

namespace {

// The id of the device with serial number `sn` in the app's tree, 0 when it
// lists none.
int listedDeviceId(const std::string& sn) {
  auto app = QVAppDelegate::sharedAppDelegate();
  const TreeRef tree = app ? app->treeRef() : nullptr;
  void* node = nullptr;
  if (!tree || tree->port().tree_find_device_by_sn(tree->handle(), sn.c_str(), &node) != 0 || !node)
    return 0;
  int id = 0;
  return tree->port().node_get_id(node, &id) == 0 ? id : 0;
}

// What an add does once the platform bound the device (`id`), or may have
// (no answer, no `id`): the name the user gave, and the lists showing what
// the platform holds. Only for the sign-in `signIn` the bind was made in:
// once the app is in another one (signed out, another account), nothing
// goes out and nothing is shown. Runs without the page, which may have
// gone; `then` runs on the main thread at the end. Main thread.
void completeAdd(const std::string& threadName, uint64_t signIn, const std::string& sn,
                 const std::string& name, std::optional<int> id,
                 const std::weak_ptr<QVDevicePage>& tabOfMenu, std::function<void()> then) {
  // The sign-in pages and the tab are read here, on the main thread.
  std::vector<std::shared_ptr<QVLoginView>> logins;
  if (auto app = QVAppDelegate::sharedAppDelegate())
    if (auto nav = app->navigationControllerLogin())
      for (auto& page : nav->viewControllers())
        if (auto login = std::dynamic_pointer_cast<QVLoginView>(page))
          logins.push_back(std::move(login));
  auto tab = std::make_shared<std::shared_ptr<QVDevicePage>>(tabOfMenu.lock());
  performSelectorInBackground(threadName, [signIn, sn, name, id, logins, tab, then] {
    auto ours = [signIn] {
      auto app = QVAppDelegate::sharedAppDelegate();
      return app && app->signInGeneration() == signIn;
    };
    auto refresh = [&logins, &ours] {
      if (!ours()) return;
      for (auto& login : logins) login->updateGroupOrDeviceData();
    };
    std::optional<int> bound = id;
    // Unanswered: the platform's list says whether the bind happened.
    if (!bound) {
      refresh();
      if (const int listed = listedDeviceId(sn)) bound = listed;
    }
    // A failed rename leaves the platform's own name.
    if (bound) {
      if (auto port = sdkPort())
        callOnSessionOfSignIn(signIn, [&](void* server) {
          return port->server_rename_device(server, *bound, name.c_str());
        });
      refresh();
    }
    const bool shown = ours();
    // The tab shows the device at once, not at its next pull.
    if (*tab && shown) (*tab)->RefreshExpandDisplayArray();
    performSelectorOnMainThread(
        [tab, then, shown] {
          tab->reset();  // pages go on the main thread
          if (then && shown) then();
        },
        false);
  });
}

}  // namespace

void QVAddDevAttemptPage::startAttempt(const std::string& threadName, double timeoutSeconds,
                                       const std::string& sn, const std::string& key,
                                       const std::string& name) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // One attempt at a time: a new one leaves the old one's answer unshown.
  if (attempt_) attempt_->cancel();
  const uint64_t shade = shadeToken_ = app->SetMyShadeView(kAddDevBusy);
  auto deviceId = std::make_shared<int>(0);
  // The sign-in whose session the bind went on: its completion is for no
  // other.
  auto signIn = std::make_shared<uint64_t>(0);
  std::weak_ptr<QVAddDevAttemptPage> weak =
      std::static_pointer_cast<QVAddDevAttemptPage>(shared_from_this());
  auto m = menu();
  std::weak_ptr<QVDevicePage> tab =
      std::dynamic_pointer_cast<QVDevicePage>(m ? m->presenter() : nullptr);
  // The handlers hold no page: a bind answered after the page went still
  // completes the add, only the page's dialog is left out.
  attempt_ = PendingOperation::start(
      threadName, timeoutSeconds,
      [sn, key, deviceId, signIn] {
        auto port = sdkPort();
        if (!port) return -1;
        // The session is taken here, not at the tap: a re-login under way
        // (a pull-to-refresh) is waited for.
        return callOnSession(
            [&](void* server) {
              return port->server_bind_device(server, sn.c_str(), key.c_str(), deviceId.get());
            },
            signIn.get());
      },
      [weak, threadName, sn, name, deviceId, signIn, tab, shade](int result) {
        if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView(shade);
        if (result != 0 && result != SDK_ERR_NO_ANSWER) {
          if (auto p = weak.lock()) p->ShowQVAlertViewInMainThread(kAddDevFailed);
          return;
        }
        const char* text = result == 0 ? kAddDevSucceeded : kAddDevUnknown;
        completeAdd(threadName, *signIn, sn, name,
                    result == 0 ? std::optional<int>(*deviceId) : std::nullopt, tab, [weak, text] {
                      if (auto p = weak.lock()) p->ShowQVAlertViewInMainThread(text);
                    });
      },
      [weak, shade] {
        if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView(shade);
        if (auto p = weak.lock()) p->attemptTimedOut();
      },
      // A bind sent is waited for past the time-out: the platform may bind
      // the device, and the page must not have said the add failed.
      PendingOperation::OnceSent::awaitAnswer);
}

void QVAddDevAttemptPage::QVAddDevRemoveCoverViewInMainThread() {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView(shadeToken_);
}

void QVAddDevAttemptPage::ShowQVAlertViewInMainThread(const std::string& text) {
  QVAddDevRemoveCoverViewInMainThread();
  if (alert_) alert_->view()->removeFromSuperview();
  alert_ = std::make_shared<QVAlertView>(QVAlertView::kMessage, "", text, kAddDevContinue,
                                         kAddDevToList, "", true);
  alert_->setQVAlertDelegate(std::static_pointer_cast<QVAddDevAttemptPage>(shared_from_this()));
  view()->addSubview(alert_->view());
}

void QVAddDevAttemptPage::clickedButtonAtIndex(QVAlertView& alert, int64_t index) {
  if (&alert != alert_.get()) return;
  auto keep = std::move(alert_);
  alert_.reset();
  keep->view()->removeFromSuperview();
  if (index == 1) showList();
}

// ---- keyboard

void QVAddDevAttemptPage::textFieldDidBeginEditing(UITextField& field) {
  if (auto img = fieldImage(field.tag())) img->setImage(UIImage::imageNamed(kFieldBoxPressed));
  if (isNameField(field)) slideFrame(true);
}

void QVAddDevAttemptPage::textFieldDidEndEditing(UITextField& field) {
  if (auto img = fieldImage(field.tag())) img->setImage(UIImage::imageNamed(kFieldBoxNormal));
  if (isNameField(field)) slideFrame(false);
}

bool QVAddDevAttemptPage::textFieldShouldReturn(UITextField& field) {
  field.resignFirstResponder();
  return true;
}

void QVAddDevAttemptPage::slideFrame(bool up) {
  const double distance = slideDistance();
  if (distance > 0) slideViewFrame(*view(), up, distance, kAddDevSlideSeconds);
}

void QVAddDevAttemptPage::backgroundTap() { view()->endEditing(true); }
