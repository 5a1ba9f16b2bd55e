// The tone-frame speaker: symbol lists, slots, rendering and reading, and
// round trips through the Goertzel receiver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/devices/soundwave/audp_speaker.h"
#include "app/devices/soundwave/dtmf_gen.h"
#include "app/devices/soundwave/result_codes.h"
#include "tests/app/soundwave/soundwave_decoders.h"

namespace {

using namespace soundwave;
using soundwave_test::decode_tone_frame;
using soundwave_test::tone_amplitude;
using soundwave_test::tone_frame_t;

constexpr uint32_t kSetupMode = 0x144;  // scheme 4, 100 ms, 8000 Hz, CRC
// 8000 samples a second times 100 ms gives 800, the same value the mode-table test expects for
// rate 1, duration 4.
constexpr size_t kSlot = 800;           // samples of every slot of the set-up mode

// Lets unique_ptr free each speaker through audp_speaker_destroy, so a speaker is released even
// when an ASSERT returns early.
struct speaker_deleter {
  void operator()(_audp_speaker* s) const { audp_speaker_destroy(s); }
};
using speaker_ptr = std::unique_ptr<_audp_speaker, speaker_deleter>;

speaker_ptr make_speaker(uint32_t mode) { return speaker_ptr(audp_speaker_create(mode)); }

// Copies the speaker's current symbol list by reading its fields directly.
std::vector<uint16_t> symbols(const _audp_speaker* s) {
  return {s->symbols, s->symbols + s->symbol_count};
}

// Reads `piece` samples at a time and appends whatever each read returned. A short read is kept,
// and only a read of 0 ends the loop.
std::vector<int16_t> read_all(_audp_speaker* s, size_t piece = kSlot) {
  std::vector<int16_t> all;
  std::vector<int16_t> buf(piece);
  size_t got;
  while ((got = audp_speaker_read(s, buf.data(), buf.size())) > 0) {
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<long>(got));
  }
  return all;
}

// A slot's tone sample as the format defines it: x = 2i times pi in single
// precision, the sum of sines scaled and truncated.
int16_t reference_sample(size_t i, std::initializer_list<double> freqs, double amplitude) {
  // The constant is pi rounded to single precision and held as a double. x is 2i·pi, so
  // sin(x·f/8000) is an f Hz tone sampled 8000 times a second. The cast through int32 drops the
  // fraction toward zero before narrowing to int16.
  const double x = static_cast<double>(i + i) * 3.1415927410125732;
  double sum = 0;
  for (double f : freqs) sum += std::sin(x * f / 8000);
  return static_cast<int16_t>(static_cast<int32_t>(sum * amplitude));
}

// The length runs from 0 to max_len inclusive, and the bytes come from the same generator, so the
// messages depend only on the seed.
std::vector<uint8_t> random_message(std::mt19937& rng, size_t max_len) {
  std::vector<uint8_t> m(std::uniform_int_distribution<size_t>(0, max_len)(rng));
  for (auto& b : m) b = static_cast<uint8_t>(rng());
  return m;
}

// Ten symbols render as 14 slots. The start and the four header values take one slot each; sync,
// length, CRC and the byte take two each; the end tone takes one: 5 + 8 + 1 = 14. 0x18 is also the
// CRC-8 of 0x41 in the coding test.
TEST(soundwave, SymbolListOfOneByteFrame) {
  auto s = make_speaker(kSetupMode);
  const uint8_t msg[] = {0x41};
  ASSERT_EQ(audp_speaker_set_data(s.get(), msg, 1), AUDP_OK);
  const std::vector<uint16_t> want = {0x100, 0x200, 0x201, 0x200, 0x201,
                                      0xAA,  0x01,  0x18,  0x41,  0x400};
  EXPECT_EQ(symbols(s.get()), want);
  const auto pcm = read_all(s.get());
  EXPECT_EQ(pcm.size(), 14 * kSlot);
}

