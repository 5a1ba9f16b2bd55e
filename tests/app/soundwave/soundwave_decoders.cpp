/*
 * Decodes recordings of the sound-wave set-up signals back into bytes, so a test can check what an
 * encoder produced. For the tone frame, tone_reader walks the samples slot by slot. It requires
 * the last quarter of each slot to be silent and measures candidate tones over the first three
 * quarters with tone_amplitude. read_data_slot turns one slot into bits by scheme, read_data_byte
 * gathers slots into a byte, and uncode removes the optional convolutional code. decode_tone_frame
 * runs these in frame order, while decode_fsk cuts the signal into fixed blocks, reads each by
 * sign correlation and checks block and message CRCs.
 */
#include "tests/app/soundwave/soundwave_decoders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace soundwave_test {

namespace {

// Expected amplitude of a tone that has the slot to itself; schemes that sound several tones at
// once expect it shared among them, e.g. half per tone with two tones, a quarter with four.
constexpr double kFullScale = 16384;
// A tone counts as on above this share of its expected amplitude and as off
// below the other; anything between is a broken slot.
constexpr double kOnShare = 0.7;
// With a = 16384, on means above 11468.8 and off means below 4915.2; a value between them is
// reported through the err text of tone_reader::on.
constexpr double kOffShare = 0.3;

// Control tones: in the pair {kStartHz, kEndHz}, index 0 marks a frame's start slot and index 1
// its end slot.
constexpr double kStartHz = 1030;
constexpr double kEndHz = 1230;
// Data tones are 200 Hz apart: k = 0 is 2030 Hz, k = 3 is 2630 Hz, k = 15 is 5030 Hz.
double tone_hz(int k) { return 2030 + 200 * k; }

// Sample rate from bits 8 to 11 of mode, e.g. mode 0x200 gives index 2, so 16000 Hz. Index 0 or
// anything above 4 gives 0, which decode_tone_frame reports as unsupported.
int rate_of(uint32_t mode) {
  static const int rates[] = {0, 8000, 16000, 32000, 44100};
  const uint32_t i = (mode >> 8) & 0xF;
  return i < 5 ? rates[i] : 0;
}

// Slot duration in ms from the high nibble of the header byte, e.g. 0x23 gives index 2, so 50 ms.
// Index 0 or above 5 gives 0, which makes the data slot length 0 and the header unusable.
int duration_of(uint32_t low_byte) {
  static const int ms[] = {0, 40, 50, 80, 100, 125};
  const uint32_t i = (low_byte >> 4) & 0xF;
  return i < 6 ? ms[i] : 0;
}

std::string hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%x", v);
  return b;
}

// Walks a sample buffer one slot at a time. Each next_slot advances pos_ and aims the tone tests
// at the first three quarters of that slot, so amp, on and one_of always refer to the slot most
// recently taken.
class tone_reader {
 public:
  tone_reader(const int16_t* x, size_t n, int rate) : x_(x), n_(n), rate_(rate) {}

  size_t position() const { return pos_; }

  // Moves to the next slot of s samples; checks its silent quarter.
  std::string next_slot(int s) {
    if (s <= 0) return "slot length 0";
    // pos_ never passes n_, because it only moves after this check, so the subtraction cannot
    // wrap.
    if (n_ - pos_ < static_cast<size_t>(s)) return "signal ends inside a slot at " + at();
    slot_ = x_ + pos_;
    // Only the first three quarters carry tone; e.g. s = 800 gives 600 measured samples and 200
    // samples that must be exactly zero.
    len_ = static_cast<size_t>(3 * s / 4);
    for (size_t i = len_; i < static_cast<size_t>(s); ++i) {
      if (slot_[i] != 0) return "sound in the silent quarter of the slot at " + at();
    }
    pos_ += static_cast<size_t>(s);
    return {};
  }

  // Meaningful only after a successful next_slot, since slot_ and len_ are set there.
  double amp(double f) const { return tone_amplitude(slot_, len_, f, rate_); }

  // Whether the tone is on at amplitude a; sets err when it is neither.
  bool on(double f, double a, std::string* err) const {
    const double v = amp(f);
    if (v > kOnShare * a) return true;
    // Only the first unclear tone is kept in err, so the earliest problem in the slot is the one
    // reported; the tone still counts as off.
    if (v >= kOffShare * a && err->empty()) {
      *err = "unclear tone " + std::to_string(f) + " Hz (" + std::to_string(v) +
             ") in the slot before " + at();
    }
    return false;
  }

