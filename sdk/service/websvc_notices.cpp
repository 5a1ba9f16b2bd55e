// Notices, single alarm, feedback and account-name operations:
// "GetSystemNoticationInfo" (the platform's spelling), "GetAlarm",
// "DeleteAlarmHistory", "Feedback", "RegisterUserByMobile" and
// "NickNameExists".
//
// The notices of the last reply live in the session's notice list, whose
// records are reused from reply to reply and freed only with the session:
// entries 0 to count - 1 are the notices, any behind them are kept for
// reuse.
#include "sdk/service/websvc_notices.h"

#include <cstring>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_reply_fields.h"
#include "sdk/service/websvc_session.h"

namespace {
using namespace websvc_fields;

// Handles the "GetSystemNoticationInfo" reply. It counts the result's child elements, refuses the
// reply when that many records would pass the list memory limit, and then rewrites the first count
// records of the notice list in place.
void on_notices(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, bool)> done(cb);
  if (code != 0) return done(code, false);
  if (!to_operation_result(*s, text, "GetSystemNoticationInfo"))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  int n = count_elements(s->reply_doc);
  // This check comes before any record or the count is touched, so a refused reply leaves the
  // previous notices and their count as they were.
  if (!list_fits(n, sizeof(system_notice_record)))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  s->sys_noti_count = n;
  xml_doc_t item(s->reply_doc);
  // With no notices the cursor stays on the result, and refill_records runs no step.
  if (n > 0) ServiceImpl::to_first_element(item);
  // For example, if the last reply had 5 notices and this one has 3, slots 0 to 2 are zeroed and
  // refilled, while slots 3 and 4 keep old texts but lie beyond sys_noti_count.
  refill_records(
      s->sys_notices.items, n, item,
      [](const xml_doc_t& at, system_notice_record* r) {
        child_fixed(at, "ID", r->ID);
        child_fixed(at, "content", r->content);
        child_fixed(at, "title", r->title);
        child_fixed(at, "dtime", r->dtime);
      },
      &next_element);
  done(0, true);
}

void on_alarm(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, _AlarmInfo)> done(cb);
  // The record is zero-filled first, so a failed exchange delivers an empty record, and a field
  // the reply lacks stays an empty text.
  _AlarmInfo a{};
  if (code != 0) return done(code, a);
  if (!to_operation_result(*s, text, "GetAlarm"))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), a);
  const xml_doc_t& at = s->reply_doc;
  child_fixed(at, "ID", a.ID);
  child_fixed(at, "ImageUrl", a.ImageUrl);
  child_fixed(at, "Content", a.Content);
  child_fixed(at, "SN", a.SN);
  child_fixed(at, "DeviceName", a.DeviceName);
  // State is -1 when the element has no text and 0 when it is missing.
  a.State = child_int(at, "State", -1);
  child_fixed(at, "Dtime", a.Dtime);
  done(0, a);
}

void on_nick_name_exists(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, bool)> done(cb);
  if (code != 0) return done(code, false);
  if (!to_operation_result(*s, text, "NickNameExists"))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  // Any non-zero Code reads as "exists", including -99 for a Code without text; take_code may also
  // replace the session's description.
  done(0, take_code(*s) != 0);
}
}  // namespace

void ServiceImpl::get_system_notification_info(char const* start_time, char const* end_time,
                                               callback_m* cb) {
  constexpr const char* op = "GetSystemNoticationInfo";
  // A null time gives an element without text, not a missing parameter.
  send_texts(*this, op, {{"startTime", start_time}, {"endTime", end_time}},
             continuation(&on_notices, cb));
}

void ServiceImpl::register_user_by_mobile(char const* mobile, char const* nickname,
                                          char const* pass, char const* captcha, callback_m* cb) {
  constexpr const char* op = "RegisterUserByMobile";
  send_texts(*this, op,
             {{"mobile", mobile}, {"nickname", nickname}, {"pass", pass}, {"captcha", captcha}},
             continuation(&on_platform_code, cb, op));
}

void ServiceImpl::nick_name_exists(char const* nick_name, callback_m* cb) {
  constexpr const char* op = "NickNameExists";
  send_texts(*this, op, {{"nickName", nick_name}}, continuation(&on_nick_name_exists, cb));
}

void ServiceImpl::feedback(char const* content, char const* phone, char const* qq, callback_m* cb) {
  constexpr const char* op = "Feedback";
  // The completion gets one integer: the result's Code, or the result's own text read as a number
  // when there is no Code.
  send_texts(*this, op, {{"content", content}, {"phone", phone}, {"qq", qq}},
             continuation(&ServiceImpl::on_result_code, cb));
}

void ServiceImpl::get_alarm(char const* alarm_id, callback_m* cb) {
  constexpr const char* op = "GetAlarm";
  send_texts(*this, op, {{"aid", alarm_id}}, continuation(&on_alarm, cb));
}

void ServiceImpl::delete_alarm_history(char const* alarm_id, callback_m* cb) {
  constexpr const char* op = "DeleteAlarmHistory";
  send_texts(*this, op, {{"alarmId", alarm_id}}, continuation(&ServiceImpl::on_result_code, cb));
}
