#include "sdk/runtime/times.h"

#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <type_traits>

namespace {
const char k_times_uid[] = "uid.impl.bas.times";
bio_plain_chain_t<times_vtbl_t> s_times_chain;

// atoi on the token [s, end): leading blanks, an optional sign and the
// leading digits; saturates instead of overflowing.
int token_atoi(const char* s, const char* end) {
  while (s < end && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v'))
    ++s;
  bool neg = false;
  if (s < end && (*s == '+' || *s == '-')) neg = (*s++ == '-');
  long long v = 0;
  while (s < end && *s >= '0' && *s <= '9') {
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

// What separates the pieces of a time text.
constexpr char k_separators[] = "- :T./";

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar (month 1..12; a day past the month's end runs on).
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// mktime with TZ unset frees and copies the C library's saved zone name on
// every call, under a lock inside the library that ThreadSanitizer cannot
// see; every call takes this lock too, so two threads converting at once
// show as ordered. Never destroyed: SDK threads convert until the end.
int64_t system_mktime(tm* fields) {
  static std::mutex* lock = new std::mutex;
  std::lock_guard<std::mutex> g(*lock);
  return static_cast<int64_t>(mktime(fields));
}

// mktime re-reads the zone settings on every call (a stat of the zone
// file), which made it the price of reading long lists. The conversion is
// linear within an hour that lies more than a day from any change of the
// zone's offset, so each thread keeps such hours' starts: a time in a kept
// hour is its start plus the minutes and seconds. Hours near a change (and
// times out of the usual ranges) still go to mktime itself, so every
// result stays mktime's. The kept hours are dropped when TZ changes, and
// every second, so a new zone file is seen as soon as mktime would.
// Assumes no zone changes its offset twice within a day.
class hour_cache_t {
 public:
  int64_t convert(tm& fields) {
    if (!plain(fields) || !refresh()) return system_mktime(&fields);
    const int64_t naive = days_from_civil(fields.tm_year + 1900, fields.tm_mon + 1,
                                          fields.tm_mday) * 86400 +
                          fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
    const int64_t hour = naive / 3600;
    slot_t& slot = slots_[static_cast<size_t>(hour) % k_slots];
    if (slot.hour == hour && slot.linear) return slot.start + (naive - hour * 3600);
    if (slot.hour == hour) return system_mktime(&fields);
    // The answer first, with mktime's own state as the caller left it.
    const int64_t r = system_mktime(&fields);
    slot.hour = hour;
    slot.linear = hour_is_linear(hour, &slot.start);
    return r;
  }

 private:
  static constexpr size_t k_slots = 64;
  static constexpr int64_t k_day = 86400;
  static constexpr int64_t k_margin = k_day + 2 * 3600;
  struct slot_t {
    int64_t hour = -1;
    int64_t start = 0;
    bool linear = false;
  };

  static bool plain(const tm& f) {
    return f.tm_year >= 70 && f.tm_year <= 200 && f.tm_mon >= 0 && f.tm_mon <= 11 &&
           f.tm_mday >= 1 && f.tm_mday <= 31 && f.tm_hour >= 0 && f.tm_hour <= 23 &&
           f.tm_min >= 0 && f.tm_min <= 59 && f.tm_sec >= 0 && f.tm_sec <= 59;
  }

  static tm naive_fields(int64_t naive) {
    time_t t = static_cast<time_t>(naive);
    tm f{};
    gmtime_r(&t, &f);
    f.tm_isdst = -1;
    return f;
  }

  static bool offset_at(int64_t instant, long* off) {
    time_t t = static_cast<time_t>(instant);
    tm f{};
    if (!localtime_r(&t, &f)) return false;
    *off = f.tm_gmtoff;
    return true;
  }

  // Whether local times of the naive hour map to instants one for one,
  // with the same offset a day before and after; *start: its first instant.
  static bool hour_is_linear(int64_t hour, int64_t* start) {
    tm first = naive_fields(hour * 3600);
    tm last = naive_fields(hour * 3600 + 3599);
    const int64_t r0 = system_mktime(&first);
    const int64_t r1 = system_mktime(&last);
    if (r0 == -1 || r1 - r0 != 3599) return false;
    long before = 0, at = 0, after = 0;
    if (!offset_at(r0 - k_margin, &before) || !offset_at(r0, &at) ||
        !offset_at(r0 + k_margin, &after))
      return false;
    if (before != at || after != at || r0 + at != hour * 3600) return false;
    *start = r0;
    return true;
  }

  // False when TZ is too long to keep: such a zone is never cached.
  bool refresh() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const char* tz = std::getenv("TZ");
    const bool same_tz = tz ? (tz_set_ && std::strcmp(tz_, tz) == 0) : !tz_set_;
    if (same_tz && now.tv_sec == second_) return true;
    for (slot_t& s : slots_) s = slot_t{};
    const size_t n = tz ? std::strlen(tz) : 0;
    if (n >= sizeof tz_) {
      second_ = -1;
      tz_set_ = false;
      tz_[0] = '\0';
      return false;
    }
    second_ = now.tv_sec;
    tz_set_ = tz != nullptr;
    std::memcpy(tz_, tz ? tz : "", n + 1);
    return true;
  }

  // A fixed buffer, not a string: a thread_local with a destructor
  // registers it through the loader on each thread's first use, which
  // waits for any library load under way (the GL driver's, seconds long).
  char tz_[256] = {};
  bool tz_set_ = false;
  time_t second_ = -1;
  slot_t slots_[k_slots];
};

static_assert(std::is_trivially_destructible_v<hour_cache_t>,
              "a thread_local with a destructor waits for the loader on first use");

int64_t local_conversion(tm& fields) {
  thread_local hour_cache_t cache;
  return cache.convert(fields);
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
  int values[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  // The pieces between separators, read in place.
  const char* p = text;
  while (count < 6) {
    p += std::strspn(p, k_separators);
    if (!*p) break;
    const char* end = p + std::strcspn(p, k_separators);
    values[count++] = token_atoi(p, end);
    p = end;
  }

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
  return local_conversion(fields);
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
