// Administrative operations on the manage endpoint.
//
// Not built yet: every operation here completes at once with
// SVC_ERR_NOT_BUILT and sends nothing (see websvc_not_built.h).
#include "sdk/service/websvc_admin.h"

#include "sdk/service/websvc_not_built.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::authenticate_by_admin(char const*, char const*, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::register_user_by_admin(char const*, char const*, callback_m* cb) {
  complete_not_built(cb, 0);
}
void ServiceImpl::delete_user_by_admin(char const*, callback_m* cb) { complete_not_built(cb, 0); }
void ServiceImpl::reset_user_password_by_admin(char const*, callback_m* cb) {
  complete_not_built(cb, 0);
}
void ServiceImpl::bind_device_to_user_by_admin(char const*, char const*, char const*,
                                               callback_m* cb) {
  complete_not_built(cb, 0);
}
void ServiceImpl::unbind_device_from_user_by_admin(char const*, char const*, callback_m* cb) {
  complete_not_built(cb, 0);
}
void ServiceImpl::get_device_by_sn_admin(char const*, callback_m* cb) {
  complete_not_built(cb, _QVNetAlarmDeviceInfo{});
}
