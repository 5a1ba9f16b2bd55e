// Arguments, rates, buffer capacities, raw PCM and resampling of the audio
// codec; the codec-specific round trips have their own files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "tests/sdk/media/media_audio_support.h"

namespace {

using media_test::codec_holder;

constexpr EAudioCodeType k_all_types[] = {AUDIO_CODE_RAW, AUDIO_CODE_SPEEX, AUDIO_CODE_AAC,
                                          AUDIO_CODE_G711A, AUDIO_CODE_G711U,
                                          static_cast<EAudioCodeType>(3)};

// A buffer with a guard area behind the capacity handed to the codec.
struct guarded {
  explicit guarded(int capacity) : cap(capacity), bytes(static_cast<size_t>(capacity) + 64, 0xA5) {}
  void* data() { return bytes.data(); }
  bool guard_intact() const {
    for (size_t i = static_cast<size_t>(cap); i < bytes.size(); ++i)
      if (bytes[i] != 0xA5) return false;
    return true;
  }
  int cap;
  std::vector<uint8_t> bytes;
};

TEST(AudioCodec, RegisteredOnceUnderItsUid) {
  bio_vtbl_t* rec = bio_registry_find("uid.impl.codec.audio");
  ASSERT_NE(rec, nullptr);
  register_codec_audio_interfaces();  // as the SDK initialisation repeats it
  EXPECT_EQ(bio_registry_find("uid.impl.codec.audio"), rec);
  EXPECT_EQ(&codec_audio_r::vtbl()->hdr, rec);
  codec_audio_r c;
  ASSERT_TRUE(c.create());
  EXPECT_EQ(c.retain(), 2);
  EXPECT_EQ(c.release(), 1);
  EXPECT_EQ(c.release(), 0);
  EXPECT_TRUE(c.empty());
}

TEST(AudioCodec, NullArgumentsAndEmptyInputAreRefused) {
  codec_holder codec(AUDIO_CODE_G711A);
  uint8_t out[640];
  uint8_t in[320] = {};
  int len = sizeof(out);
  struct call {
    void* out;
    int* out_len;
    const void* in;
    int in_len;
  };
  const call calls[] = {{nullptr, &len, in, 320}, {out, nullptr, in, 320},
                        {out, &len, nullptr, 320}, {out, &len, in, 0},
                        {out, &len, in, -4}};
  for (const call& c : calls) {
    len = sizeof(out);
    EXPECT_EQ(codec->decode(c.out, c.out_len, c.in, c.in_len, 8000), CODEC_AUDIO_ERR_ARGUMENT);
    EXPECT_EQ(codec->encode(c.out, c.out_len, c.in, c.in_len, 8000), CODEC_AUDIO_ERR_ARGUMENT);
  }
}

TEST(AudioCodec, DecodeRefusesRatesOtherThan8000And16000ForEveryType) {
  for (EAudioCodeType type : k_all_types) {
    codec_holder codec(type);
    uint8_t out[4096];
    uint8_t in[320] = {};
    for (int rate : {11025, 44100, 0, -8000}) {
      int len = sizeof(out);
      EXPECT_EQ(codec->decode(out, &len, in, sizeof(in), rate), CODEC_AUDIO_ERR_CODEC_STATE)
          << "type " << type << " rate " << rate;
    }
  }
}

TEST(AudioCodec, DecodeBeforeInitIsRefused) {
  codec_audio_r c;
  ASSERT_TRUE(c.create());
  c.set_code_type(AUDIO_CODE_G711A);
  uint8_t out[320];
  uint8_t in[160] = {};
  int len = sizeof(out);
  EXPECT_EQ(c.decode(out, &len, in, sizeof(in), 8000), CODEC_AUDIO_ERR_CODEC_STATE);
  c.release();
}

TEST(AudioCodec, UnhandledCodeTypeIsRefused) {
  codec_holder codec(static_cast<EAudioCodeType>(3));
  uint8_t out[640];
  uint8_t in[320] = {};
  int len = sizeof(out);
  EXPECT_EQ(codec->decode(out, &len, in, 160, 8000), CODEC_AUDIO_ERR_DECODE_TYPE);
  len = sizeof(out);
  EXPECT_EQ(codec->encode(out, &len, in, 320, 8000), CODEC_AUDIO_ERR_ENCODE_TYPE);
}

// Too-small output buffers report the size needed and write nothing beyond
// the capacity they were given.
TEST(AudioCodec, SmallOutputBuffersReportTheNeededSize) {
  struct small_case {
    EAudioCodeType type;
    bool encode;
    int capacity;
    int in_len;
    int rate;
    int needed;
    int produced;  // with a buffer of the needed size
  };
  const small_case cases[] = {
      {AUDIO_CODE_G711A, false, 319, 160, 8000, 320, 320},   // one 20 ms frame at 8000 Hz
      {AUDIO_CODE_SPEEX, false, 639, 40, 16000, 640, 640},   // and at 16000 Hz
      {AUDIO_CODE_G711U, false, 320, 200, 8000, 400, 400},   // 200 codes give 200 samples
      {AUDIO_CODE_RAW, false, 320, 300, 8000, 600, 600},     // 300 8-bit samples
      {AUDIO_CODE_RAW, false, 639, 640, 16000, 640, 640},
      {AUDIO_CODE_G711A, true, 200, 320, 8000, 320, 160},    // encode needs 320 at least
      {AUDIO_CODE_G711A, true, 320, 700, 8000, 350, 350},    // 350 samples give 350 codes
      {AUDIO_CODE_RAW, true, 320, 1280, 16000, 640, 640},
  };
  for (const small_case& c : cases) {
    codec_holder codec(c.type);
    guarded out(c.capacity);
    std::vector<uint8_t> in(static_cast<size_t>(c.in_len), 0x11);
    int len = c.capacity;
    const int rc = c.encode ? codec->encode(out.data(), &len, in.data(), c.in_len, c.rate)
                            : codec->decode(out.data(), &len, in.data(), c.in_len, c.rate);
    EXPECT_EQ(rc, CODEC_AUDIO_ERR_OUTPUT) << "type " << c.type << " in " << c.in_len;
    EXPECT_EQ(len, c.needed) << "type " << c.type << " in " << c.in_len;
    EXPECT_TRUE(out.guard_intact()) << "type " << c.type << " in " << c.in_len;

    // With the reported size the same call works.
    guarded big(len);
    const int rc2 = c.encode ? codec->encode(big.data(), &len, in.data(), c.in_len, c.rate)
                             : codec->decode(big.data(), &len, in.data(), c.in_len, c.rate);
    EXPECT_EQ(rc2, 0);
    EXPECT_EQ(len, c.produced);
    EXPECT_TRUE(big.guard_intact());
  }
}

TEST(AudioCodec, RawDecodeWidensBytesOrCopiesAFrame) {
  codec_holder codec(AUDIO_CODE_RAW);
  uint8_t bytes[160];
  for (int i = 0; i < 160; ++i) bytes[i] = static_cast<uint8_t>(i * 37);
  int16_t out[160];
  int len = sizeof(out);
  ASSERT_EQ(codec->decode(out, &len, bytes, 160, 8000), 0);
  EXPECT_EQ(len, 320);
  for (int i = 0; i < 160; ++i) EXPECT_EQ(out[i], static_cast<int8_t>(bytes[i]) * 256) << i;

  // A short block still gives a whole 20 ms frame, padded with silence.
  len = sizeof(out);
  ASSERT_EQ(codec->decode(out, &len, bytes, 10, 8000), 0);
  EXPECT_EQ(len, 320);
  EXPECT_EQ(out[9], static_cast<int8_t>(bytes[9]) * 256);
  EXPECT_EQ(out[10], 0);

  int16_t pcm[320];
  for (int i = 0; i < 320; ++i) pcm[i] = static_cast<int16_t>(i * 97 - 15000);
  for (int rate : {8000, 16000}) {
    int16_t copy[320] = {};
    const int bytes_in = rate / 50 * 2;
    len = sizeof(copy);
    ASSERT_EQ(codec->decode(copy, &len, pcm, bytes_in, rate), 0);
    EXPECT_EQ(len, bytes_in);
    EXPECT_EQ(std::memcmp(copy, pcm, static_cast<size_t>(bytes_in)), 0);
  }
}

TEST(AudioCodec, RawEncodeKeepsTheHighByteAtBothRates) {
  codec_holder codec(AUDIO_CODE_RAW);
  int16_t pcm[320];
  for (int i = 0; i < 320; ++i) pcm[i] = static_cast<int16_t>(i * 201 - 32000);
  for (int rate : {8000, 16000}) {
    const int samples = rate / 50;
    uint8_t out[640];
    int len = sizeof(out);
    ASSERT_EQ(codec->encode(out, &len, pcm, samples * 2, rate), 0);
    ASSERT_EQ(len, samples) << rate;
    for (int i = 0; i < samples; ++i)
      EXPECT_EQ(static_cast<int8_t>(out[i]), pcm[i] >> 8) << rate << " " << i;
  }
}

// 20 ms of a 900 Hz tone at 44100 Hz comes out as at most 160 samples at
// 8000 Hz that still carry the tone.
TEST(AudioCodec, EncodeResamplesForeignRatesTo8000) {
  codec_holder codec(AUDIO_CODE_G711U);
  std::vector<int16_t> pcm(882);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 900.0 * static_cast<double>(i) / 44100));
  uint8_t out[400];
  int len = sizeof(out);
  ASSERT_EQ(codec->encode(out, &len, pcm.data(), 1764, 44100), 0);
  ASSERT_GT(len, 120);
  ASSERT_LE(len, 160);
  // The tone's frequency from the span between its first and last crossing
  // (with hysteresis, so samples near zero do not count).
  int changes = 0, first = -1, last = -1, sign = 0;
  for (int i = 0; i < len; ++i) {
    const int v = g711_ulaw_decode(out[i]);
    const int s = v > 2000 ? 1 : v < -2000 ? -1 : 0;
    if (s != 0 && sign != 0 && s != sign) {
      ++changes;
      if (first < 0) first = i;
      last = i;
    }
    if (s != 0) sign = s;
  }
  ASSERT_GT(changes, 20);
  const double hz = (changes - 1) / 2.0 / ((last - first) / 8000.0);
  EXPECT_NEAR(hz, 900, 45);
}

