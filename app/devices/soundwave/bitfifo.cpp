/*
 * A bit FIFO. put_bits shifts bits into a partial byte and moves each full byte into the ring.
 * get_bits reads whole ring bytes first and, once the ring is empty, takes over the partial input
 * byte so that no bits are stranded.
 */
#include "app/devices/soundwave/bitfifo.h"

#include <cstring>

#include "app/devices/soundwave/result_codes.h"

namespace soundwave {

namespace {
bool ring_full(const bitfifo* f) {
  // One ring byte always stays unused so that full and empty can be told apart, leaving 511 usable
  // bytes; the indices may wrap at 2^32 because 512 divides it.
  return (f->write_index + 1) % BITFIFO_RING_BYTES == f->read_index % BITFIFO_RING_BYTES;
}
bool ring_empty(const bitfifo* f) {
  return f->write_index % BITFIFO_RING_BYTES == f->read_index % BITFIFO_RING_BYTES;
}
}  // namespace

void bitfifo_init(bitfifo* f) { std::memset(f, 0, sizeof(*f)); }

int bitfifo_put_bits(bitfifo* f, unsigned n, uint32_t value) {
  while (n > 0) {
    if (ring_full(f)) return BITFIFO_FULL;
    unsigned take = 8u - f->in_count;
    if (take > n) take = n;
    for (unsigned i = 0; i < take; ++i) {
      // Example: putting 3 bits of 0b101 leaves in_byte 0xA0 with in_count 3; the read path shifts
      // it down by 5 to 0x05.
      f->in_byte = static_cast<uint8_t>((f->in_byte >> 1) | ((value & 1u) << 7));
      value >>= 1;
      ++f->in_count;
    }
    n -= take;
    if (f->in_count == 8) {
      f->ring[f->write_index % BITFIFO_RING_BYTES] = f->in_byte;
      ++f->write_index;
      f->in_byte = 0;
      f->in_count = 0;
    }
  }
  return BITFIFO_OK;
}

int bitfifo_get_bits(bitfifo* f, unsigned n, uint32_t* out) {
  uint32_t result = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (f->out_count == 0) {
      if (!ring_empty(f)) {
        f->out_byte = f->ring[f->read_index % BITFIFO_RING_BYTES];
        ++f->read_index;
        f->out_count = 8;
      } else if (f->in_count > 0) {
        // The partial byte's bits sit at its top.
        f->out_byte = static_cast<uint8_t>(f->in_byte >> (8 - f->in_count));
        f->out_count = f->in_count;
        f->in_byte = 0;
        f->in_count = 0;
      } else {
        // Bits already taken in this call are consumed and lost.
        return BITFIFO_EMPTY;
      }
    }
    if (i < 32) result |= static_cast<uint32_t>(f->out_byte & 1u) << i;
    f->out_byte = static_cast<uint8_t>(f->out_byte >> 1);
    --f->out_count;
  }
  *out = result;
  return BITFIFO_OK;
}

bool bitfifo_is_empty(const bitfifo* f) {
  return f->out_count == 0 && f->in_count == 0 && ring_empty(f);
}

}  // namespace soundwave