// With AUDP_MODE_CONV, a byte's 16-bit code becomes two symbols, low byte first. 0x80 codes to
// 0xEC00, giving 0x00 and then 0xEC. The frame grows from 10 to 13 symbols.
TEST(soundwave, ConvolutionCodedBytesBecomeTwoSymbols) {
  struct {
    uint8_t byte;
    uint16_t low, high;
  } cases[] = {{0x00, 0x00, 0x00}, {0x80, 0x00, 0xEC}};
  for (const auto& c : cases) {
    auto s = make_speaker(kSetupMode | AUDP_MODE_CONV);
    ASSERT_EQ(audp_speaker_set_data(s.get(), &c.byte, 1), AUDP_OK);
    const auto list = symbols(s.get());
    ASSERT_EQ(list.size(), 2u * 1 + 11);
    // Head untouched, the message's pair last before the end tone.
    EXPECT_EQ(list[5], 0xAA);
    EXPECT_EQ(list[list.size() - 3], c.low) << int(c.byte);
    EXPECT_EQ(list[list.size() - 2], c.high) << int(c.byte);
    EXPECT_EQ(list.back(), AUDP_SYM_END);
  }
}

// The first 600 of the 800 samples follow the reference 1030 Hz tone at amplitude 16384, and the
// last 200 are silent. A Goertzel estimate over the 600 samples must land within 2% of 16384.
TEST(soundwave, StartSlotSamples) {
  auto s = make_speaker(kSetupMode);
  const uint8_t msg[] = {0xE4};
  ASSERT_EQ(audp_speaker_set_data(s.get(), msg, 1), AUDP_OK);
  const auto pcm = read_all(s.get());
  ASSERT_EQ(pcm.size(), (2 * 1 + 12) * kSlot);
  const int16_t start[] = {0, 11854, 16365, 10738, -1541, -12866};
  for (size_t i = 0; i < std::size(start); ++i) EXPECT_EQ(pcm[i], start[i]) << i;
  for (size_t i = 0; i < 600; ++i) ASSERT_EQ(pcm[i], reference_sample(i, {1030}, 16384)) << i;
  for (size_t i = 600; i < kSlot; ++i) ASSERT_EQ(pcm[i], 0) << i;
  EXPECT_NEAR(tone_amplitude(pcm.data(), 600, 1030, 8000), 16384, 16384 * 0.02);
}

// Each data slot sounds exactly two of the sixteen tones 2030 + 200k, at 8192, half the start
// tone's amplitude. Here k is 0 and 5, then 2 and 7. The other tones must stay under 10%, and the
// last 200 samples of each slot stay silent.
TEST(soundwave, Scheme4ByteE4Slots) {
  auto s = make_speaker(kSetupMode);
  const uint8_t msg[] = {0xE4};
  ASSERT_EQ(audp_speaker_set_data(s.get(), msg, 1), AUDP_OK);
  const auto pcm = read_all(s.get());
  // Start, 4 header values, then sync, length and CRC at two slots each.
  const int16_t* first = pcm.data() + 11 * kSlot;
  const int16_t want[] = {0, 13844, -8568, -1984, 0, 3063};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(first[i], want[i]) << i;

  struct {
    const int16_t* slot;
    double on[2];
  } slots[] = {{first, {2030, 3030}}, {first + kSlot, {2430, 3430}}};
  for (const auto& sl : slots) {
    for (int k = 0; k < 16; ++k) {
      const double f = 2030 + 200 * k;
      const bool on = f == sl.on[0] || f == sl.on[1];
      const double a = tone_amplitude(sl.slot, 600, f, 8000);
      if (on) {
        EXPECT_NEAR(a, 8192, 8192 * 0.03) << f;
      } else {
        EXPECT_LT(a, 8192 * 0.1) << f;
      }
    }
    for (size_t i = 0; i < 600; ++i) {
      ASSERT_EQ(sl.slot[i], reference_sample(i, {sl.on[0], sl.on[1]}, 8192)) << i;
    }
    for (size_t i = 600; i < kSlot; ++i) ASSERT_EQ(sl.slot[i], 0);
  }
}

// Mode 0x114 has rate 1 and duration 1, so 320 samples. The generator writes exactly one slot:
// tone in the first 240, which is three quarters as at 100 ms, and zeros in the last 80. The check
// asks for only 200 nonzero samples, since a sine can round to 0. Sample 320 keeps its fill.
TEST(soundwave, FortyMillisecondSlotAt8000Hz) {
  const uint32_t mode = 0x114;
  ASSERT_EQ(dtmf_samples_per_symbol(mode), 320);
  std::vector<int16_t> out(400, 0x7777);
  const int32_t tone = 1030;
  ASSERT_EQ(dtmf_gen_symbol(mode, &tone, 1, 1, out.data()), 320);
  size_t loud = 0;
  for (size_t i = 0; i < 240; ++i) loud += out[i] != 0;
  EXPECT_GT(loud, 200u);
  for (size_t i = 240; i < 320; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[320], 0x7777);  // nothing past the slot
}

