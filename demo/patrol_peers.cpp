#include "demo/patrol_peers.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Noon of a day in UTC stays inside that day for the app in any zone
// within twelve hours of it.
std::string noon(int year, int month, int day) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT12:00:00", year, month, day);
  return text;
}

}  // namespace

void teach_patrol_road(qvsim::sim_service_t& service) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const int y = utc.tm_year + 1900, m = utc.tm_mon + 1;
  auto& p = service.patrol();
  std::lock_guard<std::mutex> g(p.m);
  p.account_patrol_codes[kPatrolRoadAccount] = 1;
  // People counting too (bit value 2), so the More tab opens its page.
  p.power_value = 2;
  for (const char* name : {"清洁", "陈列", "安全"})
    p.items.emplace_back(std::to_string(p.next_item_id++), name);
  // Item ids 1, 2, 3 in that order: today 清洁 three times and 陈列 once.
  const struct {
    std::string when;
    const char* items;
  } records[] = {
      {noon(y, m, utc.tm_mday), "1,2"},
      {noon(y, m, utc.tm_mday), "1"},
      {noon(y, m, utc.tm_mday), "1"},
      {noon(y, m, 1), "2,3"},
      {noon(y, m, 2), "3"},
  };
  for (const auto& r : records)
    p.records.push_back(qvsim::sim_patrol_t::record_t{std::to_string(p.records.size() + 1),
                                                      std::string(1, '0'), "demo",
                                                      std::string(r.items), r.when, 0});
}
