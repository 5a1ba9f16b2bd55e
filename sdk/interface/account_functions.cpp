// Platform account functions of the interface: sign-in, the session's
// calls and accessors, and the calls made without a session on a client of
// their own.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "sdk/interface/account_replies.h"
#include "sdk/interface/blocking.h"
#include "sdk/interface/holder.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/interface/tree_holder.h"
#include "sdk/runtime/times.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/service_settings.h"
#include "sdk/service/websvc.h"

static_assert(SDK_ERR_NO_ANSWER == sdk_component_code(SVC_ERR_NO_ANSWER));

namespace {

using flag_waiter_t = bas::TAsynWaiter<void(int, bool)>;
using pair_waiter_t = bas::TAsynWaiter<void(int, int)>;
using code_waiter_t = bas::TAsynWaiter<void(int)>;

// The session behind `server`, kept alive for the call even when another
// thread logs out meanwhile.
retained<websvc_r> session_of(void* server) { return holder_retain<websvc_r>(server); }

// Runs one operation of the session behind `server` with the waiter's
// callback and waits for its answer: 0 once it completed, -1 for an empty
// holder. `asked` (when given) gets the session asked, for reading what
// the answer left in it even when a logout has emptied the holder since.
template <class Sig, class Start>
int session_call(void* server, bas::TAsynWaiter<Sig>& w, Start start,
                 retained<websvc_r>* asked = nullptr) {
  retained<websvc_r> ws = session_of(server);
  if (ws.empty()) return SDK_ERR_EMPTY_HANDLE;
  start(*ws, w.callback().get());
  engine_wait(w);
  if (asked) *asked = std::move(ws);
  return SDK_OK;
}

// Runs one operation on a platform client of its own for host:port, then
// lets the client go: 0 once it completed, SDK_ERR_CREATE.
template <class Sig, class Start>
int temporary_call(const char* host, unsigned short port, bas::TAsynWaiter<Sig>& w, Start start) {
  websvc_r ws;
  if (!ws.create()) return SDK_ERR_CREATE;
  ws.set_addr(host, port);
  start(ws, w.callback().get());
  engine_wait(w);
  ws.release();
  return SDK_OK;
}

// The platform client's code for a request that went out and was never
// answered: the platform may have applied it, so a call that changes
// something reports it as such, never as a refusal.
bool no_answer(int code) { return static_cast<uint32_t>(code) == SVC_ERR_NO_ANSWER; }

// How a change ends when the platform's answer is missing, whatever the
// call's own refusal code; 0 when it was answered or never went out for
// another reason. Sent whole and unanswered (a gateway's 502 page
// included: the platform may have taken it before its connection
// ended), or cut by the session's end after it went out: no answer, it is
// never sent again (the platform may have applied it). Cut before it went
// out: the cut code, so that it may go once more on the next session.
int change_unanswered(int code) {
  const auto c = static_cast<uint32_t>(code);
  if (c == SVC_ERR_NO_ANSWER || c == SVC_ERR_CANCELLED_SENT || c == SVC_ERR_BAD_GATEWAY)
    return SDK_ERR_NO_ANSWER;
  return c == SVC_ERR_CANCELLED ? sdk_component_code(SVC_ERR_CANCELLED) : 0;
}

// A gateway's 502 page as a call that changes nothing reads it: an error
// page like any other.
uint32_t page_as_refusal(uint32_t code) {
  return code == SVC_ERR_BAD_GATEWAY ? SVC_ERR_HTTP : code;
}

// The engine's code as a call that may go once more answers it (a read,
// a rename, a registration): a cut is one code whether or not the
// platform had received the request.
uint32_t cut_as_one(int code) {
  const auto c = static_cast<uint32_t>(code);
  return c == SVC_ERR_CANCELLED_SENT ? SVC_ERR_CANCELLED : page_as_refusal(c);
}

// The result of an operation that completes with (code, ok). A failure
// that carries no code of its own still is one.
int flag_result(int code, bool ok) {
  if (ok) return SDK_OK;
  return code != 0 ? sdk_component_code(cut_as_one(code)) : SDK_ERR_PLATFORM;
}

void copy_description(websvc_r ws, char* err_text, int err_size) {
  if (!err_text || err_size < 1) return;
  const char* d = ws.get_describe();
  size_t n = d ? std::min(std::strlen(d), static_cast<size_t>(err_size - 1)) : 0;
  if (n) std::memcpy(err_text, d, n);
  err_text[n] = '\0';
}

// The result of the current sign-in, once it has answered without asking
// for the older one. Only a session that stays open may answer 0 or 14.
int sign_in_result(websvc_r ws, int reply, bool ok, char* err_text, int err_size) {
  if (ok) {
    if (reply != SDK_LOGIN_SIGNED_IN_NOTICE) return SDK_OK;
    copy_description(ws, err_text, err_size);
    return SDK_LOGIN_SIGNED_IN_NOTICE;
  }
  copy_description(ws, err_text, err_size);
  int r = sdk_component_code(page_as_refusal(static_cast<uint32_t>(reply)));
  return r == SDK_OK || r == SDK_LOGIN_SIGNED_IN_NOTICE ? SDK_ERR_PLATFORM : r;
}

}  // namespace