// The symbol count is n + 9: start, four header values, sync, length, CRC and end, plus one per
// byte. The slot count is 2n + 12, because every byte-valued symbol takes two slots.
TEST(soundwave, SetupFrameTakesTwoSlotsPerByte) {
  for (size_t n : {0u, 1u, 20u, 64u, 255u}) {
    auto s = make_speaker(kSetupMode);
    std::vector<uint8_t> msg(n, 0x5C);
    ASSERT_EQ(audp_speaker_set_data(s.get(), msg.data(), n), AUDP_OK);
    EXPECT_EQ(static_cast<size_t>(s->symbol_count), n + 9);
    EXPECT_EQ(read_all(s.get()).size(), (2 * n + 12) * kSlot) << n;
  }
}

// Reading past the end returns 0, and rewind restarts from the first slot. Pieces of 333 samples
// do not divide 800, so read boundaries fall inside slots.
TEST(soundwave, RewindReplaysTheSameSamples) {
  auto s = make_speaker(kSetupMode);
  const std::string text = "\"S:home\nP:12345678\n\"";
  ASSERT_EQ(
      audp_speaker_set_data(s.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size()),
      AUDP_OK);
  const auto first = read_all(s.get());
  int16_t probe;
  EXPECT_EQ(audp_speaker_read(s.get(), &probe, 1), 0u);
  audp_speaker_rewind(s.get());
  // Odd piece sizes still give the same stream.
  const auto second = read_all(s.get(), 333);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), (2 * text.size() + 12) * kSlot);
}

// A second set_data adds a frame after the first instead of replacing it. The first frame's
// decoded sample count tells where the second begins.
TEST(soundwave, AppendedFramesAccumulate) {
  auto s = make_speaker(kSetupMode);
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {0xFE, 0x00};
  ASSERT_EQ(audp_speaker_set_data(s.get(), a, sizeof(a)), AUDP_OK);
  const auto one = read_all(s.get());
  ASSERT_EQ(audp_speaker_set_data(s.get(), b, sizeof(b)), AUDP_OK);
  // Appending drops the old rendering: the next read starts from the top.
  const auto both = read_all(s.get());
  ASSERT_EQ(both.size(), one.size() + (2 * 2 + 12) * kSlot);
  tone_frame_t f1, f2;
  ASSERT_EQ(decode_tone_frame(both.data(), both.size(), kSetupMode, &f1), "");
  ASSERT_EQ(decode_tone_frame(both.data() + f1.samples, both.size() - f1.samples, kSetupMode, &f2),
            "");
  EXPECT_EQ(f1.message, std::vector<uint8_t>(a, a + 3));
  EXPECT_EQ(f2.message, std::vector<uint8_t>(b, b + 2));
  EXPECT_EQ(f1.samples + f2.samples, both.size());
}

