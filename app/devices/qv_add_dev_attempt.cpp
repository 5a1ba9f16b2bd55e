#include "app/devices/qv_add_dev_attempt.h"

#include "app/devices/qv_add_dev_view.h"
#include "app/devices/qv_device_page.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_pages.h"
#include "app/shell/screen_rules.h"
#include "app/shell/session_call.h"
#include "platform/core/runloop.h"

std::string trimSpacesAndTabs(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

QVAddDevAttemptPage::~QVAddDevAttemptPage() {
  if (attempt_) attempt_->cancel();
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

void QVAddDevAttemptPage::startAttempt(const std::string& threadName, double timeoutSeconds,
                                       const std::string& sn, const std::string& key,
                                       const std::string& name) {
  auto app = QVAppDelegate::sharedAppDelegate();
  if (!app) return;
  // One attempt at a time: a new one leaves the old one's answer unshown.
  if (attempt_) attempt_->cancel();
  app->SetMyShadeView(kAddDevBusy);
  auto deviceId = std::make_shared<int>(0);
  std::weak_ptr<QVAddDevAttemptPage> weak =
      std::static_pointer_cast<QVAddDevAttemptPage>(shared_from_this());
  attempt_ = PendingOperation::start(
      threadName, timeoutSeconds,
      [sn, key, deviceId] {
        auto port = sdkPort();
        if (!port) return -1;
        // The session is taken here, not at the tap: a re-login under way
        // (a pull-to-refresh) is waited for.
        return callOnSession([&](void* server) {
          return port->server_bind_device(server, sn.c_str(), key.c_str(), deviceId.get());
        });
      },
      [weak, threadName, name, deviceId](int result) {
        auto p = weak.lock();
        if (!p) return;
        p->QVAddDevRemoveCoverViewInMainThread();
        if (result != 0) {
          p->ShowQVAlertViewInMainThread(false);
          return;
        }
        // The sign-in pages and the tab are read here, on the main thread.
        std::vector<std::shared_ptr<QVLoginView>> logins;
        if (auto app = QVAppDelegate::sharedAppDelegate())
          if (auto nav = app->navigationControllerLogin())
            for (auto& page : nav->viewControllers())
              if (auto login = std::dynamic_pointer_cast<QVLoginView>(page))
                logins.push_back(std::move(login));
        auto menu = p->menu();
        auto tab = std::make_shared<std::shared_ptr<QVDevicePage>>(
            std::dynamic_pointer_cast<QVDevicePage>(menu ? menu->presenter() : nullptr));
        const int id = *deviceId;
        performSelectorInBackground(threadName, [weak, name, id, logins, tab] {
          // A failed rename leaves the platform's own name.
          if (auto port = sdkPort())
            callOnSession(
                [&](void* server) { return port->server_rename_device(server, id, name.c_str()); });
          for (auto& login : logins) login->updateGroupOrDeviceData();
          // The tab shows the device at once, not at its next pull.
          if (*tab) (*tab)->RefreshExpandDisplayArray();
          performSelectorOnMainThread(
              [weak, tab] {
                tab->reset();  // pages go on the main thread
                if (auto p = weak.lock()) p->ShowQVAlertViewInMainThread(true);
              },
              false);
        });
      },
      [weak] {
        auto p = weak.lock();
        if (!p) return;
        p->QVAddDevRemoveCoverViewInMainThread();
        p->attemptTimedOut();
      },
      // A bind sent is waited for past the time-out: the platform may bind
      // the device, and the page must not have said the add failed.
      PendingOperation::OnceSent::awaitAnswer);
}

void QVAddDevAttemptPage::QVAddDevRemoveCoverViewInMainThread() {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->RemoveMyShadeView();
}

void QVAddDevAttemptPage::ShowQVAlertViewInMainThread(bool success) {
  QVAddDevRemoveCoverViewInMainThread();
  if (alert_) alert_->view()->removeFromSuperview();
  alert_ = std::make_shared<QVAlertView>(QVAlertView::kMessage, "",
                                         success ? kAddDevSucceeded : kAddDevFailed,
                                         kAddDevContinue, kAddDevToList, "", true);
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
