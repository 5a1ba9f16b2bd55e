// Bit FIFO, CRC-8/MAXIM, convolutional coder and the mode table.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/devices/soundwave/audp_coding.h"
#include "app/devices/soundwave/bitfifo.h"
#include "app/devices/soundwave/dtmf_gen.h"
#include "app/devices/soundwave/result_codes.h"

namespace {

using namespace soundwave;

TEST(soundwave, BitFifoHolds511BytesAndRefusesTheNext) {
  bitfifo f;
  bitfifo_init(&f);
  for (int i = 0; i < 511; ++i) {
    ASSERT_EQ(bitfifo_put_bits(&f, 8, static_cast<uint32_t>(i * 7)), BITFIFO_OK) << i;
  }
  EXPECT_EQ(bitfifo_put_bits(&f, 8, 0x5A), BITFIFO_FULL);
  EXPECT_EQ(bitfifo_put_bits(&f, 1, 1), BITFIFO_FULL);
  // Every stored byte comes back unchanged and in order.
  for (int i = 0; i < 511; ++i) {
    uint32_t v = 0xFFFF;
    ASSERT_EQ(bitfifo_get_bits(&f, 8, &v), BITFIFO_OK);
    ASSERT_EQ(v, static_cast<uint32_t>(i * 7) & 0xFF) << i;
  }
  EXPECT_TRUE(bitfifo_is_empty(&f));
  uint32_t untouched = 0x1234;
  EXPECT_EQ(bitfifo_get_bits(&f, 1, &untouched), BITFIFO_EMPTY);
  EXPECT_EQ(untouched, 0x1234u);
}

TEST(soundwave, BitFifoKeepsBitOrderAcrossWidthsAndWraps) {
  bitfifo f;
  bitfifo_init(&f);
  // Many rounds push the indices around the ring several times.
  for (int round = 0; round < 300; ++round) {
    std::vector<int> sent;
    const unsigned widths[] = {3, 8, 5, 1, 12, 2, 7};
    uint32_t value = 0x9E3779B9u * static_cast<uint32_t>(round + 1);
    for (unsigned w : widths) {
      ASSERT_EQ(bitfifo_put_bits(&f, w, value), BITFIFO_OK);
      for (unsigned b = 0; b < w; ++b) sent.push_back((value >> b) & 1);
      value = value * 1103515245u + 12345u;
    }
    // 38 bits: 4 whole bytes and 6 bits still partial.
    EXPECT_FALSE(bitfifo_is_empty(&f));
    std::vector<int> got;
    const unsigned reads[] = {6, 1, 9, 16, 4, 2};
    for (unsigned w : reads) {
      uint32_t v = 0;
      ASSERT_EQ(bitfifo_get_bits(&f, w, &v), BITFIFO_OK) << "round " << round;
      for (unsigned b = 0; b < w; ++b) got.push_back((v >> b) & 1);
    }
    ASSERT_EQ(got, sent) << "round " << round;
    ASSERT_TRUE(bitfifo_is_empty(&f));
  }
}

TEST(soundwave, BitFifoShortReadLosesWhatItTook) {
  bitfifo f;
  bitfifo_init(&f);
  ASSERT_EQ(bitfifo_put_bits(&f, 3, 0x5), BITFIFO_OK);
  uint32_t v = 0xAB;
  EXPECT_EQ(bitfifo_get_bits(&f, 4, &v), BITFIFO_EMPTY);
  EXPECT_EQ(v, 0xABu);
  EXPECT_TRUE(bitfifo_is_empty(&f));
}

TEST(soundwave, Crc8Maxim) {
  struct {
    std::vector<uint8_t> bytes;
    uint8_t crc;
  } cases[] = {
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1},
      {{0x41}, 0x18},
      {{}, 0x00},
      {{0x00, 0x01, 0x00, 0x18, 0x41, 0xC4, 0xF5, 0x26, 0x57, 0x88, 0xB9, 0xEA, 0x1B, 0x4C, 0x7D,
        0xAE, 0xDF},
       0xDF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audp_crc8(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes.size() << " bytes";
  }
}

TEST(soundwave, ConvolutionalCoderStateTable) {
  // (p2 p1) state, input bit -> output pair, as the coder's table lists them.
  struct {
    uint32_t p2, p1, bit, pair, next;
  } table[] = {
      {0, 0, 0, 0, 0}, {0, 0, 1, 3, 1}, {0, 1, 0, 2, 2}, {0, 1, 1, 1, 3},
      {1, 0, 0, 3, 0}, {1, 0, 1, 0, 1}, {1, 1, 0, 1, 2}, {1, 1, 1, 2, 3},
  };
  for (const auto& t : table) {
    // Feeding p2, p1 from state 0 reaches the state; the last pair is the
    // output for the bit.
    const uint32_t coded = audp_conv_encode(3, (t.p2 << 2) | (t.p1 << 1) | t.bit);
    EXPECT_EQ(coded & 3u, t.pair) << "state " << (t.p1 + 2 * t.p2) << " bit " << t.bit;
    // The next state shows in the pair a following 0 bit gives.
    const uint32_t after = audp_conv_encode(4, (t.p2 << 3) | (t.p1 << 2) | (t.bit << 1)) & 3u;
    const uint32_t expect_after[] = {0, 2, 3, 1};  // bit 0 from states 0..3
    EXPECT_EQ(after, expect_after[t.next]) << "state " << (t.p1 + 2 * t.p2) << " bit " << t.bit;
  }
}

TEST(soundwave, ConvolutionalCoderBytes) {
  EXPECT_EQ(audp_conv_encode(8, 0x00), 0x0000u);
  EXPECT_EQ(audp_conv_encode(8, 0x80), 0xEC00u);  // pairs 3, 2, 3, 0, 0, 0, 0, 0
}

TEST(soundwave, SamplesPerSlotFromTheModeTable) {
  struct {
    uint32_t rate_index, duration_index;
    int32_t samples;
  } cases[] = {
      {1, 1, 320},    // 8000 Hz, 40 ms
      {1, 4, 800},    // 8000 Hz, 100 ms
      {2, 2, 800},    // 16000 Hz, 50 ms
      {3, 3, 2560},   // 32000 Hz, 80 ms
      {4, 5, 5512},   // 44100 Hz, 125 ms, truncated
      {1, 0, 0},      // 0 ms
      {0, 4, 0},      // rate 0
      {1, 6, 16240},  // past the durations: the first tone, 2030
      {5, 4, 0},      // past the rates: the first duration, 0
      {6, 4, 4},      // rate index 6 reads the duration 40
  };
  for (const auto& c : cases) {
    const uint32_t mode = (c.rate_index << 8) | (c.duration_index << 4) | 1;
    EXPECT_EQ(dtmf_samples_per_symbol(mode), c.samples) << std::hex << mode;
  }
}

TEST(soundwave, ToneTable) {
  for (unsigned k = 0; k < 16; ++k)
    EXPECT_EQ(dtmf_tone_hz(k), static_cast<int32_t>(2030 + 200 * k));
  EXPECT_EQ(dtmf_control_mode(0x144), 0x141u);
  EXPECT_EQ(dtmf_control_mode(0x1318), 0x341u);
}

}  // namespace