// ---- sign-in and sign-out

int server_login(const server_login_param* param, void** out_server, char* err_text, int err_size) {
  if (!param || !out_server) return SDK_ERR_ARGUMENT;
  const server_login_param p = *param;
  if (!p.host || !p.port || !p.user || !p.password || !p.plat_type || !p.plat_screen ||
      !p.plat_version)
    return SDK_ERR_ARGUMENT;
  *out_server = nullptr;
  websvc_r ws;
  if (!ws.create()) return SDK_ERR_ARGUMENT;
  ws.set_addr(p.host, p.port);
  ws.set_plat_info(p.plat_type, p.plat_screen, p.plat_version);
  ws.set_keep_time(p.keep_time);

  int result;
  flag_waiter_t current;
  ws.authenticate(p.user, p.password, current.callback().get());
  engine_wait(current);
  if (current.get<0>() == SVC_SIGN_IN_TRY_OLDER) {
    flag_waiter_t older;
    ws.authenticate_v1(p.user, p.password, older.callback().get());
    engine_wait(older);
    result = older.get<1>() ? SDK_OK : SDK_ERR_LOGIN_V1_REFUSED;
  } else {
    result = sign_in_result(ws, current.get<0>(), current.get<1>(), err_text, err_size);
  }

  // Whoever gets a non-zero result other than 14 has no session to end.
  if (result != SDK_OK && result != SDK_LOGIN_SIGNED_IN_NOTICE) {
    ws.release();
    return result;
  }
  proxy_obj_t* holder = holder_new();
  holder_adopt(holder, ws);
  *out_server = holder;
  return result;
}

int server_logout(void* server) {
  if (!server) return SDK_ERR_ARGUMENT;
  websvc_r ws = holder_take<websvc_r>(server);
  if (ws.empty()) return SDK_ERR_EMPTY_HANDLE;
  flag_waiter_t w;
  ws.logout(w.callback().get());
  // The session ends here whatever the platform answers.
  engine_wait(w);
  ws.release();
  return SDK_OK;
}

int server_logout_timeout_ms() { return std::max(service_settings().logout_timeout_ms, 1); }

// ---- calls with a session

int server_get_group_list(void* server) {
  if (!server) return SDK_ERR_ARGUMENT;
  flag_waiter_t w;
  int r = session_call(server, w, [](websvc_r ws, callback_m* cb) { ws.get_group_list(cb); });
  return r != SDK_OK ? r : flag_result(w.get<0>(), w.get<1>());
}

int server_get_transfer_service_info(void* server) {
  if (!server) return SDK_ERR_ARGUMENT;
  flag_waiter_t w;
  int r = session_call(server, w,
                       [](websvc_r ws, callback_m* cb) { ws.get_transfer_service_info_ex(cb); });
  return r != SDK_OK ? r : flag_result(w.get<0>(), w.get<1>());
}

