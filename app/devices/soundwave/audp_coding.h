// The tone frame's error checks: CRC-8/MAXIM and the rate-1/2 convolutional
// coder (constraint length 3, generators 7 and 5 octal).
#pragma once
#include <cstddef>
#include <cstdint>

namespace soundwave {

uint8_t audp_crc8(const uint8_t* bytes, size_t n);
// Codes the k low bits of value (k at most 16), most significant first, from
// state 0; the pair of the first bit ends in the top two bits of the result.
uint32_t audp_conv_encode(unsigned k, uint32_t value);

}  // namespace soundwave
