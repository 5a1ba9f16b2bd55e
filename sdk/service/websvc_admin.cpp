// Administrative operations on the manage endpoint: "Authenticate" (as an
// administrator), "RegisterUser", "DeleteUser", "ResetUserPassWord",
// "BindDevice", "UnbindDevice" and "GetDeviceInfoBySN".
//
// They share the session's engine (address, connection, queue, cookies)
// and differ only in the path. Each reply is read from a document of its
// own, so the session's reply document and kept results stay untouched; the
// administrative sign-in writes only the logged-in flag.
#include "sdk/service/websvc_admin.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_reply_fields.h"
#include "sdk/service/websvc_session.h"

namespace {
using namespace websvc_fields;

// Decodes text into doc and walks from the root down the named children;
// false at the first one missing.
bool walk(xml_doc_t& doc, const char* text, std::initializer_list<const char*> names) {
  if (doc.decode_string(text) != 0) return false;
  doc.get_root();
  if (!doc.has_cursor()) return false;
  for (const char* n : names)
    if (!doc.to_child(n)) return false;
  return true;
}

void on_admin_sign_in(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, bool)> done(cb);
  if (code != 0) return done(code, false);
  xml_doc_t doc;
  mem_text result;
  if (walk(doc, text, {"soap:Body", "AuthenticateResponse", "AuthenticateResult"}))
    result = doc.get_string();
  bool in = result && std::strcmp(result.get(), "true") == 0;
  s->logged_in = in;
  if (in) return done(0, true);
  done(static_cast<int>(result ? SVC_ERR_ADMIN_REFUSED : SVC_ERR_EMPTY_REPLY), false);
}

// The integer in "soap:Body", the response element (whatever its name) and
// the named result: -1 when any of them is missing or the result has no
// text.
void on_int_result(ServiceImpl*, int code, const char* text, callback_m* cb, const char* result) {
  bas::callback<void(int, int)> done(cb);
  if (code != 0) return done(code, 0);
  xml_doc_t doc;
  bool found =
      walk(doc, text, {"soap:Body"}) && ServiceImpl::to_first_element(doc) && doc.to_child(result);
  done(0, found ? doc.get_int(-1) : -1);
}

void read_device(const xml_doc_t& at, _QVNetAlarmDeviceInfo& d) {
  d.ID = child_int(at, "ID", -1);
  child_fixed(at, "SN", d.SN);
  child_fixed(at, "Name", d.Name);
  child_fixed(at, "URI", d.URI);
  child_fixed(at, "EthernetURI", d.EthernetURI);
  child_fixed(at, "LastUpdate", d.LastUpdate);
  d.MediaType = child_int(at, "MediaType", -1);
  child_fixed(at, "Channel", d.Channel);
  child_fixed(at, "Model", d.Model);
  child_fixed(at, "Hardware", d.Hardware);
  child_fixed(at, "Software", d.Software);
  d.UseTransferService = child_int(at, "UseTransferService", -1);
  d.ServerStatus = child_int(at, "ServerStatus", -1);
  child_fixed(at, "NATServerIP1", d.NATServerIP1);
  child_fixed(at, "NATServerIP2", d.NATServerIP2);
  d.NATServerPort1 = child_int(at, "NATServerPort1", -1);
  d.NATServerPort2 = child_int(at, "NATServerPort2", -1);
  child_fixed(at, "RelayServerIP", d.RelayServerIP);
  d.RelayServerPort = child_int(at, "RelayServerPort", -1);
  child_fixed(at, "ServerSN", d.ServerSN);
  child_fixed(at, "ServerPWD", d.ServerPWD);
}

void on_device_by_sn(ServiceImpl*, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, _QVNetAlarmDeviceInfo)> done(cb);
  _QVNetAlarmDeviceInfo d;
  std::memset(&d, 0, sizeof d);
  if (code != 0) return done(code, d);
  xml_doc_t doc;
  if (walk(doc, text, {"soap:Body", "GetDeviceInfoBySNResponse", "GetDeviceInfoBySNResult"}))
    read_device(doc, d);
  done(0, d);
}

// An operation answered by one integer result element.
void send_for_int(ServiceImpl& s, const char* operation, const char* result,
                  std::initializer_list<std::pair<const char*, const char*>> params,
                  callback_m* cb) {
  send_texts(s, operation, params, s.continuation(&on_int_result, cb, result), MSG_TYPE_MANAGE);
}
}  // namespace

void ServiceImpl::authenticate_by_admin(char const* name, char const* password, callback_m* cb) {
  // The cookies of earlier exchanges go with this sign-in; requests go out
  // again after a logout.
  server->reopen();
  send_texts(*this, "Authenticate", {{"adminUserName", name}, {"password", password}},
             continuation(&on_admin_sign_in, cb), MSG_TYPE_MANAGE);
}

void ServiceImpl::register_user_by_admin(char const* name, char const* password, callback_m* cb) {
  send_for_int(*this, "RegisterUser", "RegisterUserResult",
               {{"userName", name}, {"passWord", password}}, cb);
}

void ServiceImpl::delete_user_by_admin(char const* name, callback_m* cb) {
  send_for_int(*this, "DeleteUser", "DeleteUserResult", {{"userName", name}}, cb);
}

void ServiceImpl::reset_user_password_by_admin(char const* name, callback_m* cb) {
  send_for_int(*this, "ResetUserPassWord", "ResetUserPassWordResult", {{"userName", name}}, cb);
}

void ServiceImpl::bind_device_to_user_by_admin(char const* name, char const* sn,
                                               char const* device_password, callback_m* cb) {
  send_for_int(*this, "BindDevice", "BindDeviceResult",
               {{"userName", name}, {"sn", sn}, {"devicePassword", device_password}}, cb);
}

void ServiceImpl::unbind_device_from_user_by_admin(char const* name, char const* sn,
                                                   callback_m* cb) {
  send_for_int(*this, "UnbindDevice", "UnbindDeviceResult", {{"userName", name}, {"sn", sn}}, cb);
}

void ServiceImpl::get_device_by_sn_admin(char const* sn, callback_m* cb) {
  send_texts(*this, "GetDeviceInfoBySN", {{"sn", sn}}, continuation(&on_device_by_sn, cb),
             MSG_TYPE_MANAGE);
}
