// The FSK burst encoder: tables, blocks as sent, sample values, size query,
// refusals and round trips through the correlating receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/devices/soundwave/fsk.h"
#include "app/devices/soundwave/result_codes.h"
#include "tests/app/soundwave/soundwave_decoders.h"

namespace {

using namespace soundwave;
using soundwave_test::decode_fsk;
using soundwave_test::fsk_message_t;

// Fill value for output buffers: a sample still holding it afterwards shows that fsk_encode never
// wrote there.
constexpr int16_t kUntouched = 0x3C3C;

// Encodes in two calls. With a null destination, fsk_encode returns the size negated. The buffer
// is then made exactly that long, and the second call must return the same count as a positive
// number. A non-negative first answer is recorded as a failure and gives an empty vector, so the
// callers' size checks fail instead of reading a bad buffer.
std::vector<int16_t> encode(const std::vector<uint8_t>& m) {
  const int need = fsk_encode(m.data(), m.size(), nullptr, 0);
  EXPECT_LT(need, 0) << m.size();
  if (need >= 0) return {};
  std::vector<int16_t> out(static_cast<size_t>(-need), kUntouched);
  EXPECT_EQ(fsk_encode(m.data(), m.size(), out.data(), out.size()), -need);
  return out;
}

// Builds a repeatable message whose bytes step by 17 from the seed, wrapping modulo 256: seed 0x30
// gives 0x30, 0x41, 0x52 and so on.
std::vector<uint8_t> message_of(size_t n, uint8_t seed) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(seed + 17 * i);
  return m;
}

// The burst repeats every four samples, and its negated copy must mirror it sample for sample.
TEST(soundwave, FskBurstTable) {
  fsk_tables t;
  i_gen_chrip(&t);
  const int16_t period[] = {0, 15000, 0, -14999};
  for (int i = 0; i < FSK_BURST_SAMPLES; ++i) {
    EXPECT_EQ(t.burst[i], period[i % 4]) << i;
    EXPECT_EQ(t.negated_burst[i], -period[i % 4]) << i;
  }
  // 2968 sweep samples, then silence.
  for (int i = 2968; i < FSK_BLOCK_SAMPLES; ++i) ASSERT_EQ(t.background[i], 0) << i;
  // Shows that the sweep reaches its last sample, so the silence check above cannot pass on a
  // table that is all zero.
  EXPECT_NE(t.background[2967], 0);
}

TEST(soundwave, FskBlocksAsSent) {
  // Padding byte at frame offset i is (i * 49) & 0xFF.
  struct {
    std::vector<uint8_t> message;
    std::vector<std::vector<uint8_t>> blocks;  // bytes 2..18 of each sent block
  } cases[] = {
      {{},
       {{0x00, 0x00, 0x00, 0x00, 0x93, 0xC4, 0xF5, 0x26, 0x57, 0x88, 0xB9, 0xEA, 0x1B, 0x4C, 0x7D,
         0xAE, 0xDF}}},
      {{0x41},
       {{0x00, 0x01, 0x00, 0x18, 0x41, 0xC4, 0xF5, 0x26, 0x57, 0x88, 0xB9, 0xEA, 0x1B, 0x4C, 0x7D,
         0xAE, 0xDF}}},
  };
  // Each case decodes the encoder's own output and compares block bytes 2 to 18, leaving out the
  // first two bytes and the last one.
  for (const auto& c : cases) {
    const auto pcm = encode(c.message);
    fsk_message_t d;
    ASSERT_EQ(decode_fsk(pcm.data(), pcm.size(), &d), "");
    ASSERT_EQ(d.blocks.size(), c.blocks.size());
    for (size_t b = 0; b < c.blocks.size(); ++b) {
      EXPECT_EQ(std::vector<uint8_t>(d.blocks[b].begin() + 2, d.blocks[b].begin() + 19),
                c.blocks[b]);
    }
    EXPECT_EQ(d.message, c.message);
  }
  // The whole 20 bytes of the one-byte message.
  const std::array<uint8_t, 20> sent = {0x72, 0xDF, 0x00, 0x01, 0x00, 0x18, 0x41, 0xC4, 0xF5, 0x26,
                                        0x57, 0x88, 0xB9, 0xEA, 0x1B, 0x4C, 0x7D, 0xAE, 0xDF, 0x20};
  // A one-byte message fits one 3200-sample block; demodulating that block must give all 20 sent
  // bytes, including the three the loop above skipped.
  const auto pcm = encode({0x41});
  ASSERT_EQ(pcm.size(), 3200u);
  EXPECT_EQ(soundwave_test::fsk_demodulate_block(pcm.data()), sent);
}