  // The one tone that sounds among the candidates, -1 when not exactly one.
  int one_of(const std::vector<double>& freqs, double a, std::string* err) const {
    // Stops at the second tone that is on and answers -1, so candidates after it are not tested
    // for unclear levels.
    int found = -1;
    for (size_t i = 0; i < freqs.size(); ++i) {
      if (on(freqs[i], a, err)) {
        if (found >= 0) return -1;
        found = static_cast<int>(i);
      }
    }
    return found;
  }

  // Called after next_slot has already moved past the slot, which is why the error texts speak of
  // the slot before this position.
  std::string at() const { return "sample " + std::to_string(pos_); }

 private:
  const int16_t* x_;
  size_t n_;
  int rate_;
  size_t pos_ = 0;
  const int16_t* slot_ = nullptr;
  size_t len_ = 0;
};

std::vector<double> tones(int first, int count) {
  std::vector<double> f;
  for (int k = first; k < first + count; ++k) f.push_back(tone_hz(k));
  return f;
}

// Reads one slot of the data scheme; appends its bits (least significant
// first) to *bits, their count to *nbits.
std::string read_data_slot(tone_reader& r, int scheme, int s, uint32_t* bits, int* nbits) {
  std::string err = r.next_slot(s);
  if (!err.empty()) return err;
  // Each slot's bits go above those already read, so the first slot supplies the byte's lowest
  // bits; e.g. scheme 1 reading tones 1, 0, 3, 2 gives 0b10110001 = 0xB1.
  auto put = [&](uint32_t v, int n) {
    *bits |= v << *nbits;
    *nbits += n;
  };
  switch (scheme) {
    case 1:
    case 2: {
      // Scheme 1 sends 2 bits as one of 4 tones and scheme 2 sends 4 bits as one of 16, each at
      // full amplitude.
      const int count = scheme == 1 ? 4 : 16;
      const int v = r.one_of(tones(0, count), kFullScale, &err);
      if (v < 0 && err.empty()) err = "no single tone in the slot before " + r.at();
      // A failed slot still adds its bit count, so the loop in read_data_byte ends and the error
      // surfaces there.
      put(static_cast<uint32_t>(v < 0 ? 0 : v), scheme == 1 ? 2 : 4);
      break;
    }
    case 4: {
      // Two tones sound together, one from tones 0 to 3 and one from tones 4 to 7, each at half
      // amplitude; the first pair gives the low 2 bits.
      const int a = r.one_of(tones(0, 4), kFullScale / 2, &err);
      const int b = r.one_of(tones(4, 4), kFullScale / 2, &err);
      if ((a < 0 || b < 0) && err.empty())
        err = "not one tone per pair in the slot before " + r.at();
      put(static_cast<uint32_t>(a < 0 ? 0 : a), 2);
      put(static_cast<uint32_t>(b < 0 ? 0 : b), 2);
      break;
    }
    case 6:
      for (int k = 0; k < 4; ++k) {
        // Four groups of three tones (0 to 2, 3 to 5, 6 to 8, 9 to 11), each at a quarter
        // amplitude, one group per 2-bit field.
        const int v = r.one_of(tones(3 * k, 3), kFullScale / 4, &err);
        // No tone of the group is the value 3.
        put(static_cast<uint32_t>(v < 0 ? 3 : v), 2);
      }
      break;
    case 3:
    case 5:
    case 7:
    case 8: {
      // On/off schemes: each tone is one bit. Scheme 3 uses 2 tones, 5 uses 4, 7 uses 8 and 8 uses
      // 16, all sharing the full amplitude, e.g. 16384 / 8 = 2048 per tone under scheme 7.
      const int count = scheme == 3 ? 2 : scheme == 5 ? 4 : scheme == 7 ? 8 : 16;
      uint32_t v = 0;
      for (int i = 0; i < count; ++i) {
        if (r.on(tone_hz(i), kFullScale / count, &err)) v |= 1u << i;
      }
      // A byte gives 8 bits at most; the 16-tone scheme leaves the rest off.
      if (count > 8 && (v >> 8) != 0 && err.empty()) err = "tone above bit 7 before " + r.at();
      put(v & 0xFF, count > 8 ? 8 : count);
      break;
    }
    default:
      err = "unknown scheme " + std::to_string(scheme);
  }
  return err;
}

