// Alarm history and user-name operations.
//
// Not built yet: every operation here completes at once with
// SVC_ERR_NOT_BUILT and sends nothing (see websvc_not_built.h).
#include "sdk/service/websvc_not_built.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::get_alarm_history(char const*, char const*, int, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::get_alarm_history_unread_count(callback_m* cb) { complete_not_built(cb, 0); }
void ServiceImpl::mark_alarm_history_all_read(callback_m* cb) { complete_not_built(cb, 0); }
void ServiceImpl::mark_alarm_history_read(char const*, callback_m* cb) {
  complete_not_built(cb, 0);
}
void ServiceImpl::upgrade_user_name(char const*, char const*, callback_m* cb) {
  complete_not_built(cb, 0);
}
