#include "app/player/qv_time_manager.h"

namespace {
std::string twoDigits(uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }
}  // namespace

std::string QVTimeManager::SecondConvertTime(uint32_t seconds) {
  return twoDigits(seconds / 3600) + ":" + twoDigits(seconds % 3600 / 60) + ":" +
         twoDigits(seconds % 60);
}