// Reads slots until at least 8 bits are in. Every scheme above yields 2, 4 or 8 bits per slot, so
// the count lands on exactly 8.
std::string read_data_byte(tone_reader& r, int scheme, int s, uint8_t* out) {
  uint32_t bits = 0;
  int nbits = 0;
  while (nbits < 8) {
    std::string err = read_data_slot(r, scheme, s, &bits, &nbits);
    if (!err.empty()) return err;
  }
  if (nbits != 8) return "a byte does not end on a slot boundary";
  *out = static_cast<uint8_t>(bits);
  return {};
}

// Undoes the rate-1/2 code (generators 7 and 5): each pair's second bit is
// b xor p2, the first must then equal b xor p1 xor p2.
std::string uncode(uint32_t coded, uint8_t* out) {
  // p1 and p2 hold the two previous data bits. Example: 0x80 codes to the pairs 11 10 11 00 00 00
  // 00 00, that is coded 0xEC00, and decodes back to 0x80.
  uint32_t p1 = 0, p2 = 0, v = 0;
  for (int i = 0; i < 8; ++i) {
    // The first pair is the top two bits of coded, which come from the high byte that
    // decode_tone_frame reads second. The first data bit becomes the byte's most significant bit.
    const uint32_t pair = (coded >> (14 - 2 * i)) & 3u;
    const uint32_t b = (pair & 1u) ^ p2;
    if ((pair >> 1) != (b ^ p1 ^ p2))
      return "coded pair " + std::to_string(i) + " of " + hex(coded) + " is not a code word";
    v = (v << 1) | b;
    p2 = p1;
    p1 = b;
  }
  *out = static_cast<uint8_t>(v);
  return {};
}

}  // namespace

