// Dates to and from text by a pattern ("yyyy-MM-dd HH:mm:ss.SSS"), in a
// time zone (the system's unless set), on ICU with fixed POSIX symbols.
#pragma once
#include <optional>
#include <string>

#include "platform/foundation/date.h"

class NSDateFormatter {
 public:
  NSDateFormatter() : zone_(NSTimeZone::systemTimeZone()) {}
  const std::string& dateFormat() const { return format_; }
  void setDateFormat(std::string format) { format_ = std::move(format); }
  const NSTimeZone& timeZone() const { return zone_; }
  void setTimeZone(NSTimeZone zone) { zone_ = std::move(zone); }

  // None unless the whole text matches the pattern strictly.
  std::optional<NSDate> dateFromString(const std::string& text) const;
  // "" when the pattern cannot be used.
  std::string stringFromDate(const NSDate& date) const;

 private:
  std::string format_;
  NSTimeZone zone_;
};
