#include "app/shell/qv_setting_links.h"

#include "app/shell/qv_app_delegate.h"
#include "app/shell/qv_password_modidy_controller.h"
#include "app/shell/qv_setting_support.h"

void linkSettingPages() {
  QVSettingLinks& links = settingLinks();
  links.makePasswordPage = []() -> std::shared_ptr<UIViewController> {
    return std::make_shared<QVPasswordModidyController>();
  };
  // The delegate of the moment, so a later launch in the same process is
  // the one told.
  links.uploadNotificationInfo = [] {
    if (auto app = QVAppDelegate::sharedAppDelegate()) app->uploadNotificationInfo();
  };
}