// The counts put AUDP_MAX_SYMBOLS at 512. 255 bytes take 264 symbols, and 239 more take 248, which
// reaches 512. Mode 0x44 has rate index 0, so no CRC symbol: 263 + 248 = 511. A refused frame must
// leave the list exactly as it was.
TEST(soundwave, FramesTheListCannotCarryAreRefused) {
  struct {
    uint32_t mode;
    size_t before;  // message length of a frame appended first (0: none)
    size_t n;
    bool accepted;
  } cases[] = {
      {kSetupMode, 0, 255, true},   // 264 symbols
      {kSetupMode, 0, 256, false},  // the length byte would wrap
      {kSetupMode, 0, 1000, false},
      {kSetupMode | AUDP_MODE_CONV, 0, 250, true},   // 511 symbols
      {kSetupMode | AUDP_MODE_CONV, 0, 251, false},  // 513
      {kSetupMode, 255, 239, true},                  // 264 + 248 = 512
      {kSetupMode, 255, 240, false},                 // 513
      {0x44, 255, 240, true},                        // no CRC byte: 263 + 248
  };
  for (const auto& c : cases) {
    auto s = make_speaker(c.mode);
    std::vector<uint8_t> first(c.before, 0x11);
    if (c.before) {
      ASSERT_EQ(audp_speaker_set_data(s.get(), first.data(), first.size()), AUDP_OK);
    }
    const auto list_before = symbols(s.get());
    std::vector<uint8_t> msg(c.n, 0x22);
    const int rc = audp_speaker_set_data(s.get(), msg.data(), msg.size());
    const std::string what = "mode " + std::to_string(c.mode) + " n " + std::to_string(c.n);
    if (c.accepted) {
      EXPECT_EQ(rc, AUDP_OK) << what;
      EXPECT_EQ(static_cast<size_t>(s->symbol_count),
                list_before.size() + audp_frame_symbols(c.mode, c.n))
          << what;
    } else {
      EXPECT_EQ(rc, AUDP_ERR_NO_ROOM) << what;
      EXPECT_EQ(symbols(s.get()), list_before) << what;
    }
    EXPECT_LE(s->symbol_count, AUDP_MAX_SYMBOLS);
  }
}

// 264 + 248 symbols fill the list to 512. After that a single byte, a header, or even an empty
// frame is refused, and the count does not move.
TEST(soundwave, FullListRefusesSingleSymbols) {
  auto s = make_speaker(kSetupMode);
  std::vector<uint8_t> msg(255, 0x33);
  ASSERT_EQ(audp_speaker_set_data(s.get(), msg.data(), 255), AUDP_OK);
  ASSERT_EQ(audp_speaker_set_data(s.get(), msg.data(), 239), AUDP_OK);
  ASSERT_EQ(s->symbol_count, AUDP_MAX_SYMBOLS);
  EXPECT_EQ(audp_speaker_put_byte(s.get(), 1), AUDP_ERR_NO_ROOM);
  EXPECT_EQ(audp_speaker_put_header(s.get()), AUDP_ERR_NO_ROOM);
  EXPECT_EQ(audp_speaker_set_data(s.get(), nullptr, 0), AUDP_ERR_NO_ROOM);
  EXPECT_EQ(s->symbol_count, AUDP_MAX_SYMBOLS);
}

// An empty message sends length 0 and CRC 0, the CRC-8 of no bytes. Mode 0x104 has duration index
// 0, so slots have 0 samples and the first read returns nothing even though symbols exist.
TEST(soundwave, EmptyMessageAndSilentMode) {
  auto s = make_speaker(kSetupMode);
  ASSERT_EQ(audp_speaker_set_data(s.get(), nullptr, 0), AUDP_OK);
  const std::vector<uint16_t> want = {0x100, 0x200, 0x201, 0x200, 0x201, 0xAA, 0x00, 0x00, 0x400};
  EXPECT_EQ(symbols(s.get()), want);
  // A mode whose slots have no samples renders nothing at all.
  auto silent = make_speaker(0x104);
  ASSERT_EQ(audp_speaker_set_data(silent.get(), nullptr, 0), AUDP_OK);
  int16_t buf[16];
  EXPECT_EQ(audp_speaker_read(silent.get(), buf, 16), 0u);
}

// Thirty-six messages: the two 252-byte ones, 255 zeros, which is the longest frame allowed, an
// empty one and 24 random ones. The decoder must report header 0x44 and use up every rendered
// sample.
TEST(soundwave, RoundTripSetupMode) {
  std::mt19937 rng(0x5eed42);
  std::vector<std::vector<uint8_t>> msgs = {
      {}, std::vector<uint8_t>(252, 0xFF), std::vector<uint8_t>(255, 0x00)};
  for (int i = 0; i < 24; ++i) msgs.push_back(random_message(rng, 252));
  for (const auto& m : msgs) {
    auto s = make_speaker(kSetupMode);
    ASSERT_EQ(audp_speaker_set_data(s.get(), m.data(), m.size()), AUDP_OK);
    const auto pcm = read_all(s.get());
    ASSERT_EQ(pcm.size(), (2 * m.size() + 12) * kSlot);
    tone_frame_t f;
    ASSERT_EQ(decode_tone_frame(pcm.data(), pcm.size(), kSetupMode, &f), "") << m.size();
    EXPECT_EQ(f.header, 0x44);
    EXPECT_EQ(f.message, m);
    EXPECT_EQ(f.samples, pcm.size());
  }
}

