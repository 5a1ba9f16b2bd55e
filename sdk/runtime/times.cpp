#include "sdk/runtime/times.h"

#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
const char k_times_uid[] = "uid.impl.bas.times";
bio_plain_chain_t<times_vtbl_t> s_times_chain;

// atoi on a token: leading blanks, an optional sign and the leading digits;
// saturates instead of overflowing.
int token_atoi(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  long long v = 0;
  while (*s >= '0' && *s <= '9') {
    if (v < 100000000000LL) v = v * 10 + (*s - '0');
    ++s;
  }
  if (neg) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int clamp_int(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
}  // namespace

namespace bas {

char* times_t::time2string(uint64_t t) {
  char* out = static_cast<char*>(mem_zalloc(20));
  time_t tt = static_cast<time_t>(t);
  tm fields{};
  if (!localtime_r(&tt, &fields)) return out;
  // Printed into a scratch area first: a year above 9999 does not fit the
  // 20-byte block and is cut there.
  char scratch[96];
  std::snprintf(scratch, sizeof scratch, "%02lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday,
                fields.tm_hour, fields.tm_min, fields.tm_sec);
  size_t n = std::strlen(scratch);
  std::memcpy(out, scratch, n < 19 ? n : 19);
  return out;
}

int64_t times_t::string2time(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n >= UINT32_MAX) return -1;
  char* copy = static_cast<char*>(mem_zalloc(static_cast<uint32_t>(n + 1)));
  std::memcpy(copy, text, n);

  int values[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(copy, "- :T./", &save); tok && count < 6;
       tok = strtok_r(nullptr, "- :T./", &save)) {
    values[count++] = token_atoi(tok);
  }
  mem_free(copy);

  tm fields{};
  fields.tm_year = count > 0 ? clamp_int(static_cast<long long>(values[0]) - 1900) : 0;
  fields.tm_mon = count > 1 ? clamp_int(static_cast<long long>(values[1]) - 1) : 0;
  fields.tm_mday = values[2];
  fields.tm_hour = values[3];
  fields.tm_min = values[4];
  fields.tm_sec = values[5];
  // Let the system decide daylight saving, so that the text of a time
  // printed by time2string reads back as the same instant all year round.
  fields.tm_isdst = -1;
  time_t r = mktime(&fields);
  return static_cast<int64_t>(r);
}

int64_t times_t::get_local_time() { return static_cast<int64_t>(time(nullptr)); }

int64_t times_t::get_sys_millseconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

time_info_t times_t::get_time_info(uint64_t t) {
  time_info_t info{};
  time_t tt = static_cast<time_t>(t);
  tm fields{};
  if (!localtime_r(&tt, &fields)) return info;
  info.year = fields.tm_year + 1900;
  info.month = fields.tm_mon + 1;
  info.day = fields.tm_mday;
  info.hour = fields.tm_hour;
  info.minute = fields.tm_min;
  info.second = fields.tm_sec;
  return info;
}

}  // namespace bas

int64_t bio_steady_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void register_bas_times_interfaces() {
  bio_fill_and_register(
      s_times_chain, k_times_uid, &bio_create_plain_object, &bio_retain_plain_object,
      &bio_release_plain_object, [](times_vtbl_t& v) {
        v.time2string = &bas::times_t::time2string;
        v.string2time = &bas::times_t::string2time;
        v.get_local_time = &bas::times_t::get_local_time;
        v.get_sys_millseconds = &bas::times_t::get_sys_millseconds;
        v.get_time_info = &bas::times_t::get_time_info;
      });
}
