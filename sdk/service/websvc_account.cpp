// Account registration, password and captcha operations.
//
// Not built yet: every operation here completes at once with
// SVC_ERR_NOT_BUILT and sends nothing (see websvc_not_built.h).
#include "sdk/service/websvc_not_built.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::register_user(char const*, char const*, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::register_and_bind_user(char const*, char const*, char const*, char const*,
                                         callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::modify_password(char const*, char const*, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::authenticate_with_captcha(char const*, char const*, char const*, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::request_2_step_captcha(char const*, int, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::user_exist(char const*, callback_m* cb) { complete_not_built(cb); }
void ServiceImpl::register_user_with_mobile(char const*, char const*, char const*, char const*,
                                            callback_m* cb) {
  complete_not_built(cb);
}
void ServiceImpl::register_user_with_email(char const*, char const*, char const*, callback_m* cb) {
  complete_not_built(cb);
}
void ServiceImpl::request_mobile_captcha(char const*, char const*, callback_m* cb) {
  complete_not_built(cb);
}
void ServiceImpl::request_mobile_auth_code(char const*, char const*, callback_m* cb) {
  complete_not_built(cb);
}
void ServiceImpl::reset_password_by_email(char const*, char const*, callback_m* cb) {
  complete_not_built(cb);
}
void ServiceImpl::reset_password_by_mobile(char const*, char const*, char const*, char const*,
                                           callback_m* cb) {
  complete_not_built(cb);
}
