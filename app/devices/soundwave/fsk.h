// FSK burst encoder of the sound-wave set-up: the message is cut into 16-byte
// blocks, each sent as 160 bits of 16-sample bursts (positive for 1, negated
// for 0) over a slow background sweep. Every constant is part of what the
// camera decodes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace soundwave {

constexpr int FSK_BLOCK_SAMPLES = 3200;
constexpr int FSK_BURST_SAMPLES = 16;  // one bit
constexpr int FSK_BLOCK_BYTES = 17;    // block number + 16 frame bytes
constexpr int FSK_SENT_BYTES = 20;     // preamble, CRC, block, inverted CRC
constexpr int FSK_BLOCK_BITS = FSK_SENT_BYTES * 8;
constexpr size_t FSK_FRAME_BYTES = 4096;
constexpr uint8_t FSK_PREAMBLE = 0x72;
constexpr int FSK_CLAMP = 30000;
// The sent length is (len + 3) & 0xFF: longer messages would wrap it.
constexpr size_t FSK_MAX_MESSAGE = 252;
// Sweep samples of one repeat count: periods 34 down to 19.
constexpr int FSK_SWEEP_SAMPLES = 424;

struct fsk_tables {
  int16_t burst[FSK_BURST_SAMPLES];
  int16_t negated_burst[FSK_BURST_SAMPLES];
  int16_t background[FSK_BLOCK_SAMPLES];
};

// Builds the burst, negated burst and background tables.
void i_gen_chrip(fsk_tables* t);
// Writes the r x 424 sweep samples of one repeat count; returns the position
// after them.
int16_t* fsk_gen_tones(int16_t* table, int r);
// The tables every encoding uses (built once; they never change).
const fsk_tables& fsk_shared_tables();

// Writes the byte's 8 bits as flags, most significant first; returns the
// position after them.
uint8_t* fsk_byte_to_bits(uint8_t* bits, uint8_t byte);
// Writes the 3200 samples of one block; returns the position after them.
int16_t* fsk_modulate_block(int16_t* out, const uint8_t block[FSK_BLOCK_BYTES]);

// Encodes the message into out (capacity in samples). Returns the samples
// written; -(samples needed), writing nothing, when out is absent or too
// small; FSK_REFUSED for a message longer than FSK_MAX_MESSAGE.
int fsk_encode(const uint8_t* message, size_t len, int16_t* out, size_t capacity);

}  // namespace soundwave
