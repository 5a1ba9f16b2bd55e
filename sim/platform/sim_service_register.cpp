// The simulated platform's registration and password recovery, open to
// everyone: the user-name check, registering by e-mail or by mobile, the
// SMS code and the two ways of resetting a password. Accounts made here
// sign in like the fixture's. Every simulated SMS carries the same code;
// the mails and SMS the platform would send are kept as "mail" and "sms"
// records so tests can see them.
#include <algorithm>
#include <cctype>

#include "sim/platform/sim_service.h"

namespace qvsim {

namespace {
// The platform's single-int replies of these operations.
constexpr int k_user_no = 0;
constexpr int k_user_yes = 1;

constexpr int k_done = 1;
constexpr int k_refused = 0;  // a request missing a value

// RegisterUserWithEmail
constexpr int k_email_user_taken = 2;
constexpr int k_email_malformed = 3;
// RequestMobileCaptcha
constexpr int k_captcha_user_mobile_mismatch = 3;
constexpr int k_captcha_mobile_malformed = 4;
constexpr int k_captcha_mobile_taken = 5;
// ResetPasswordByEMail
constexpr int k_reset_mail_user_unknown = 2;
constexpr int k_reset_mail_mismatch = 3;
constexpr int k_reset_mail_unverified = 4;
// ResetPasswordByMobile
constexpr int k_reset_sms_user_unknown = 2;
constexpr int k_reset_sms_mismatch = 3;
constexpr int k_reset_sms_wrong_captcha = 5;
// RegisterUserByMobile answers (0, code): 0 when made.
constexpr int k_mobile_made = 0;
constexpr int k_mobile_empty = 1;
constexpr int k_mobile_taken = 2;
constexpr int k_mobile_wrong_captcha = 7;

constexpr size_t k_mobile_digits = 11;

bool mobile_well_formed(const std::string& m) {
  return m.size() == k_mobile_digits &&
         std::all_of(m.begin(), m.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string field(const sim_account_t& a, const std::string& key) {
  for (const auto& [k, v] : a.record)
    if (k == key) return v;
  return {};
}

// Whether an account is reached by that mobile number: its own, or its name.
bool holds_mobile(const sim_account_t& a, const std::string& mobile) {
  return a.name == mobile || field(a, "Mobile") == mobile;
}

void keep_message(sim_service_t& s, const std::string& kind, const std::string& account,
                  const std::string& to) {
  std::lock_guard<std::mutex> g(s.records().m);
  s.records().items.push_back({kind, {{"account", account}, {"to", to}}});
}

platform_reply_t user_exists(sim_service_t& s, const platform_request_t& r) {
  bool yes = s.account_exists(request_param(r, "userName"));
  return sim_code_reply("UserExists", yes ? k_user_yes : k_user_no);
}

platform_reply_t register_with_email(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "RegisterUserWithEmail";
  std::string name = request_param(r, "name");
  std::string pass = request_param(r, "pass");
  std::string email = request_param(r, "email");
  if (name.empty() || pass.empty()) return sim_code_reply(op, k_refused, "A value is missing");
  if (email.find('@') == std::string::npos)
    return sim_code_reply(op, k_email_malformed, "The e-mail address is malformed");
  sim_account_t a;
  a.name = name;
  a.password = pass;
  a.record = {{"Name", name}, {"NickName", name}, {"Email", email}, {"EmailValid", "0"}};
  if (!s.add_new_account(std::move(a)))
    return sim_code_reply(op, k_email_user_taken, "The user name is taken");
  return sim_code_reply(op, k_done);
}

platform_reply_t request_mobile_captcha(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "RequestMobileCaptcha";
  std::string name = request_param(r, "name");
  std::string mobile = request_param(r, "mobile");
  if (!mobile_well_formed(mobile))
    return sim_code_reply(op, k_captcha_mobile_malformed, "The mobile number is malformed");
  if (auto a = s.account(name)) {
    // Recovery: the number must be the account's own.
    if (!holds_mobile(*a, mobile))
      return sim_code_reply(op, k_captcha_user_mobile_mismatch, "The mobile number is not his");
  } else {
    // Registration: the number must not belong to another account.
    for (const auto& other : s.accounts())
      if (holds_mobile(other, mobile))
        return sim_code_reply(op, k_captcha_mobile_taken, "The mobile number is registered");
  }
  keep_message(s, "sms", name, mobile);
  return sim_code_reply(op, k_done);
}

platform_reply_t register_by_mobile(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "RegisterUserByMobile";
  std::string mobile = request_param(r, "mobile");
  std::string nickname = request_param(r, "nickname");
  if (request_param(r, "captcha") != sim_service_t::k_sms_captcha)
    return sim_code_reply(op, k_mobile_wrong_captcha, "Wrong captcha");
  if (mobile.empty()) return sim_code_reply(op, k_mobile_empty, "The mobile number is empty");
  for (const auto& a : s.accounts())
    if (holds_mobile(a, mobile))
      return sim_code_reply(op, k_mobile_taken, "The mobile number is registered");
  // The account is named by its number; the name the user chose is its
  // nickname.
  sim_account_t a;
  a.name = mobile;
  a.password = request_param(r, "pass");
  a.record = {{"Name", mobile}, {"NickName", nickname}, {"Mobile", mobile}};
  if (!s.add_new_account(std::move(a)))
    return sim_code_reply(op, k_mobile_taken, "The mobile number is registered");
  return sim_code_reply(op, k_mobile_made);
}

platform_reply_t reset_by_email(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "ResetPasswordByEMail";
  std::string name = request_param(r, "name");
  std::string email = request_param(r, "email");
  auto a = s.account(name);
  if (!a) return sim_code_reply(op, k_reset_mail_user_unknown, "No such user");
  if (field(*a, "Email") != email || email.empty())
    return sim_code_reply(op, k_reset_mail_mismatch, "The e-mail address is not his");
  std::string valid = field(*a, "EmailValid");
  if (valid != "1" && valid != "true")
    return sim_code_reply(op, k_reset_mail_unverified, "The e-mail address is not verified");
  keep_message(s, "mail", name, email);
  return sim_code_reply(op, k_done);
}

platform_reply_t reset_by_mobile(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "ResetPasswordByMobile";
  std::string name = request_param(r, "name");
  std::string mobile = request_param(r, "mobile");
  auto a = s.account(name);
  if (!a) return sim_code_reply(op, k_reset_sms_user_unknown, "No such user");
  if (mobile.empty() || !holds_mobile(*a, mobile))
    return sim_code_reply(op, k_reset_sms_mismatch, "The mobile number is not his");
  if (request_param(r, "captcha") != sim_service_t::k_sms_captcha)
    return sim_code_reply(op, k_reset_sms_wrong_captcha, "Wrong captcha");
  std::string pass = request_param(r, "newpass");
  if (pass.empty()) return sim_code_reply(op, k_refused, "The new password is empty");
  s.set_password(name, pass);
  return sim_code_reply(op, k_done);
}
}  // namespace

void install_register_operations(sim_service_t& s) {
  sim_platform_t& p = s.platform();
  p.on("UserExists", [&s](const platform_request_t& r) { return user_exists(s, r); });
  p.on("RegisterUserWithEmail",
       [&s](const platform_request_t& r) { return register_with_email(s, r); });
  p.on("RequestMobileCaptcha",
       [&s](const platform_request_t& r) { return request_mobile_captcha(s, r); });
  p.on("RegisterUserByMobile",
       [&s](const platform_request_t& r) { return register_by_mobile(s, r); });
  p.on("ResetPasswordByEMail", [&s](const platform_request_t& r) { return reset_by_email(s, r); });
  p.on("ResetPasswordByMobile",
       [&s](const platform_request_t& r) { return reset_by_mobile(s, r); });
}

}  // namespace qvsim
