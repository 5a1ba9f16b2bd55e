// Device contact, push token, privacy and session operations.
//
// The push token goes to the token service, whose address the caller
// passes with each token request: the address travels inside the queued
// request, so nothing is written outside the engine's strand and two
// callers cannot swap each other's addresses.
#include <cstdlib>

#include "sdk/service/websvc_params.h"
#include "sdk/service/websvc_session.h"

namespace {
using flag_done_t = bas::callback<void(int, bool)>;
using value_done_t = bas::callback<void(int, int)>;

// The token result when the reply carries none.
constexpr int k_no_token_result = -1;
// The token result reported for a failed exchange: a failure to callers
// that judge by it alone.
constexpr int k_token_exchange_failed = 1;

void on_save_token(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  value_done_t done(cb);
  if (code != 0) return done(code, k_token_exchange_failed);
  // Only the result element is read: a page of some other kind must never
  // pass for success.
  if (!s->i_to_path(text, {"soap:Body", "SaveDeviceTokenResponse", "SaveDeviceTokenResult"}))
    return done(0, k_no_token_result);
  done(0, s->reply_doc.get_int(k_no_token_result));
}

void on_get_privacy(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  value_done_t done(cb);
  if (code != 0) return done(code, 0);
  if (!s->i_to_result(text)) return done(0, 0);
  mem_text result = s->reply_doc.get_string();
  // Leading blanks, a sign and the leading digits; 0 without digits.
  done(0, result ? static_cast<int>(std::strtol(result.get(), nullptr, 10)) : 0);
}

void on_get_session_left_time(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  value_done_t done(cb);
  if (code != 0) return done(code, 0);
  int left = 0;
  if (s->i_to_path(text, {"soap:Body", "GetSessionLeftTimeResponse", "GetSessionLeftTimeResult"}))
    left = s->reply_doc.get_int(0);
  done(0, left);
}

void on_version(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  flag_done_t done(cb);
  if (code != 0) return done(code, false);
  if (s->i_to_path(text, {"soap:Body", "VersionResponse", "VersionResult"})) {
    mem_free(s->server_version);
    s->server_version = s->reply_doc.get_string().detach();
  }
  done(0, true);
}
}  // namespace

void ServiceImpl::update_device_config_for_linkman_info(const char*, const char*, int device_id,
                                                        const char* name, const char* mobile,
                                                        const char* address, callback_m* cb) {
  send_params(this, "UpdateDeviceConfigForLinkManInfo",
              {int_param("deviceID", device_id), text_param("linkmanName", name),
               text_param("linkmanMobile", mobile), text_param("linkmanAddress", address)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

void ServiceImpl::save_token(const char* host, unsigned short port, const char* username,
                             int device_type, const char* device_token, int forall, int status,
                             const char* timestamp, const char* starttime, const char* endtime,
                             const char* sn, const char* key, const char* sound, callback_m* cb) {
  xml_doc_t doc;
  i_make_envelope("SaveDeviceToken", doc, MSG_TYPE_TOKEN);
  add_param(doc, "username", username);
  add_param(doc, "deviceType", device_type);
  add_param(doc, "deviceToken", device_token);
  add_param(doc, "forall", forall);
  add_param(doc, "status", status);
  add_param(doc, "timestamp", timestamp);
  add_param(doc, "starttime", starttime);
  add_param(doc, "endtime", endtime);
  add_param(doc, "sn", sn);
  add_param(doc, "key", key);
  add_param(doc, "sound", sound);
  mem_text body = doc.encode_string();
  server->send_token_message("SaveDeviceToken", body.detach(), continuation(&on_save_token, cb),
                             host, port);
}

void ServiceImpl::set_privacy(const char* sns, int privacy_status, callback_m* cb) {
  send_params(this, "SetPrivacy",
              {text_param("sns", sns), int_param("privacyStatus", privacy_status)},
              continuation(&ServiceImpl::on_result_flag, cb));
}

void ServiceImpl::get_privacy(const char* sn, callback_m* cb) {
  send_params(this, "GetPrivacy", {text_param("sn", sn)}, continuation(&on_get_privacy, cb));
}

void ServiceImpl::get_session_left_time(callback_m* cb) {
  send_without_params("GetSessionLeftTime", continuation(&on_get_session_left_time, cb));
}

void ServiceImpl::get_server_version(callback_m* cb) {
  send_without_params("Version", continuation(&on_version, cb));
}