// Covers all eight schemes, with and without convolution coding. Each gets three random messages
// of up to 24 bytes, random durations from 1 to 5, and both rates, so frames both with and without
// the CRC byte are tried.
TEST(soundwave, RoundTripEverySchemeAndCoding) {
  std::mt19937 rng(0xd7f5);
  for (uint32_t scheme = 1; scheme <= 8; ++scheme) {
    for (uint32_t conv : {0u, AUDP_MODE_CONV}) {
      for (int i = 0; i < 3; ++i) {
        const uint32_t duration = std::uniform_int_distribution<uint32_t>(1, 5)(rng);
        // The CRC flag is the rate index's low bit: 8000 Hz frames carry a
        // CRC byte, 16000 Hz frames do not.
        const uint32_t rate = 1 + static_cast<uint32_t>(i % 2);
        const uint32_t mode = conv | (rate << 8) | (duration << 4) | scheme;
        const auto m = random_message(rng, 24);
        auto s = make_speaker(mode);
        ASSERT_EQ(audp_speaker_set_data(s.get(), m.data(), m.size()), AUDP_OK);
        const auto pcm = read_all(s.get());
        tone_frame_t f;
        ASSERT_EQ(decode_tone_frame(pcm.data(), pcm.size(), mode, &f), "")
            << std::hex << "mode 0x" << mode << std::dec << " len " << m.size();
        EXPECT_EQ(f.header, mode & 0xFF);
        EXPECT_EQ(f.message, m) << std::hex << mode;
        EXPECT_EQ(f.samples, pcm.size());
      }
    }
  }
}

// 250 bytes is the longest frame accepted with convolution coding: 511 symbols.
TEST(soundwave, RoundTripLongestCodedFrame) {
  std::mt19937 rng(0xc0de);
  std::vector<uint8_t> m(250);
  for (auto& b : m) b = static_cast<uint8_t>(rng());
  const uint32_t mode = kSetupMode | AUDP_MODE_CONV;
  auto s = make_speaker(mode);
  ASSERT_EQ(audp_speaker_set_data(s.get(), m.data(), m.size()), AUDP_OK);
  const auto pcm = read_all(s.get());
  tone_frame_t f;
  ASSERT_EQ(decode_tone_frame(pcm.data(), pcm.size(), mode, &f), "");
  EXPECT_EQ(f.message, m);
}

// Every trace line is captured through the log sink, and the old sink is restored before any
// ASSERT can return. There are 14 slots but 12 lines, so the start and end slots are not traced.
TEST(soundwave, TraceNamesEverySlot) {
  std::vector<std::string> lines;
  auto old = dtmf_set_log_sink([&](const std::string& l) { lines.push_back(l); });
  auto s = make_speaker(kSetupMode);
  const uint8_t msg[] = {0xE4};
  ASSERT_EQ(audp_speaker_set_data(s.get(), msg, 1), AUDP_OK);
  read_all(s.get());
  dtmf_set_log_sink(old);
  // Four header slots, then sync, length, CRC and the byte at two slots each.
  ASSERT_EQ(lines.size(), 4u + 8u);
  EXPECT_EQ(lines[0], "1_4_2:<< 0\n");
  EXPECT_EQ(lines[1], "1_4_2:<< 1\n");
  EXPECT_EQ(lines[4], "2_8_4:<< 2 2\n");  // 0xAA
  EXPECT_EQ(lines[10], "2_8_4:<< 0 1\n");
  EXPECT_EQ(lines[11], "2_8_4:<< 2 3\n");
}

// Scheme 9 is past the last scheme (8) the round-trip test uses. set_data still accepts it, and
// the process only dies while rendering, with a message naming dtmf_gen_data_bits. The threadsafe
// style runs the death check in a freshly started child process.
TEST(soundwave, SchemeOutsideTheTableStopsTheGenerator) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto s = make_speaker(0x149);
  const uint8_t msg[] = {1};
  ASSERT_EQ(audp_speaker_set_data(s.get(), msg, 1), AUDP_OK);
  int16_t buf[16];
  EXPECT_DEATH(audp_speaker_read(s.get(), buf, 16), "dtmf_gen_data_bits");
}

}  // namespace
