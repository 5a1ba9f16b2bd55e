// Notices, single alarm, feedback and account-name operations.
//
// Not built yet: every operation here completes at once with
// SVC_ERR_NOT_BUILT and sends nothing (see websvc_not_built.h).
#include "sdk/service/websvc_notices.h"

#include "sdk/service/websvc_not_built.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::get_system_notification_info(char const*, char const*, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::register_user_by_mobile(char const*, char const*, char const*, char const*,
                                          callback_m* cb) {
  complete_not_built(cb, 0);
}
void ServiceImpl::nick_name_exists(char const*, callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::feedback(char const*, char const*, char const*, callback_m* cb) {
  complete_not_built(cb);
}
void ServiceImpl::get_alarm(char const*, callback_m* cb) { complete_not_built(cb, _AlarmInfo{}); }
void ServiceImpl::delete_alarm_history(char const*, callback_m* cb) { complete_not_built(cb); }
