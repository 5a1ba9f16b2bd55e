// The simulated platform's alarm-history and user-name operations. Alarms
// come from the records store; a page holds the service's alarm page size
// of alarms, pages counted from 1, oldest first.
#include <cstdlib>

#include "sim/platform/sim_service.h"

namespace qvsim {

namespace {
// The captcha UpdateUserName accepts.
constexpr const char* k_captcha = "520131";

// An alarm belongs to the account named in its account field. None of these operations lists,
// counts or marks another account's alarms.
bool is_alarm_of(const sim_record_t& r, const std::string& account) {
  return r.kind == "alarm" && r.get("account") == account;
}

platform_reply_t get_alarm_history(sim_service_t& s, const platform_request_t& r) {
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  std::string from = request_param(r, "startTime");
  std::string to = request_param(r, "endTime");
  // A pageIndex that is missing, not a number or below 1 reads as 0 or less and gives an empty
  // result.
  long page = std::atol(request_param(r, "pageIndex").c_str());
  std::vector<sim_record_t> hits;
  {
    // Matches are copied under the records lock, and the page is built after the lock is released.
    std::lock_guard<std::mutex> g(s.records().m);
    for (const auto& rec : s.records().items)
      if (is_alarm_of(rec, a->name) && sim_in_span(rec.get("Dtime"), from, to)) hits.push_back(rec);
  }
  std::string result;
  const size_t page_size = s.alarm_page_size();
  if (page >= 1) {
    // With a page size of 5, page 2 takes matches 5 to 9. A page past the end gives an empty
    // result, not a fault.
    size_t first = static_cast<size_t>(page - 1) * page_size;
    for (size_t i = first; i < hits.size() && i < first + page_size; ++i)
      result += "<AlarmHistory>" + hits[i].xml() + "</AlarmHistory>";
  }
  return soap_ok("GetAlarmHistory", result);
}

platform_reply_t get_unread_count(sim_service_t& s, const platform_request_t& r) {
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  int unread = 0;
  std::lock_guard<std::mutex> g(s.records().m);
  for (const auto& rec : s.records().items)
    if (is_alarm_of(rec, a->name) && rec.get("State") == "0") ++unread;
  return soap_ok("GetAlarmHistoryUnReadCount", std::to_string(unread));
}

platform_reply_t mark_all_read(sim_service_t& s, const platform_request_t& r) {
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  std::lock_guard<std::mutex> g(s.records().m);
  for (auto& rec : s.records().items)
    if (is_alarm_of(rec, a->name)) rec.set("State", "1");
  return sim_code_reply("MarkAlarmHistoryAllRead", 0);
}

platform_reply_t mark_read(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "MarkAlarmHistroyRead";
  auto a = s.session_account(r);
  if (!a) return sim_not_signed_in();
  std::string id = request_param(r, "id");
  std::lock_guard<std::mutex> g(s.records().m);
  // Only the first of the account's alarms with that ID is marked. An ID belonging to another
  // account's alarm gives Code 2, as if it were absent.
  for (auto& rec : s.records().items) {
    if (is_alarm_of(rec, a->name) && rec.get("ID") == id) {
      rec.set("State", "1");
      return sim_code_reply(op, 0);
    }
  }
  return sim_code_reply(op, 2, "No such alarm");
}

platform_reply_t update_user_name(sim_service_t& s, const platform_request_t& r) {
  constexpr const char* op = "UpdateUserName";
  if (!s.session_account(r)) return sim_not_signed_in();
  std::string name = request_param(r, "userName");
  // The captcha is checked first, so a wrong captcha with an empty name answers 4, not 1.
  if (request_param(r, "captCha") != k_captcha) return sim_code_reply(op, 4, "Wrong captcha");
  if (name.empty()) return sim_code_reply(op, 1, "The user name is empty");
  // The name is compared with a copy of every account, the caller's own included, so the caller's
  // current name also answers 3.
  for (const auto& other : s.accounts())
    if (other.name == name) return sim_code_reply(op, 3, "The user name is taken");
  return sim_code_reply(op, 0);
}
}  // namespace

void install_alarm_operations(sim_service_t& s) {
  sim_platform_t& p = s.platform();
  p.on("GetAlarmHistory", [&s](const platform_request_t& r) { return get_alarm_history(s, r); });
  p.on("GetAlarmHistoryUnReadCount",
       [&s](const platform_request_t& r) { return get_unread_count(s, r); });
  p.on("MarkAlarmHistoryAllRead",
       [&s](const platform_request_t& r) { return mark_all_read(s, r); });
  p.on("MarkAlarmHistroyRead", [&s](const platform_request_t& r) { return mark_read(s, r); });
  p.on("UpdateUserName", [&s](const platform_request_t& r) { return update_user_name(s, r); });
}

}  // namespace qvsim
