// Whole seconds as "HH:MM:SS" text: the recording time of the live page and
// the positions of the playback page.
#pragma once
#include <cstdint>
#include <string>

class QVTimeManager {
 public:
  // Each part has at least two digits; hours are not wrapped (360000 gives
  // "100:00:00").
  static std::string SecondConvertTime(uint32_t seconds);
};