int server_get_user_info(void* server, _USER_INFO** out) {
  if (!server || !out) return SDK_ERR_ARGUMENT;
  *out = nullptr;
  retained<websvc_r> ws = session_of(server);
  if (ws.empty()) return SDK_ERR_EMPTY_HANDLE;
  *out = ws->user_info();
  return SDK_OK;
}

int server_get_server_time(void* server, long* out_time) {
  if (!server || !out_time) return SDK_ERR_ARGUMENT;
  *out_time = 0;
  flag_waiter_t w;
  // The time is read from the session asked: a logout on another thread
  // meanwhile empties the holder, not the answer.
  retained<websvc_r> ws;
  int r = session_call(
      server, w, [](websvc_r s, callback_m* cb) { s.get_server_time(cb); }, &ws);
  if (r != SDK_OK) return r;
  if (!w.get<1>()) return SDK_ERR_ARGUMENT;
  // A copy: a device-list refresh on another thread may replace the text
  // at any moment.
  std::string text;
  if (!ws->copy_server_time(&text)) return SDK_OK;
  // Fractions of a second are not part of the clock we hand out.
  const std::string whole = text.substr(0, text.find('.'));
  *out_time = static_cast<long>(times_r::string2time(whole.c_str()));
  return SDK_OK;
}

int server_bind_device(void* server, const char* sn, const char* code, int* out_device_id) {
  // The platform client's answer for a refused or failed binding.
  constexpr int k_no_device = -1;
  if (!server || !sn || !code || !out_device_id) return SDK_ERR_ARGUMENT;
  *out_device_id = 0;
  pair_waiter_t w;
  int r =
      session_call(server, w, [&](websvc_r ws, callback_m* cb) { ws.bind_device(sn, code, cb); });
  if (r != SDK_OK) return r;
  if (int e = change_unanswered(w.get<0>())) return e;
  if (w.get<0>() != 0 || w.get<1>() == k_no_device) return SDK_ERR_BIND_REFUSED;
  *out_device_id = w.get<1>();
  return SDK_OK;
}

int server_unbind_device(void* server, int device_id) {
  if (!server || device_id < 0) return SDK_ERR_ARGUMENT;
  flag_waiter_t w;
  int r = session_call(server, w,
                       [&](websvc_r ws, callback_m* cb) { ws.unbind_device(device_id, cb); });
  if (r != SDK_OK) return r;
  if (w.get<1>()) return SDK_OK;
  if (int e = change_unanswered(w.get<0>())) return e;
  return SDK_ERR_UNBIND_REFUSED;
}

int server_rename_device(void* server, int device_id, const char* name) {
  if (!server || device_id < 0 || !name) return SDK_ERR_ARGUMENT;
  flag_waiter_t w;
  int r = session_call(server, w,
                       [&](websvc_r ws, callback_m* cb) { ws.rename_device(device_id, name, cb); });
  return r != SDK_OK ? r : flag_result(w.get<0>(), w.get<1>());
}

int server_save_token(void* server, const push_token_record* token) {
  if (!server || !token) return SDK_ERR_ARGUMENT;
  const push_token_record t = *token;
  const char* texts[] = {t.gateway_host, t.app_key,  t.device_token, t.time_stamp, t.valid_from,
                         t.valid_to,     t.reserved, t.signature,    t.settings};
  for (const char* text : texts)
    if (!text) return SDK_ERR_ARGUMENT;
  pair_waiter_t w;
  int r = session_call(server, w, [&](websvc_r ws, callback_m* cb) {
    ws.save_token(t.gateway_host, t.gateway_port, t.app_key, t.client_type, t.device_token,
                  t.token_type, t.push_enabled, t.time_stamp, t.valid_from, t.valid_to, t.reserved,
                  t.signature, t.settings, cb);
  });
  if (r != SDK_OK) return r;
  const int code = w.get<0>();
  if (code == 0) return w.get<1>() == 0 ? SDK_OK : SDK_ERR_PLATFORM;
  // An error page is the service's refusal; anything else is the
  // engine's: never sent, or sent and not answered.
  if (cut_as_one(code) == SVC_ERR_HTTP) return SDK_ERR_PLATFORM;
  return sdk_component_code(cut_as_one(code));
}

