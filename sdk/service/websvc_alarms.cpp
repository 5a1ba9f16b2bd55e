// Alarm history and user-name operations: "GetAlarmHistory",
// "GetAlarmHistoryUnReadCount", "MarkAlarmHistoryAllRead",
// "MarkAlarmHistroyRead" (the platform's spelling) and "UpdateUserName".
//
// The last page of alarms lives in the session's alarm-history list. Its
// records are reused from page to page and freed only with the session:
// entries 0 to count - 1 are the page, any behind them are kept for reuse.
#include <cstring>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_reply_fields.h"
#include "sdk/service/websvc_session.h"

namespace {
using namespace websvc_fields;

void on_alarm_history(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, bool)> done(cb);
  if (code != 0) return done(code, false);
  if (!to_operation_result(*s, text, "GetAlarmHistory"))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  // Every child element of the result is one alarm, whatever its name;
  // comments and texts between them are none.
  int n = count_elements(s->reply_doc);
  if (!list_fits(n, sizeof(alarm_history_record)))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), false);
  xml_doc_t item(s->reply_doc);
  if (n > 0) item.to_child_element();
  {
    // A reader on another thread sees the old page or the new one, never a
    // record being rewritten or a list being moved.
    std::lock_guard<std::mutex> g(s->alarm_history_lock);
    s->alarm_history_count = n;
    refill_records(
        s->alarm_history.items, n, item,
        [](const xml_doc_t& at, alarm_history_record* r) {
          child_fixed(at, "ID", r->ID);
          child_fixed(at, "ImageUrl", r->ImageUrl);
          child_fixed(at, "Content", r->Content);
          child_fixed(at, "SN", r->SN);
          child_fixed(at, "DeviceName", r->DeviceName);
          r->State = child_int(at, "State", -1);
          child_fixed(at, "Dtime", r->Dtime);
        },
        &next_element);
  }
  done(0, true);
}

void on_unread_count(ServiceImpl* s, int code, const char* text, callback_m* cb) {
  bas::callback<void(int, int)> done(cb);
  if (code != 0) return done(code, k_number_without_text);
  if (!to_operation_result(*s, text, "GetAlarmHistoryUnReadCount"))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), k_number_without_text);
  done(0, s->reply_doc.get_int(k_number_without_text));
}

}  // namespace

int ServiceImpl::get_alarm_history_count() const {
  std::lock_guard<std::mutex> g(alarm_history_lock);
  return alarm_history_count;
}

bool ServiceImpl::copy_alarm_history_item(int index, alarm_history_record* out) const {
  std::lock_guard<std::mutex> g(alarm_history_lock);
  // The list may hold records of an earlier, longer page behind the count.
  if (index < 0 || index >= alarm_history_count ||
      static_cast<size_t>(index) >= alarm_history.items.size())
    return false;
  std::memcpy(static_cast<void*>(out), alarm_history.items[static_cast<size_t>(index)],
              sizeof(*out));
  return true;
}

void ServiceImpl::get_alarm_history(char const* start_time, char const* end_time, int page_index,
                                    callback_m* cb) {
  xml_doc_t doc;
  i_make_envelope("GetAlarmHistory", doc, MSG_TYPE_CLIENT);
  add_param(doc, "startTime", start_time);
  add_param(doc, "endTime", end_time);
  add_param(doc, "pageIndex", page_index);
  send("GetAlarmHistory", doc, MSG_TYPE_CLIENT, continuation(&on_alarm_history, cb));
}

void ServiceImpl::get_alarm_history_unread_count(callback_m* cb) {
  send_without_params("GetAlarmHistoryUnReadCount", continuation(&on_unread_count, cb));
}

void ServiceImpl::mark_alarm_history_all_read(callback_m* cb) {
  constexpr const char* op = "MarkAlarmHistoryAllRead";
  send_without_params(op, continuation(&on_platform_code, cb, op));
}

void ServiceImpl::mark_alarm_history_read(char const* id, callback_m* cb) {
  constexpr const char* op = "MarkAlarmHistroyRead";
  send_texts(*this, op, {{"id", id}}, continuation(&on_platform_code, cb, op));
}

void ServiceImpl::upgrade_user_name(char const* user_name, char const* captcha, callback_m* cb) {
  constexpr const char* op = "UpdateUserName";
  send_texts(*this, op, {{"userName", user_name}, {"captCha", captcha}},
             continuation(&on_platform_code, cb, op));
}
