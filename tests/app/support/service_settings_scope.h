// The SDK's service settings changed for a while (shortened deadlines),
// and put back as they were when the scope ends. Made before the sign-in:
// a session takes the settings when it is made.
#pragma once
#include <functional>

#include "sdk/service/service_settings.h"

namespace app_test {

class ServiceSettingsScope {
 public:
  explicit ServiceSettingsScope(const std::function<void(service_settings_t&)>& change) {
    service_settings_t s = before_;
    change(s);
    set_service_settings(s);
  }
  ~ServiceSettingsScope() { set_service_settings(before_); }
  ServiceSettingsScope(const ServiceSettingsScope&) = delete;
  ServiceSettingsScope& operator=(const ServiceSettingsScope&) = delete;

 private:
  const service_settings_t before_ = service_settings();
};

}  // namespace app_test