int server_get_alarm_history(void* server, const char* start, const char* end, int page) {
  if (!server || !start || !end || page < 0) return SDK_ERR_ARGUMENT;
  flag_waiter_t w;
  int r = session_call(
      server, w, [&](websvc_r ws, callback_m* cb) { ws.get_alarm_history(start, end, page, cb); });
  if (r != SDK_OK) return r;
  return w.get<0>() == 0 && w.get<1>() ? SDK_OK : SDK_ERR_ALARM_HISTORY;
}

int server_get_alarm_history_unread_count(void* server, int* out) {
  if (!server || !out) return SDK_ERR_ARGUMENT;
  *out = -1;
  pair_waiter_t w;
  int r = session_call(server, w,
                       [](websvc_r ws, callback_m* cb) { ws.get_alarm_history_unread_count(cb); });
  if (r != SDK_OK) return r;
  if (w.get<0>() != 0) return SDK_ERR_ALARM_UNREAD_COUNT;
  *out = w.get<1>();
  return SDK_OK;
}

int server_mark_alarm_history_all_read(void* server) {
  if (!server) return SDK_ERR_ARGUMENT;
  pair_waiter_t w;
  int r = session_call(server, w,
                       [](websvc_r ws, callback_m* cb) { ws.mark_alarm_history_all_read(cb); });
  if (r != SDK_OK) return r;
  if (int e = change_unanswered(w.get<0>())) return e;
  return w.get<0>() == 0 && w.get<1>() == 0 ? SDK_OK : SDK_ERR_ALARM_MARK_READ;
}

int server_mark_alarm_history_read(void* server, const char* ids) {
  if (!server || !ids) return SDK_ERR_ARGUMENT;
  pair_waiter_t w;
  int r = session_call(server, w,
                       [&](websvc_r ws, callback_m* cb) { ws.mark_alarm_history_read(ids, cb); });
  if (r != SDK_OK) return r;
  if (int e = change_unanswered(w.get<0>())) return e;
  return map_mark_alarm_read(w.get<0>(), w.get<1>());
}

int server_get_alarm_history_count(void* server, int* out) {
  if (!server || !out) return SDK_ERR_ARGUMENT;
  *out = 0;
  retained<websvc_r> ws = session_of(server);
  if (ws.empty()) return SDK_ERR_EMPTY_HANDLE;
  *out = ws->get_alarm_history_count();
  return SDK_OK;
}

int server_get_alarm_history_item(void* server, int index, void* out_item) {
  if (!server || !out_item || index < 0) return SDK_ERR_ARGUMENT;
  retained<websvc_r> ws = session_of(server);
  if (ws.empty()) return SDK_ERR_EMPTY_HANDLE;
  // Copied under the refill's lock: a page fetched at the same time on
  // another thread never shows through half-written.
  alarm_history_item item;
  if (!ws->copy_alarm_history_item(index, &item)) return SDK_ERR_ARGUMENT;
  std::memcpy(out_item, &item, sizeof(item));
  return SDK_OK;
}

int server_common_command(void* server, const char* command, const char* body, char** out_reply,
                          int* out_len) {
  if (!server || !command || !body || !out_reply || !out_len) return SDK_ERR_ARGUMENT;
  *out_reply = nullptr;
  *out_len = 0;
  bas::TAsynWaiter<void(char*, int)> w;
  int r = session_call(server, w,
                       [&](websvc_r ws, callback_m* cb) { ws.common_command(command, body, cb); });
  if (r != SDK_OK) return r;
  if (!w.get<0>()) {
    // No reply: the length carries the engine's code. The command may
    // change anything, so one the platform may have taken is never sent
    // again.
    const int code = w.get<1>();
    if (int e = change_unanswered(code)) return e;
    return code != 0 ? sdk_component_code(static_cast<uint32_t>(code)) : SDK_ERR_PLATFORM;
  }
  *out_reply = w.get<0>();
  *out_len = w.get<1>();
  return SDK_OK;
}