// The frame is 3 bytes plus the message, sent in 16-byte blocks. 0 bytes give 3, padded by 13 in
// one block; 13 give exactly 16; 14 give 17, so two blocks; 24 give 27, padded by 5 up to 32; 252
// give 255, so 16 blocks.
TEST(soundwave, FskLengthsAndPadding) {
  struct {
    size_t len;
    size_t blocks;
    std::vector<uint8_t> tail;  // frame bytes after the message in the last block
  } cases[] = {
      {0, 1, {0x93, 0xC4, 0xF5, 0x26, 0x57, 0x88, 0xB9, 0xEA, 0x1B, 0x4C, 0x7D, 0xAE, 0xDF}},
      {13, 1, {}},  // exactly 16 bytes sent
      {14, 2, {}},
      {24, 2, {0x2B, 0x5C, 0x8D, 0xBE, 0xEF}},
      {252, 16, {}},
  };
  for (const auto& c : cases) {
    const auto m = message_of(c.len, 0x30);
    const auto pcm = encode(m);
    ASSERT_EQ(pcm.size(), c.blocks * 3200) << c.len;
    fsk_message_t d;
    ASSERT_EQ(decode_fsk(pcm.data(), pcm.size(), &d), "") << c.len;
    EXPECT_EQ(d.message, m);
    // The message starts after 3 frame bytes, so `end` is the frame offset just past it.
    const size_t end = 3 + c.len;
    // Only cases with padding check the frame's length and tail; full blocks skip both.
    if (!c.tail.empty()) {
      ASSERT_EQ(d.frame.size(), end + c.tail.size()) << c.len;
      EXPECT_EQ(std::vector<uint8_t>(d.frame.begin() + static_cast<long>(end), d.frame.end()),
                c.tail)
          << c.len;
    }
  }
}

