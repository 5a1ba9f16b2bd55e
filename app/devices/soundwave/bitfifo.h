// A small FIFO of bits that feeds the tone generator: bits go in and come out
// least significant first, whole bytes are kept in a 512-byte ring.
#pragma once
#include <cstdint>

namespace soundwave {

constexpr uint32_t BITFIFO_RING_BYTES = 512;

struct bitfifo {
  uint8_t in_byte;       // partial input byte; new bits enter at the top
  uint8_t in_count;      // 0 .. 7
  uint8_t out_byte;      // current output byte; bits leave at the bottom
  uint8_t out_count;     // 0 .. 8
  uint32_t write_index;  // taken modulo the ring size
  uint32_t read_index;
  uint8_t ring[BITFIFO_RING_BYTES];
};

void bitfifo_init(bitfifo* f);
// Appends the n low bits of value. BITFIFO_OK, or BITFIFO_FULL when the ring
// had no free byte (bits taken before that stay in).
int bitfifo_put_bits(bitfifo* f, unsigned n, uint32_t value);
// Takes n (at most 32) bits in put order; the first bit taken is bit 0 of
// *out. BITFIFO_EMPTY, with *out untouched, when the bits run out.
int bitfifo_get_bits(bitfifo* f, unsigned n, uint32_t* out);
bool bitfifo_is_empty(const bitfifo* f);

}  // namespace soundwave
