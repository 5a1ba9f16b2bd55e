// Dates, time zones and calendar components. The week rules (first weekday,
// minimum days in the first week) are settings, never locale data.
#pragma once
#include <optional>
#include <string>

class NSDate {
 public:
  NSDate() = default;
  // The clock's current time.
  static NSDate date();
  static NSDate dateWithTimeIntervalSince1970(double s) { return NSDate(s); }
  double timeIntervalSince1970() const { return t_; }
  NSDate dateByAddingTimeInterval(double s) const { return NSDate(t_ + s); }
  bool operator==(const NSDate& o) const { return t_ == o.t_; }

 private:
  explicit NSDate(double t) : t_(t) {}
  double t_ = 0;
};

class NSTimeZone {
 public:
  static NSTimeZone systemTimeZone();
  static NSTimeZone timeZoneWithName(const std::string& name);
  const std::string& name() const { return name_; }
  int secondsFromGMTForDate(const NSDate& date) const;
  int secondsFromGMT() const { return secondsFromGMTForDate(NSDate::date()); }

 private:
  friend class NSCalendar;
  explicit NSTimeZone(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

enum NSCalendarUnit : unsigned {
  NSCalendarUnitYear = 1u << 2,
  NSCalendarUnitMonth = 1u << 3,
  NSCalendarUnitDay = 1u << 4,
  NSCalendarUnitHour = 1u << 5,
  NSCalendarUnitMinute = 1u << 6,
  NSCalendarUnitSecond = 1u << 7,
  NSCalendarUnitWeekday = 1u << 9,
  NSCalendarUnitWeekdayOrdinal = 1u << 10,
  NSCalendarUnitWeekOfMonth = 1u << 12,
  NSCalendarUnitWeekOfYear = 1u << 13,
};

// Fields not asked for hold NSDateComponentUndefined.
constexpr long NSDateComponentUndefined = 0x7fffffffffffffffL;
struct NSDateComponents {
  long year = NSDateComponentUndefined;
  long month = NSDateComponentUndefined;
  long day = NSDateComponentUndefined;
  long hour = NSDateComponentUndefined;
  long minute = NSDateComponentUndefined;
  long second = NSDateComponentUndefined;
  long weekday = NSDateComponentUndefined;  // Sunday = 1
  long weekdayOrdinal = NSDateComponentUndefined;
  long weekOfMonth = NSDateComponentUndefined;
  long weekOfYear = NSDateComponentUndefined;
};

// The Gregorian calendar in the system time zone.
class NSCalendar {
 public:
  static NSCalendar currentCalendar();
  int firstWeekday() const { return first_weekday_; }
  int minimumDaysInFirstWeek() const { return min_days_; }
  NSDateComponents components(unsigned units, const NSDate& date) const;
  // The moment the year, month, day, hour, minute and second name (fields
  // left undefined count as the start of their range); none when the
  // components name no moment.
  std::optional<NSDate> dateFromComponents(const NSDateComponents& c) const;

 private:
  NSCalendar(NSTimeZone zone, int first, int min_days)
      : zone_(std::move(zone)), first_weekday_(first), min_days_(min_days) {}
  NSTimeZone zone_;
  int first_weekday_;
  int min_days_;
};

namespace platform_test {
// The system time zone (an IANA name; "UTC" until set).
void setSystemTimeZone(const std::string& name);
// Week rules of the current calendar: first weekday (Sunday = 1) and
// minimum days in the first week; 1 and 1 until set.
void setWeekRules(int first_weekday, int minimum_days_in_first_week);
}  // namespace platform_test
