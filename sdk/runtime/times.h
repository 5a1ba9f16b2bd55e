// Clock readings and calendar conversions ("uid.impl.bas.times").
#pragma once
#include <cstdint>

#include "sdk/runtime/bio.h"

struct time_info_t {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
};

struct times_vtbl_t {
  bio_vtbl_t hdr;
  char* (*time2string)(uint64_t t);
  int64_t (*string2time)(const char* text);
  int64_t (*get_local_time)();
  int64_t (*get_sys_millseconds)();
  time_info_t (*get_time_info)(uint64_t t);
};

namespace bas {
// Stateless; objects exist only to satisfy the object record (count only).
class times_t {
 public:
  static char* time2string(uint64_t t);
  static int64_t string2time(const char* text);
  static int64_t get_local_time();
  static int64_t get_sys_millseconds();
  static time_info_t get_time_info(uint64_t t);
};
}  // namespace bas

class times_r : public bio_ref_tt<times_r, times_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.times";
  static char* time2string(uint64_t t) { return vtbl()->time2string(t); }
  static int64_t string2time(const char* text) { return vtbl()->string2time(text); }
  static int64_t get_local_time() { return vtbl()->get_local_time(); }
  static int64_t get_sys_millseconds() { return vtbl()->get_sys_millseconds(); }
  static time_info_t get_time_info(uint64_t t) { return vtbl()->get_time_info(t); }
};

// Monotonic milliseconds for deadlines and waits; never jumps with the
// wall clock.
int64_t bio_steady_ms();

void register_bas_times_interfaces();
void register_bas_timer_interfaces();
