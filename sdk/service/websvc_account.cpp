// Account registration, password and captcha operations: one request
// each, answered by the result flag or by the platform's code, which goes
// to the caller unchanged. Names, passwords and captchas travel as the
// caller gave them and never reach a log line.
#include "sdk/service/websvc_params.h"
#include "sdk/service/websvc_session.h"

// ---- result flag

void ServiceImpl::register_user(const char* name, const char* pass, callback_m* cb) {
  // The continuation pairs on_result_flag with cb, and each request in this group is read back
  // through that same handler.
  send_params(this, "RegisterUser", {text_param("name", name), text_param("pass", pass)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

// The parameters go in the order name, pass, sn, bindpass, so the device serial and its bind
// password travel in the same request as the new account.
void ServiceImpl::register_and_bind_user(const char* name, const char* pass, const char* sn,
                                         const char* bindpass, callback_m* cb) {
  send_params(this, "RegisterAndBindUser",
              {text_param("name", name), text_param("pass", pass), text_param("sn", sn),
               text_param("bindpass", bindpass)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

// The current password goes as "oldPass" and the new one as "newPass"; swapping the arguments
// sends each under the other's key.
void ServiceImpl::modify_password(const char* old_pass, const char* new_pass, callback_m* cb) {
  send_params(this, "ModifyPassword",
              {text_param("oldPass", old_pass), text_param("newPass", new_pass)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

// Uses the same "name" and "pass" keys as registration, with the captcha as a third text.
void ServiceImpl::authenticate_with_captcha(const char* name, const char* pass, const char* captcha,
                                            callback_m* cb) {
  send_params(this, "AuthenticateWithCaptcha",
              {text_param("name", name), text_param("pass", pass), text_param("captcha", captcha)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

// type goes as a number through int_param; every other parameter in this file is text.
void ServiceImpl::request_2_step_captcha(const char* name, int type, callback_m* cb) {
  send_params(this, "Request2StepCaptcha", {text_param("name", name), int_param("type", type)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

// ---- result code

void ServiceImpl::user_exist(const char* user_name, callback_m* cb) {
  // This is the one request here keyed "userName" rather than "name", and it reports by code, not
  // by flag.
  send_params(this, "UserExists", {text_param("userName", user_name)},
              continuation(&ServiceImpl::on_result_code, cb));
}

void ServiceImpl::register_user_with_mobile(const char* name, const char* pass, const char* mobile,
                                            const char* captcha, callback_m* cb) {
  send_params(this, "RegisterUserWithMobile",
              {text_param("name", name), text_param("pass", pass), text_param("mobile", mobile),
               text_param("captcha", captcha)},
              continuation(&ServiceImpl::on_result_code, cb));
}

// Unlike the mobile registration, no captcha goes with the email address.
void ServiceImpl::register_user_with_email(const char* name, const char* pass, const char* email,
                                           callback_m* cb) {
  send_params(this, "RegisterUserWithEmail",
              {text_param("name", name), text_param("pass", pass), text_param("email", email)},
              continuation(&ServiceImpl::on_result_code, cb));
}

// Sends the same two keys as request_mobile_auth_code below and differs only in the operation
// name.
void ServiceImpl::request_mobile_captcha(const char* name, const char* mobile, callback_m* cb) {
  send_params(this, "RequestMobileCaptcha",
              {text_param("name", name), text_param("mobile", mobile)},
              continuation(&ServiceImpl::on_result_code, cb));
}

void ServiceImpl::request_mobile_auth_code(const char* name, const char* mobile, callback_m* cb) {
  send_params(this, "RequestMobileAuthCode",
              {text_param("name", name), text_param("mobile", mobile)},
              continuation(&ServiceImpl::on_result_code, cb));
}

// The operation is spelled with a capital M, "ResetPasswordByEMail"; changing the spelling changes
// the request sent.
void ServiceImpl::reset_password_by_email(const char* name, const char* email, callback_m* cb) {
  send_params(this, "ResetPasswordByEMail", {text_param("name", name), text_param("email", email)},
              continuation(&ServiceImpl::on_result_code, cb));
}

void ServiceImpl::reset_password_by_mobile(const char* name, const char* new_pass,
                                           const char* mobile, const char* captcha,
                                           callback_m* cb) {
  // The new password goes as "newpass", all lower case, unlike the "newPass" of modify_password.
  send_params(this, "ResetPasswordByMobile",
              {text_param("name", name), text_param("newpass", new_pass),
               text_param("mobile", mobile), text_param("captcha", captcha)},
              continuation(&ServiceImpl::on_result_code, cb));
}
