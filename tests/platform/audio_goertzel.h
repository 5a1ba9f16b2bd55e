// Goertzel power of one frequency in 16-bit mono PCM, for the audio tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace audio_test {

inline std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes, size_t from = 0) {
  std::vector<int16_t> s(bytes.size() > from ? (bytes.size() - from) / 2 : 0);
  if (!s.empty()) std::memcpy(s.data(), bytes.data() + from, s.size() * 2);
  return s;
}

// Power of `hz` in the samples at `rate`, normalised by their count.
inline double goertzel(const std::vector<int16_t>& s, double hz, double rate) {
  if (s.empty()) return 0;
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double p1 = 0, p2 = 0;
  for (int16_t x : s) {
    const double p0 = x + c * p1 - p2;
    p2 = p1;
    p1 = p0;
  }
  return (p1 * p1 + p2 * p2 - c * p1 * p2) / (double(s.size()) * s.size());
}

// True when `hz` is at least `ratio` times stronger than each of the
// neighbouring test frequencies.
inline bool dominant(const std::vector<int16_t>& s, double hz, double rate, double ratio = 100) {
  const double p = goertzel(s, hz, rate);
  for (double other : {hz / 2, hz * 1.5, hz * 2.5})
    if (!(p > ratio * goertzel(s, other, rate))) return false;
  return p > 0;
}

}  // namespace audio_test
