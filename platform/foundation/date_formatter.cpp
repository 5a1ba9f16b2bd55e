/*
 * Converts dates to and from text with a fresh ICU formatter per call, built from the current
 * pattern and zone, so setters take effect on the next conversion. The en_US_POSIX locale fixes
 * month names and digits whatever the user's settings are.
 */
#include "platform/foundation/date_formatter.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace {
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const std::string& pattern,
                                                  const NSTimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                   icu::Locale("en_US_POSIX"), status);
  // An unusable pattern yields null, which the callers turn into none or "".
  if (U_FAILURE(status)) return nullptr;
  f->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.name())));
  f->setLenient(false);
  return f;
}
}  // namespace

std::optional<NSDate> NSDateFormatter::dateFromString(const std::string& text) const {
  auto f = makeFormat(format_, zone_);
  if (!f) return std::nullopt;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition pos(0);
  const UDate ms = f->parse(u, pos);
  // A match of only the text's beginning is no match.
  if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length()) return std::nullopt;
  return NSDate::dateWithTimeIntervalSince1970(ms / 1000.0);
}

std::string NSDateFormatter::stringFromDate(const NSDate& date) const {
  auto f = makeFormat(format_, zone_);
  if (!f) return {};
  icu::UnicodeString u;
  // Milliseconds are floored, so a sub-millisecond fraction is dropped before formatting.
  f->format(std::floor(date.timeIntervalSince1970() * 1000.0), u);
  std::string out;
  u.toUTF8String(out);
  return out;
}
