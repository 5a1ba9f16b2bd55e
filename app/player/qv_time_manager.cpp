/*
 * Formats a second count as zero-padded "HH:MM:SS" text; 3725 gives "01:02:05".
 */
#include "app/player/qv_time_manager.h"

#include <cstdio>

std::string QVTimeManager::SecondConvertTime(uint32_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds % 3600 / 60,
                seconds % 60);
  return text;
}