int server_get_tree(void* server, void** out_tree) {
  if (!server || !out_tree) return SDK_ERR_ARGUMENT;
  *out_tree = nullptr;
  retained<websvc_r> ws = session_of(server);
  if (ws.empty()) return SDK_ERR_EMPTY_HANDLE;
  // The state the session's tree is in now, shared with every handle taken
  // before its next change, its lists in the order the platform's lists
  // filled them; neither a later refresh nor a sort through another handle
  // changes what it shows. An empty holder when the session has no tree.
  *out_tree = tree_holder_new(ws->share_tree(), true);
  return SDK_OK;
}

// ---- calls without a session

namespace {
// The five calls answered with one int, mapped per call.
template <class Start>
int sessionless(const char* host, unsigned short port, sessionless_call call, bool* exists,
                Start start) {
  code_waiter_t w;
  int r = temporary_call(host, port, w, start);
  if (r != SDK_OK) return r;
  return no_answer(w.get<0>()) ? SDK_ERR_NO_ANSWER
                               : map_sessionless_reply(call, w.get<0>(), exists);
}

bool all_set(std::initializer_list<const char*> texts) {
  return std::all_of(texts.begin(), texts.end(), [](const char* t) { return t != nullptr; });
}
}  // namespace

int server_user_exist(const char* host, unsigned short port, const char* name, bool* out_exists) {
  if (!all_set({host, name}) || !port || !out_exists) return SDK_ERR_ARGUMENT;
  *out_exists = false;
  return sessionless(host, port, sessionless_call::user_exist, out_exists,
                     [&](websvc_r ws, callback_m* cb) { ws.user_exist(name, cb); });
}

int server_register_user_with_email(const char* host, unsigned short port, const char* name,
                                    const char* pass, const char* email) {
  if (!all_set({host, name, pass, email}) || !port) return SDK_ERR_ARGUMENT;
  return sessionless(
      host, port, sessionless_call::register_user_with_email, nullptr,
      [&](websvc_r ws, callback_m* cb) { ws.register_user_with_email(name, pass, email, cb); });
}

int server_request_mobile_captcha(const char* host, unsigned short port, const char* name,
                                  const char* mobile) {
  if (!all_set({host, name, mobile}) || !port) return SDK_ERR_ARGUMENT;
  return sessionless(
      host, port, sessionless_call::request_mobile_captcha, nullptr,
      [&](websvc_r ws, callback_m* cb) { ws.request_mobile_captcha(name, mobile, cb); });
}

int server_reset_password_by_email(const char* host, unsigned short port, const char* name,
                                   const char* email) {
  if (!all_set({host, name, email}) || !port) return SDK_ERR_ARGUMENT;
  return sessionless(
      host, port, sessionless_call::reset_password_by_email, nullptr,
      [&](websvc_r ws, callback_m* cb) { ws.reset_password_by_email(name, email, cb); });
}

int server_reset_password_by_mobile(const char* host, unsigned short port, const char* name,
                                    const char* newpass, const char* mobile, const char* captcha) {
  if (!all_set({host, name, newpass, mobile, captcha}) || !port) return SDK_ERR_ARGUMENT;
  return sessionless(host, port, sessionless_call::reset_password_by_mobile, nullptr,
                     [&](websvc_r ws, callback_m* cb) {
                       ws.reset_password_by_mobile(name, newpass, mobile, captcha, cb);
                     });
}

int server_register_user_by_mobile(const char* host, unsigned short port, const char* mobile,
                                   const char* nickname, const char* pass, const char* captcha) {
  if (!all_set({host, mobile, nickname, pass, captcha}) || !port) return SDK_ERR_ARGUMENT;
  pair_waiter_t w;
  int r = temporary_call(host, port, w, [&](websvc_r ws, callback_m* cb) {
    ws.register_user_by_mobile(mobile, nickname, pass, captcha, cb);
  });
  if (r != SDK_OK) return r;
  return no_answer(w.get<0>()) ? SDK_ERR_NO_ANSWER : map_register_by_mobile(w.get<0>(), w.get<1>());
}
