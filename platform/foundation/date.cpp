/*
 * Dates are seconds since 1970 held as doubles, and time zones are names resolved through ICU on
 * each use. The current calendar copies the shared zone and week rules when made, so later setter
 * calls do not change a calendar already made. components splits a date into Gregorian fields in
 * that zone; dateFromComponents goes the other way and rejects fields out of range.
 */
#include "platform/foundation/date.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "platform/core/clock.h"

namespace {

struct settings_t {
  std::mutex m;
  std::string zone = "UTC";
  int first_weekday = 1;
  int min_days = 1;
};
settings_t& settings() {
  static auto* s = new settings_t;
  return *s;
}

// The caller owns the returned zone; a new ICU object is made on every call.
std::unique_ptr<icu::TimeZone> icu_zone(const std::string& name) {
  return std::unique_ptr<icu::TimeZone>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
}

}  // namespace

NSDate NSDate::date() { return NSDate(SystemClock::now()); }

NSTimeZone NSTimeZone::systemTimeZone() {
  std::lock_guard<std::mutex> l(settings().m);
  return NSTimeZone(settings().zone);
}

NSTimeZone NSTimeZone::timeZoneWithName(const std::string& name) { return NSTimeZone(name); }

int NSTimeZone::secondsFromGMTForDate(const NSDate& date) const {
  auto tz = icu_zone(name_);
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Milliseconds come from whole seconds, and false says the time is UTC, not local. raw and dst
  // are milliseconds, so a zone one hour east in summer time gives 3600000 + 3600000, returned as
  // 7200.
  tz->getOffset(std::floor(date.timeIntervalSince1970()) * 1000.0, false, raw, dst, status);
  // An ICU failure reports offset 0.
  if (U_FAILURE(status)) return 0;
  return (raw + dst) / 1000;
}

NSCalendar NSCalendar::currentCalendar() {
  std::lock_guard<std::mutex> l(settings().m);
  return NSCalendar(NSTimeZone(settings().zone), settings().first_weekday, settings().min_days);
}

NSDateComponents NSCalendar::components(unsigned units, const NSDate& date) const {
  NSDateComponents c;
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the zone, hence release(); on failure every field is returned undefined.
  icu::GregorianCalendar cal(icu_zone(zone_.name()).release(), status);
  if (U_FAILURE(status)) return c;
  cal.setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(first_weekday_));
  cal.setMinimalDaysInFirstWeek(static_cast<uint8_t>(min_days_));
  // Fractional seconds are floored, so 59.9 s reads as second 59.
  cal.setTime(std::floor(date.timeIntervalSince1970()) * 1000.0, status);
  auto get = [&](UCalendarDateFields f) -> long {
    UErrorCode s = U_ZERO_ERROR;
    const int32_t v = cal.get(f, s);
    // A field ICU cannot compute comes back as NSDateComponentUndefined rather than a number.
    return U_FAILURE(s) ? NSDateComponentUndefined : v;
  };
  if (units & NSCalendarUnitYear) c.year = get(UCAL_YEAR);
  if (units & NSCalendarUnitMonth) {
    const long m = get(UCAL_MONTH);
    // ICU months start at 0, so January arrives as 0 and is reported as 1; undefined stays
    // undefined.
    c.month = m == NSDateComponentUndefined ? m : m + 1;
  }
  if (units & NSCalendarUnitDay) c.day = get(UCAL_DATE);
  if (units & NSCalendarUnitHour) c.hour = get(UCAL_HOUR_OF_DAY);
  if (units & NSCalendarUnitMinute) c.minute = get(UCAL_MINUTE);
  if (units & NSCalendarUnitSecond) c.second = get(UCAL_SECOND);
  if (units & NSCalendarUnitWeekday) c.weekday = get(UCAL_DAY_OF_WEEK);
  if (units & NSCalendarUnitWeekdayOrdinal) c.weekdayOrdinal = get(UCAL_DAY_OF_WEEK_IN_MONTH);
  if (units & NSCalendarUnitWeekOfMonth) c.weekOfMonth = get(UCAL_WEEK_OF_MONTH);
  if (units & NSCalendarUnitWeekOfYear) c.weekOfYear = get(UCAL_WEEK_OF_YEAR);
  return c;
}

std::optional<NSDate> NSCalendar::dateFromComponents(const NSDateComponents& c) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar cal(icu_zone(zone_.name()).release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  // Non-lenient, so out-of-range fields such as month 13 or day 30 in February make getTime fail
  // and the result none, instead of rolling into the next month.
  cal.setLenient(false);
  cal.clear();
  auto field = [](long v, long start) {
    return static_cast<int32_t>(v == NSDateComponentUndefined ? start : v);
  };
  // A year is required; other fields default to the start of their range, so a year alone gives
  // the first second of that year in the calendar's zone. Weekday and week fields are not used
  // here.
  if (c.year == NSDateComponentUndefined) return std::nullopt;
  // The month goes down by one for ICU's zero-based months.
  cal.set(field(c.year, 1), field(c.month, 1) - 1, field(c.day, 1), field(c.hour, 0),
          field(c.minute, 0), field(c.second, 0));
  const UDate ms = cal.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return NSDate::dateWithTimeIntervalSince1970(ms / 1000.0);
}

namespace platform_test {

void setSystemTimeZone(const std::string& name) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().zone = name;
}

void setWeekRules(int first_weekday, int minimum_days_in_first_week) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().first_weekday = first_weekday;
  settings().min_days = minimum_days_in_first_week;
}

}  // namespace platform_test
