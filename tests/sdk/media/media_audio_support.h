// Helpers of the audio codec tests: test signals made with real tools, file
// access, a codec handle that releases itself, and signal-to-noise ratios.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/media/codec_audio.h"
#include "tests/support/test_support.h"

namespace media_test {

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

inline std::vector<int16_t> to_samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

inline void run(const std::string& cmd) {
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Spoken English from espeak-ng as 16-bit mono PCM at `rate`.
inline std::vector<int16_t> speech(const std::string& dir, int rate) {
  const std::string wav = dir + "/speech.wav";
  const std::string raw = dir + "/speech_" + std::to_string(rate) + ".raw";
  run("espeak-ng -s 150 -w '" + wav +
      "' 'The quick brown fox jumps over the lazy dog. Testing the talk back channel.'");
  run("sox -D '" + wav + "' -t raw -r " + std::to_string(rate) +
      " -e signed -b 16 -c 1 '" + raw + "'");
  return to_samples(read_file(raw));
}

// Signal-to-noise ratio in dB of `got` against `ref`, at the delay (0 ..
// max_lag samples, got behind ref) and gain that fit best, so codec delay
// and level changes do not count as noise. The delay is searched on the
// first `window` samples, the ratio taken over the whole signal.
inline double snr_at_lag(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t lag,
                         size_t limit) {
  const size_t n = std::min({ref.size(), got.size() - lag, limit});
  double rr = 0, gg = 0, rg = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = ref[i], g = got[i + lag];
    rr += r * r;
    gg += g * g;
    rg += r * g;
  }
  if (rr == 0 || gg == 0) return -100;
  const double gain = rg / gg;
  const double noise = rr - 2 * gain * rg + gain * gain * gg;
  return 10 * std::log10(rr / std::max(noise, 1e-9));
}

inline double best_snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got,
                          size_t max_lag, size_t window = 16000) {
  double best = -100;
  size_t best_lag = 0;
  for (size_t lag = 0; lag <= max_lag && lag < got.size(); ++lag) {
    const double snr = snr_at_lag(ref, got, lag, window);
    if (snr > best) best = snr, best_lag = lag;
  }
  return best_lag < got.size() ? snr_at_lag(ref, got, best_lag, std::numeric_limits<size_t>::max()) : best;
}

// Correlation of the loudness contours (dB per 20 ms block, `block`
// samples) of two signals, at the best delay up to max_lag samples. Low-rate
// speech coders keep the contour but not the waveform.
inline double envelope_correlation(const std::vector<int16_t>& ref, const std::vector<int16_t>& got,
                                   size_t block, size_t max_lag) {
  auto contour = [block](const std::vector<int16_t>& v, size_t from) {
    std::vector<double> db;
    for (size_t off = from; off + block <= v.size(); off += block) {
      double e = 0;
      for (size_t i = off; i < off + block; ++i) e += double(v[i]) * v[i];
      db.push_back(10 * std::log10(e / double(block) + 1));
    }
    return db;
  };
  const std::vector<double> a = contour(ref, 0);
  double best = -1;
  for (size_t lag = 0; lag <= max_lag; lag += block / 8) {
    const std::vector<double> b = contour(got, lag);
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) break;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= double(n);
    mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      ab += (a[i] - ma) * (b[i] - mb);
      aa += (a[i] - ma) * (a[i] - ma);
      bb += (b[i] - mb) * (b[i] - mb);
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// One codec object of the given code type, initialised.
struct codec_holder {
  explicit codec_holder(EAudioCodeType type) {
    EXPECT_TRUE(c.create());
    c.set_code_type(type);
    EXPECT_EQ(c.init(), 0);
  }
  ~codec_holder() { c.release(); }
  codec_audio_r* operator->() { return &c; }
  codec_audio_r c;
};

}  // namespace media_test