double tone_amplitude(const int16_t* x, size_t n, double freq, double rate) {
  if (n == 0) return 0;
  // Goertzel recurrence: c is twice the cosine of the tone's phase step per sample, and s1 and s2
  // carry the last two filter outputs.
  const double c = 2 * std::cos(2 * std::numbers::pi * freq / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // Rounding can make power slightly negative, hence the clamp before the square root. The early
  // return for n == 0 keeps this division away from zero.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// Reflected polynomial 0x8C, start value 0, no final xor; an empty input gives 0.
uint8_t crc8_maxim(const uint8_t* bytes, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
  }
  return crc;
}

std::string decode_tone_frame(const int16_t* x, size_t n, uint32_t mode, tone_frame_t* out) {
  const int rate = rate_of(mode);
  if (rate == 0) return "unsupported rate in mode " + hex(mode);
  // Control slots last 100 ms: 800 samples at 8000 Hz, 4410 at 44100 Hz.
  const int control = rate * 100 / 1000;
  tone_reader r(x, n, rate);
  std::string err;

  if (!(err = r.next_slot(control)).empty()) return err;
  // Passes only when the start tone alone sounds; when neither tone or both sound, err may still
  // be empty and only the prefix is returned.
  if (r.one_of({kStartHz, kEndHz}, kFullScale, &err) != 0) return "no start tone. " + err;

  uint32_t header = 0;
  // Four one-of-four control slots give the header 2 bits each, lowest first; e.g. tones 3, 0, 2,
  // 0 make 0x23, which is scheme 3 with 50 ms slots.
  for (int i = 0; i < 4; ++i) {
    if (!(err = r.next_slot(control)).empty()) return err;
    const int v = r.one_of(tones(0, 4), kFullScale, &err);
    if (v < 0) return "no header tone " + std::to_string(i) + ". " + err;
    header |= static_cast<uint32_t>(v) << (2 * i);
  }
  out->header = static_cast<uint8_t>(header);
  const int scheme = static_cast<int>(header & 0xF);
  // Data slot length in samples, e.g. 50 ms at 8000 Hz is 400.
  const int data = rate * duration_of(header) / 1000;
  if (scheme < 1 || scheme > 8 || data <= 0)
    return "header " + hex(header) + " names no usable scheme";

  uint8_t sync = 0;
  // The sync byte is read uncoded, before the coding flag is applied.
  if (!(err = read_data_byte(r, scheme, data, &sync)).empty()) return err;
  if (sync != 0xAA) return "sync byte " + hex(sync);

  // With bit 0x1000 of mode set, each byte arrives as 16 coded bits, a low byte then a high byte,
  // which uncode turns back into one byte.
  const bool conv = (mode & 0x1000) != 0;
  auto read_byte = [&](uint8_t* b) -> std::string {
    if (!conv) return read_data_byte(r, scheme, data, b);
    uint8_t lo = 0, hi = 0;
    std::string e = read_data_byte(r, scheme, data, &lo);
    if (e.empty()) e = read_data_byte(r, scheme, data, &hi);
    if (e.empty()) e = uncode(lo | (static_cast<uint32_t>(hi) << 8), b);
    return e;
  };

  uint8_t len = 0;
  if (!(err = read_byte(&len)).empty()) return err;
  uint8_t crc = 0;
  const bool has_crc = (mode & 0x100) != 0;
  if (has_crc && !(err = read_byte(&crc)).empty()) return err;
  // len comes from the frame itself; a length of 0 leaves the message empty and moves straight on
  // to the end tone.
  out->message.assign(len, 0);
  for (auto& b : out->message) {
    if (!(err = read_byte(&b)).empty()) return err;
  }

  if (!(err = r.next_slot(control)).empty()) return err;
  if (r.one_of({kStartHz, kEndHz}, kFullScale, &err) != 1) return "no end tone. " + err;
  // The CRC covers the message bytes only, not the length byte.
  if (has_crc && crc8_maxim(out->message.data(), len) != crc) return "CRC mismatch";
  // The count includes the end-tone slot.
  out->samples = r.position();
  return {};
}

std::array<uint8_t, 20> fsk_demodulate_block(const int16_t* x) {
  // The burst is 0, +, 0, - (a 4-sample period); its sign carries the bit.
  std::array<uint8_t, 20> bytes{};
  // Each bit takes 16 samples, four periods of the 4-sample burst; sample 1 minus sample 3 of each
  // period gives the sign. Bits are packed most significant first, so bit j = 9 lands in byte 1
  // under mask 0x40. The 160 bits use the first 2560 samples of the block.
  for (int j = 0; j < 160; ++j) {
    const int16_t* s = x + 16 * j;
    long corr = 0;
    for (int k = 0; k < 16; k += 4) corr += static_cast<long>(s[k + 1]) - s[k + 3];
    if (corr > 0) bytes[static_cast<size_t>(j / 8)] |= static_cast<uint8_t>(0x80 >> (j % 8));
  }
  return bytes;
}

std::string decode_fsk(const int16_t* x, size_t n, fsk_message_t* out) {
  if (n == 0 || n % kFskBlockSamples != 0)
    return "sample count " + std::to_string(n) + " is not whole blocks";
  const size_t blocks = n / kFskBlockSamples;
  out->blocks.clear();
  out->frame.clear();
  // Each block is laid out as preamble 0x72, a CRC of bytes 2 to 18, the block number, 16 payload
  // bytes, and the inverted CRC. Payloads are appended in order to form frame.
  for (size_t c = 0; c < blocks; ++c) {
    const auto b = fsk_demodulate_block(x + c * kFskBlockSamples);
    out->blocks.push_back(b);
    const std::string which = "block " + std::to_string(c);
    if (b[0] != 0x72) return which + ": preamble " + hex(b[0]);
    if (crc8_maxim(b.data() + 2, 17) != b[1]) return which + ": CRC mismatch";
    if (b[19] != (b[1] ^ 0xFF)) return which + ": closing byte is not the inverted CRC";
    // The block number is one byte, compared with the block's index.
    if (b[2] != c) return which + ": numbered " + std::to_string(b[2]);
    out->frame.insert(out->frame.end(), b.begin() + 3, b.begin() + 19);
  }
  // frame starts with a little-endian 16-bit message length, then the message CRC, then the
  // message and its padding. n > 0 ensures frame holds at least 16 bytes here.
  const size_t len = out->frame[0] | (static_cast<size_t>(out->frame[1]) << 8);
  // Blocks needed = ceil((len + 3) / 16); e.g. len 20 needs 23 bytes, so 2 blocks. A match also
  // keeps the assign below inside frame.
  if ((len + 3 + 15) / 16 != blocks)
    return "length " + std::to_string(len) + " does not match " + std::to_string(blocks) +
           " blocks";
  out->message.assign(out->frame.begin() + 3, out->frame.begin() + 3 + static_cast<long>(len));
  if (crc8_maxim(out->message.data(), len) != out->frame[2]) return "message CRC mismatch";
  return {};
}

}  // namespace soundwave_test
