/*
 * Modulates a message into fixed-size blocks of PCM. The message is framed with its length and
 * CRC-8 and cut into 16-byte pieces; each piece, with its block index, is wrapped in a preamble
 * and CRC bytes and sent as one burst per bit. Every block starts from a shared background, a
 * stepped sweep of tones, and each bit's burst is mixed onto it with a sign set by the bit. The
 * tables are built once on first use and only read afterwards.
 */
#include "app/devices/soundwave/fsk.h"

#include <array>
#include <cmath>
#include <cstring>

#include "app/devices/soundwave/audp_coding.h"
#include "app/devices/soundwave/dtmf_gen.h"
#include "app/devices/soundwave/result_codes.h"

namespace soundwave {

namespace {
constexpr float kBurstStep = 1.5707964f;  // a quarter turn: period 4 samples
constexpr float kTurn = 6.2831855f;
constexpr float kLevel = 15000.0f;
constexpr int kLongestPeriod = 34;
constexpr int kShortestPeriod = 19;
constexpr int kRepeats[] = {4, 2, 1};
constexpr int kSweepTotal = FSK_SWEEP_SAMPLES * (4 + 2 + 1);
static_assert(kSweepTotal <= FSK_BLOCK_SAMPLES, "the sweep must fit one block");
// Bits cover the first 2560 samples; the rest keeps the plain background.
static_assert(FSK_BLOCK_BITS * FSK_BURST_SAMPLES <= FSK_BLOCK_SAMPLES);
constexpr uint8_t kPadMultiplier = 49;
constexpr size_t kFrameHead = 3;  // length (2, little-endian) and CRC-8

// The rounding steps of the camera's reference encoder, kept exactly.
int16_t level(float phase) {
  // Sine in double, narrowed to float before scaling; adding 0.5 then truncating rounds positive
  // values to nearest but moves negative ones toward zero, so -7499.5 becomes -7499.
  const float s = static_cast<float>(std::sin(static_cast<double>(phase)));
  return static_cast<int16_t>(static_cast<int32_t>(s * kLevel + 0.5f));
}

int16_t mix(int16_t background, int16_t burst) {
  const int32_t v = background + burst / 2;
  // Example: background 3000 and burst 15000 give 3000 + 7500 = 10500, then 14000, before the
  // clamp to ±FSK_CLAMP.
  int32_t out = (4 * v) / 3;
  if (out > FSK_CLAMP) out = FSK_CLAMP;
  if (out < -FSK_CLAMP) out = -FSK_CLAMP;
  return static_cast<int16_t>(out);
}
}  // namespace

int16_t* fsk_gen_tones(int16_t* table, int r) {
  // Periods run from 34 down to 19 samples, each repeated r times, so one call writes r x (19 +
  // ... + 34) = 424 r samples.
  for (int n = kLongestPeriod; n >= kShortestPeriod; --n) {
    const float w = kTurn / static_cast<float>(n);
    for (int i = 0; i < r * n; ++i) *table++ = level(w * static_cast<float>(i));
  }
  return table;
}

void i_gen_chrip(fsk_tables* t) {
  for (int i = 0; i < FSK_BURST_SAMPLES; ++i) {
    t->burst[i] = level(static_cast<float>(i) * kBurstStep);
    t->negated_burst[i] = static_cast<int16_t>(-t->burst[i]);
  }
  int16_t* p = t->background;
  // Repeats 4, 2 and 1 give 1696, 848 and 424 samples, 2968 in all; the rest of the block is
  // zeroed.
  for (int r : kRepeats) p = fsk_gen_tones(p, r);
  std::memset(p, 0, static_cast<size_t>(t->background + FSK_BLOCK_SAMPLES - p) * sizeof(int16_t));
}

const fsk_tables& fsk_shared_tables() {
  // Built once, on the first call; C++ makes concurrent first callers wait until it is ready.
  static const fsk_tables tables = [] {
    fsk_tables t;
    i_gen_chrip(&t);
    return t;
  }();
  return tables;
}

uint8_t* fsk_byte_to_bits(uint8_t* bits, uint8_t byte) {
  // Most significant bit first, one bit per array byte.
  for (int i = 7; i >= 0; --i) {
    *bits = (byte >> i) & 1u;
    dtmf_log("%d", *bits);
    ++bits;
  }
  dtmf_log(" ");
  return bits;
}

int16_t* fsk_modulate_block(int16_t* out, const uint8_t block[FSK_BLOCK_BYTES]) {
  const fsk_tables& t = fsk_shared_tables();
  const uint8_t k = audp_crc8(block, FSK_BLOCK_BYTES);
  uint8_t sent[FSK_SENT_BYTES];
  sent[0] = FSK_PREAMBLE;
  sent[1] = k;
  std::memcpy(sent + 2, block, FSK_BLOCK_BYTES);
  // The bits carry the preamble, the CRC, the block and the inverted CRC, in that order.
  sent[FSK_SENT_BYTES - 1] = static_cast<uint8_t>(k ^ 0xFF);

  uint8_t bits[FSK_BLOCK_BITS];
  uint8_t* b = bits;
  for (uint8_t byte : sent) b = fsk_byte_to_bits(b, byte);
  dtmf_log();

  std::memcpy(out, t.background, sizeof(t.background));
  for (int j = 0; j < FSK_BLOCK_BITS; ++j) {
    // A one bit adds the burst and a zero bit its negation, over that bit's slot of the background
    // copy.
    const int16_t* p = bits[j] ? t.burst : t.negated_burst;
    int16_t* o = out + j * FSK_BURST_SAMPLES;
    for (int i = 0; i < FSK_BURST_SAMPLES; ++i) o[i] = mix(o[i], p[i]);
  }
  return out + FSK_BLOCK_SAMPLES;
}

int fsk_encode(const uint8_t* message, size_t len, int16_t* out, size_t capacity) {
  // The sent length is 8 bits: refuse what it cannot carry instead of wrapping.
  if (len > FSK_MAX_MESSAGE || (len > 0 && message == nullptr)) return FSK_REFUSED;

  std::array<uint8_t, FSK_FRAME_BYTES> frame;
  // Bytes after the message keep the pattern i x 49 mod 256; for example, byte 6 holds 38.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * kPadMultiplier);
  frame[0] = static_cast<uint8_t>(len & 0xFF);
  frame[1] = static_cast<uint8_t>((len >> 8) & 0xFF);
  frame[2] = audp_crc8(message, len);
  if (len > 0) std::memcpy(frame.data() + kFrameHead, message, len);

  // Example: len 20 gives 23 frame bytes and so two blocks.
  const size_t sent = (len + kFrameHead) & 0xFF;
  const size_t blocks = (sent + 15) / 16;
  const int needed = static_cast<int>(blocks) * FSK_BLOCK_SAMPLES;
  // A null or too-short buffer returns minus the needed sample count, so callers can size the
  // buffer first.
  if (out == nullptr || capacity < static_cast<size_t>(needed)) return -needed;
  if (sent == 0) return 0;

  uint8_t block[FSK_BLOCK_BYTES];
  for (size_t c = 0; 16 * c < sent; ++c) {
    block[0] = static_cast<uint8_t>(c);
    // Byte 0 of each block is its index; the last block's tail carries padding bytes from the
    // frame.
    std::memcpy(block + 1, frame.data() + 16 * c, 16);
    out = fsk_modulate_block(out, block);
  }
  return needed;
}

}  // namespace soundwave