TEST(AudioCodec, ResamplerFailureIsReported) {
  codec_holder codec(AUDIO_CODE_G711A);
  int16_t pcm[160] = {};
  uint8_t out[320];
  for (int rate : {0, -44100}) {
    int len = sizeof(out);
    EXPECT_EQ(codec->encode(out, &len, pcm, sizeof(pcm), rate), CODEC_AUDIO_ERR_RESAMPLE) << rate;
  }
}

// A short block is coded from exactly the bytes given (the heap block
// makes AddressSanitizer catch any read beyond it); the caller's PCM is
// left as it was.
TEST(AudioCodec, SpeexEncodeReadsOnlyTheGivenBytes) {
  codec_holder codec(AUDIO_CODE_SPEEX);
  for (int rate : {8000, 16000}) {
    auto pcm = std::make_unique<int16_t[]>(50);
    for (int i = 0; i < 50; ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
    std::vector<int16_t> before(pcm.get(), pcm.get() + 50);
    uint8_t out[640];
    int len = sizeof(out);
    ASSERT_EQ(codec->encode(out, &len, pcm.get(), 100, rate), 0);
    EXPECT_GT(len, 0);
    EXPECT_LE(len, rate == 8000 ? 320 : 640);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), pcm.get()));
  }
}

}  // namespace
