/*
 * CRC-8 over a byte range from a 256-entry table built at compile time, and a rate-1/2
 * convolutional coder that turns each input bit into two output bits from that bit and the two
 * before it.
 */
#include "app/devices/soundwave/audp_coding.h"

#include <array>

namespace soundwave {

namespace {
// Reflected form of x^8 + x^5 + x^4 + 1.
constexpr uint8_t kCrc8Poly = 0x8C;

constexpr std::array<uint8_t, 256> make_crc8_table() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1u) ? (c >> 1) ^ kCrc8Poly : c >> 1;
    t[i] = static_cast<uint8_t>(c);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kCrc8Table = make_crc8_table();
}  // namespace

uint8_t audp_crc8(const uint8_t* bytes, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = kCrc8Table[crc ^ bytes[i]];
  return crc;
}

// Example: k = 2 and value 0b10 give the pair 11 for the first bit, then 10 (p1 = 1), so 0b1110; k
// is clamped to 16 so the 2k output bits fit in 32.
uint32_t audp_conv_encode(unsigned k, uint32_t value) {
  if (k > 16) k = 16;
  uint32_t out = 0;
  uint32_t p1 = 0;  // the previous input bit
  uint32_t p2 = 0;  // the one before
  for (unsigned i = k; i-- > 0;) {
    const uint32_t b = (value >> i) & 1u;
    out = (out << 2) | ((b ^ p1 ^ p2) << 1) | (b ^ p2);
    p2 = p1;
    p1 = b;
  }
  return out;
}

}  // namespace soundwave
