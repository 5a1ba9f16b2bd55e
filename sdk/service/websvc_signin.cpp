// Sign-in and the session information operations: "Authenticate",
// "AuthenticateV2", "GetUserInfo", "GetTime" and "GetMyIP".
//
// A successful sign-in goes on with "GetUserInfo" under the caller's
// completion, so the account record is filled when the caller's wait ends.
// Names and passwords travel as the caller gave them and never reach a log
// line.
#include <mutex>
#include <utility>

#include "sdk/runtime/log.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_session.h"

namespace {
using flag_done_t = bas::callback<void(int, bool)>;

// The exchange result a sign-in reports for a failed exchange. An error
// page, a gateway's 502 included, may be a platform that knows only the
// older sign-in; a gateway's 504 is no answer at all.
int sign_in_failure(int code) {
  const auto c = static_cast<uint32_t>(code);
  return c == SVC_ERR_HTTP || c == SVC_ERR_BAD_GATEWAY ? SVC_SIGN_IN_TRY_OLDER : code;
}

// The element's text as a block the session owns; null when the element
// is absent or has no text.
char* child_text(const xml_doc_t& at, const char* name) {
  xml_doc_t c(at);
  return c.to_child(name) ? c.get_string().detach() : nullptr;
}

// The element's integer: `start` when it is absent, `def` when it has no
// text.
int child_int(const xml_doc_t& at, const char* name, int start, int def) {
  xml_doc_t c(at);
  return c.to_child(name) ? c.get_int(def) : start;
}
}  // namespace

void ServiceImpl::i_send_sign_in(const char* operation, const char* name, const char* password,
                                 continuation_t done) {
  // A new session: requests go out again after a logout, and the
  // cookies of an earlier session never go with its sign-in.
  server->reopen();
  server->clear_cookies();
  xml_doc_t doc;
  i_make_envelope(operation, doc, MSG_TYPE_CLIENT);
  add_param(doc, "name", name);
  add_param(doc, "pass", password);
  send(operation, doc, MSG_TYPE_CLIENT, std::move(done));
}

void ServiceImpl::authenticate_v1(const char* name, const char* password, callback_m* cb) {
  i_send_sign_in("Authenticate", name, password,
                 continuation(&ServiceImpl::on_authenticate_v1, cb));
}

void ServiceImpl::on_authenticate_v1(int code, const char* text, callback_m* cb) {
  flag_done_t done(cb);
  if (code != 0) return done(sign_in_failure(code), false);
  // The older platform answers 0 for a right name and password and gives
  // no reason otherwise.
  if (!i_to_result(text) || reply_doc.get_int(0) != 0) {
    logged_in = false;
    bio_log("platform sign-in refused\n");
    return done(0, false);
  }
  logged_in = true;
  get_user_info(cb);
}

void ServiceImpl::authenticate(const char* name, const char* password, callback_m* cb) {
  i_send_sign_in("AuthenticateV2", name, password, continuation(&ServiceImpl::on_authenticate, cb));
}

void ServiceImpl::on_authenticate(int code, const char* text, callback_m* cb) {
  // Code 1: signed in. Code 14: signed in, with something the user is told
  // through the description. Anything else: refused.
  constexpr int k_signed_in = 1;
  constexpr int k_signed_in_with_notice = 14;
  flag_done_t done(cb);
  if (code != 0) return done(sign_in_failure(code), false);
  if (!i_to_result(text)) {
    logged_in = false;
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  }
  int value = child_int(reply_doc, "Code", 0, -1);
  if (value == k_signed_in) {
    logged_in = true;
    return get_user_info(cb);
  }
  bool in = value == k_signed_in_with_notice;
  logged_in = in;
  i_take_description();
  if (!in) bio_log("platform sign-in refused with code %d\n", value);
  done(value, in);
}

void ServiceImpl::get_user_info(callback_m* cb) {
  send_without_params("GetUserInfo", continuation(&ServiceImpl::on_get_user_info, cb));
}

void ServiceImpl::on_get_user_info(int code, const char* text, callback_m* cb) {
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  // Missing elements are no failure: the fields not found keep their
  // starting values.
  i_to_path(text, {"soap:Body", "GetUserInfoResponse", "GetUserInfoResult"});
  const xml_doc_t& at = reply_doc;
  i_free_user_texts();
  _USER_INFO& u = user_info;
  u.ID = child_int(at, "ID", -1, -1);
  u.Name = child_text(at, "Name");
  u.NickName = child_text(at, "NickName");
  u.Tel = child_text(at, "Tel");
  u.Mobile = child_text(at, "Mobile");
  u.Address = child_text(at, "Address");
  u.RegDate = child_text(at, "RegDate");
  u.LastLoginDate = child_text(at, "LastLoginDate");
  u.Email = child_text(at, "Email");
  u.EmailValid = child_int(at, "EmailValid", 0, 0) != 0;
  u.Actor = child_int(at, "Actor", -1, -1);
  xml_doc_t roles(at);
  if (roles.to_child("Roles") && roles.to_child("string")) {
    u.Role1 = roles.get_string().detach();
    if (roles.next_sibling("string")) u.Role2 = roles.get_string().detach();
  }
  u.UseAlarmService = child_int(at, "UseAlarmService", 0, 0) != 0;
  u.UseTransferService = child_int(at, "UseTransferService", 0, 0);
  done(0, true);
}

void ServiceImpl::get_server_time(callback_m* cb) {
  send_without_params("GetTime", continuation(&ServiceImpl::on_get_time, cb));
}

void ServiceImpl::on_get_time(int code, const char* text, callback_m* cb) {
  // Without a completion record the calls below do nothing.
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  if (!i_to_path(text, {"soap:Body", "GetTimeResponse", "GetTimeResult"}))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  char* next = reply_doc.get_string().detach();
  {
    // A reader on another thread copies the old text or the new one.
    std::lock_guard<std::mutex> g(server_time_lock);
    std::swap(server_time, next);
  }
  mem_free(next);
  done(0, true);
}

bool ServiceImpl::copy_server_time(std::string* out) const {
  std::lock_guard<std::mutex> g(server_time_lock);
  if (!server_time) return false;
  out->assign(server_time);
  return true;
}

void ServiceImpl::get_my_ip(callback_m* cb) {
  send_without_params("GetMyIP", continuation(&ServiceImpl::on_result_flag, cb));
}
