// Traffic counting helpers: the interfaces' byte-counter samples, their
// differences, the day a total belongs to and the display of byte counts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The 32-bit sum of received plus sent bytes over the entries named `name`
// that are link-level, up or running and carry statistics; none when the
// interface list cannot be read.
std::optional<uint32_t> linkBytesSample(const std::string& name);

// The last sample of one counter. A difference is taken modulo 2^32, so a
// counter that wrapped once still counts; an unreadable sample adds nothing
// and keeps the baseline.
class LinkBaseline {
 public:
  void retake(std::optional<uint32_t> sample) { last_ = sample; }
  uint64_t difference(std::optional<uint32_t> sample);
  std::optional<uint32_t> last() const { return last_; }

 private:
  std::optional<uint32_t> last_;
};

// The day a total belongs to: year, month, week of the year, weekday.
struct StatisticsDay {
  int year = 0, month = 0, week = 0, weekday = 0;
  bool operator==(const StatisticsDay&) const = default;
};
StatisticsDay statisticsDayNow();

// "%dB" up to 1023 (negative counts too), "%.1fKB" below 2^20, "%.2fMB"
// below 2^30, else "%.3fGB".
std::string bytesToAvaiUnit(int64_t count);

// The platform address split at ":": host and port (80 when there is no
// single colon). A port outside 1..65535 gives 0, which the SDK refuses.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
HostPort splitHostPort(const std::string& address);
