/*
 * Samples the link-level byte counters of one interface and turns successive samples into
 * differences through LinkBaseline, dates a total by calendar day and week, formats byte counts
 * for display, and splits the server address into host and port.
 */
#include "app/shell/traffic.h"

#include <cstdio>

#include "platform/device/link_counters.h"
#include "platform/foundation/date.h"
#include "platform/foundation/strings.h"

std::optional<uint32_t> linkBytesSample(const std::string& name) {
  const auto list = getifaddrs_link();
  if (!list) return std::nullopt;
  uint32_t sum = 0;
  for (const auto& e : *list) {
    if (e.name != name || e.family != AF_LINK_PHONE) continue;
    if (!(e.flags & (IFF_UP_PHONE | IFF_RUNNING_PHONE)) || !e.hasData) continue;
    // The sum also wraps modulo 2^32 when several entries add up past it.
    sum += e.ibytes + e.obytes;  // 32-bit, as the counters are
  }
  return sum;
}

uint64_t LinkBaseline::difference(std::optional<uint32_t> sample) {
  if (!sample) return 0;
  if (!last_) {
    last_ = sample;
    return 0;
  }
  // Unsigned subtraction carries one wrap: last 4294967290 and sample 10 give 16.
  const uint32_t d = *sample - *last_;
  last_ = sample;
  return d;
}

StatisticsDay statisticsDayNow() {
  const NSDate now = NSDate::date();
  const NSCalendar cal = NSCalendar::currentCalendar();
  const auto ymd =
      cal.components(NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay, now);
  const auto week = cal.components(
      NSCalendarUnitWeekOfYear | NSCalendarUnitWeekday | NSCalendarUnitWeekdayOrdinal, now);
  return {static_cast<int>(ymd.year), static_cast<int>(ymd.month),
          static_cast<int>(week.weekOfYear), static_cast<int>(week.weekday)};
}

std::string bytesToAvaiUnit(int64_t count) {
  char buf[64];
  // Boundaries: 1023 gives "1023B", 1024 gives "1.0KB" and 1536 gives "1.5KB".
  if (count <= 1023)
    std::snprintf(buf, sizeof buf, "%lldB", static_cast<long long>(count));
  else if (count < 1048576)
    std::snprintf(buf, sizeof buf, "%.1fKB", count / 1024.0);
  else if (count < 1073741824)
    std::snprintf(buf, sizeof buf, "%.2fMB", count / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.3fGB", count / 1073741824.0);
  return buf;
}

HostPort splitHostPort(const std::string& address) {
  if (address.find(':') != std::string::npos) {
    const auto parts = componentsSeparatedByString(address, ":");
    // "cam:8080" gives host "cam" and port 8080; "a:b:c" splits into three parts and falls through
    // to the whole address with port 80.
    if (parts.size() == 2) {
      const int32_t port = intValue(parts[1]);
      return {parts[0], static_cast<uint16_t>(port >= 1 && port <= 65535 ? port : 0)};
    }
  }
  return {address, 80};
}