TEST(soundwave, FskFirstSamplesOfEveryBlock) {
  const auto pcm = encode(message_of(40, 0x77));
  ASSERT_EQ(pcm.size(), 3u * 3200);
  const int16_t head[] = {0, -6325, 7225};
  const int16_t at16[] = {3674, 10000, -3673, -17222};
  // Forty bytes make a 43-byte frame, so 3 blocks. At 16 samples a bit, the 20 sent bytes fill
  // samples 0 to 2559 (20 × 8 × 16), and the tail from 2560 on carries only background.
  for (size_t b = 0; b < 3; ++b) {
    const int16_t* blk = pcm.data() + 3200 * b;
    for (size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(blk[i], head[i]) << b << ":" << i;
    for (size_t i = 0; i < std::size(at16); ++i) EXPECT_EQ(blk[16 + i], at16[i]) << b;
    // The unscaled tail is the same in every block and ends in silence.
    EXPECT_TRUE(std::equal(blk + 2560, blk + 3200, pcm.data() + 2560)) << b;
    for (size_t i = 2968; i < 3200; ++i) ASSERT_EQ(blk[i], 0) << b << ":" << i;
  }
}

// Sample s of bit b is 16b + k. It is the background plus half the burst, with the burst negated
// for a 0 bit, then scaled by 4/3. Block byte 4 is sent byte 6 because of the two leading sent
// bytes, so its bits are 48 to 55.
TEST(soundwave, FskBitsDifferOnlyInTheBurstSign) {
  // 0x00 and 0xFF in the same place flip 8 bits of the one block.
  const auto zero = encode({0x00});
  const auto ones = encode({0xFF});
  fsk_tables t;
  i_gen_chrip(&t);
  ASSERT_EQ(zero.size(), ones.size());
  // Message byte is block byte 4: sent byte 6, bits 48..55.
  for (size_t bit = 48; bit < 56; ++bit) {
    for (size_t k = 0; k < 16; ++k) {
      const size_t s = 16 * bit + k;
      const int bg = t.background[s];
      // Int arithmetic truncates toward zero at each division, so the expected value must keep
      // this exact order of operations.
      EXPECT_EQ(zero[s], (4 * (bg + t.negated_burst[k] / 2)) / 3) << s;
      EXPECT_EQ(ones[s], (4 * (bg + t.burst[k] / 2)) / 3) << s;
    }
  }
}

// The block count is the frame length rounded up to whole blocks, (len + 3 + 15) / 16. A null
// destination gets the negative size whatever capacity is passed. A destination one sample short
// gets the same answer and is left unwritten.
TEST(soundwave, FskSizeQueryAndShortDestination) {
  for (size_t len : {0u, 1u, 13u, 14u, 24u, 100u, 252u}) {
    const auto m = message_of(len, 1);
    const int blocks = static_cast<int>((len + 3 + 15) / 16);
    EXPECT_EQ(fsk_encode(m.data(), len, nullptr, 0), -blocks * 3200) << len;
    EXPECT_EQ(fsk_encode(m.data(), len, nullptr, 100000), -blocks * 3200) << len;
    std::vector<int16_t> out(static_cast<size_t>(blocks) * 3200 - 1, kUntouched);
    EXPECT_EQ(fsk_encode(m.data(), len, out.data(), out.size()), -blocks * 3200) << len;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == kUntouched; }))
        << len;
  }
}

// 252 is the longest length the other tests encode. From 253 up, both the size query and a call
// with a large buffer return FSK_REFUSED and write nothing.
TEST(soundwave, FskRefusesWhatTheLengthByteCannotCarry) {
  for (size_t len : {253u, 254u, 300u, 4093u, 4094u}) {
    const auto m = message_of(len, 2);
    std::vector<int16_t> out(20 * 3200, kUntouched);
    EXPECT_EQ(fsk_encode(m.data(), len, nullptr, 0), FSK_REFUSED) << len;
    EXPECT_EQ(fsk_encode(m.data(), len, out.data(), out.size()), FSK_REFUSED) << len;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == kUntouched; }))
        << len;
  }
}

// The fixed seed makes the 63 messages repeatable: an empty one, all 0xFF and all 0x00 at 252
// bytes, and 60 random lengths from 0 to 252. Every sample must stay within ±30000 and decode back
// to the message.
TEST(soundwave, FskRoundTripsStayInRange) {
  std::mt19937 rng(0xf5c);
  std::vector<std::vector<uint8_t>> msgs = {
      {}, std::vector<uint8_t>(252, 0xFF), std::vector<uint8_t>(252, 0x00)};
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> m(std::uniform_int_distribution<size_t>(0, 252)(rng));
    for (auto& b : m) b = static_cast<uint8_t>(rng());
    msgs.push_back(m);
  }
  for (const auto& m : msgs) {
    const auto pcm = encode(m);
    ASSERT_EQ(pcm.size(), (m.size() + 3 + 15) / 16 * 3200);
    for (int16_t v : pcm) ASSERT_TRUE(v >= -30000 && v <= 30000) << v;
    fsk_message_t d;
    ASSERT_EQ(decode_fsk(pcm.data(), pcm.size(), &d), "") << m.size();
    EXPECT_EQ(d.message, m);
  }
}

}  // namespace
