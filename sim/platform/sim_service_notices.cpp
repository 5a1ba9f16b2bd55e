// The simulated platform's notice, single-alarm, feedback and nickname
// operations. Notices and alarms come from the records store; feedback is
// kept there as "feedback" records.
#include "sim/platform/sim_service.h"

namespace qvsim {

namespace {
// Wraps each notice record whose dtime falls within startTime to endTime (as sim_in_span decides)
// in a SystemNotice element, in store order. A session that has not signed in gets the
// not-signed-in reply before the store is touched.
platform_reply_t get_notices(sim_service_t& s, const platform_request_t& r) {
  if (!s.session_account(r)) return sim_not_signed_in();
  std::string from = request_param(r, "startTime");
  std::string to = request_param(r, "endTime");
  std::string result;
  // The store's lock is held for the whole scan, so no other handler can add or erase items while
  // this loop walks them.
  std::lock_guard<std::mutex> g(s.records().m);
  for (const auto& rec : s.records().items)
    if (rec.kind == "notice" && sim_in_span(rec.get("dtime"), from, to))
      result += "<SystemNotice>" + rec.xml() + "</SystemNotice>";
  return soap_ok("GetSystemNoticationInfo", result);
}

// Only alarms recorded for the signed-in account can match. An unknown aid, or another account's
// alarm, answers an empty result rather than a fault.
platform_reply_t get_alarm(sim_service_t& s, const platform_request_t& r) {
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  std::string id = request_param(r, "aid");
  std::lock_guard<std::mutex> g(s.records().m);
  for (const auto& rec : s.records().items)
    if (rec.kind == "alarm" && rec.get("account") == a->name && rec.get("ID") == id)
      return soap_ok("GetAlarm", rec.xml());
  return soap_ok("GetAlarm", "");
}

platform_reply_t delete_alarm(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "DeleteAlarmHistory";
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  std::string id = request_param(r, "alarmId");
  std::lock_guard<std::mutex> g(s.records().m);
  auto& items = s.records().items;
  // Only the first matching alarm is erased.
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->kind == "alarm" && it->get("account") == a->name && it->get("ID") == id) {
      // Returning right after the erase means the invalidated iterator is never advanced.
      items.erase(it);
      return sim_code_reply(op, 0);
    }
  }
  return sim_code_reply(op, 2, "No such alarm");
}

platform_reply_t feedback(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "Feedback";
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  // The record is built and checked before the lock is taken. Content, phone and qq are copied as
  // sent, and empty content is refused with code 1 before anything is stored.
  sim_record_t f{"feedback", {{"account", a->name}}};
  for (const char* key : {"content", "phone", "qq"}) f.set(key, request_param(r, key));
  if (f.get("content").empty()) return sim_code_reply(op, 1, "The feedback is empty");
  std::lock_guard<std::mutex> g(s.records().m);
  s.records().items.push_back(std::move(f));
  return sim_code_reply(op, 0);
}

// No session or records lock is involved. Each account's record pairs are scanned for a NickName
// equal to the request's, answering 1 on the first match and 0 when none matches.
platform_reply_t nick_name_exists(sim_service_t& s, const platform_request_t& r) {
  std::string nick = request_param(r, "nickName");
  for (const auto& a : s.accounts())
    for (const auto& [key, value] : a.record)
      if (key == "NickName" && value == nick) return sim_code_reply("NickNameExists", 1);
  return sim_code_reply("NickNameExists", 0);
}
}  // namespace

void install_notice_operations(sim_service_t& s) {
  sim_platform_t& p = s.platform();
  p.on("GetSystemNoticationInfo", [&s](const platform_request_t& r) { return get_notices(s, r); });
  p.on("GetAlarm", [&s](const platform_request_t& r) { return get_alarm(s, r); });
  p.on("DeleteAlarmHistory", [&s](const platform_request_t& r) { return delete_alarm(s, r); });
  p.on("Feedback", [&s](const platform_request_t& r) { return feedback(s, r); });
  p.on("NickNameExists", [&s](const platform_request_t& r) { return nick_name_exists(s, r); });
}

}  // namespace qvsim
