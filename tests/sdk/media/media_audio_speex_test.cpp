#include <gtest/gtest.h>

#include <set>

#include "tests/sdk/media/media_audio_support.h"

namespace {

using media_test::codec_holder;

struct round_trip {
  std::vector<int16_t> input;
  std::vector<int16_t> output;
  std::vector<std::vector<uint8_t>> packets;
};

// Speech through one encoder and one decoder, 20 ms per call.
round_trip speech_round_trip(int rate) {
  round_trip r;
  // A folder per test: tests may run in parallel.
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  r.input = media_test::speech(qvtest::output_dir("speex_" + test), rate);
  codec_holder enc(AUDIO_CODE_SPEEX);
  codec_holder dec(AUDIO_CODE_SPEEX);
  const int frame = rate / 50;
  for (size_t off = 0; off + static_cast<size_t>(frame) <= r.input.size(); off += static_cast<size_t>(frame)) {
    std::vector<uint8_t> pkt(640);
    int len = static_cast<int>(pkt.size());
    EXPECT_EQ(enc->encode(pkt.data(), &len, r.input.data() + off, frame * 2, rate), 0);
    pkt.resize(static_cast<size_t>(len));
    int16_t pcm[320];
    int pcm_len = sizeof(pcm);
    EXPECT_EQ(dec->decode(pcm, &pcm_len, pkt.data(), len, rate), 0);
    EXPECT_EQ(pcm_len, frame * 2);
    r.output.insert(r.output.end(), pcm, pcm + frame);
    r.packets.push_back(std::move(pkt));
  }
  r.input.resize(r.output.size());
  return r;
}

TEST(Speex, NarrowbandSpeechRoundTrip) {
  const round_trip r = speech_round_trip(8000);
  ASSERT_GT(r.packets.size(), 100u);
  // Variable bit rate with silence frames: every packet is one of the
  // narrowband frame sizes (5-bit silence, then submodes 1 to 7 and 8).
  const std::set<size_t> frame_sizes = {1, 6, 10, 15, 20, 28, 38, 46, 62};
  std::set<size_t> seen;
  for (const auto& p : r.packets) {
    EXPECT_TRUE(frame_sizes.count(p.size())) << p.size();
    seen.insert(p.size());
  }
  EXPECT_GE(seen.size(), 3u);  // the rate really varies
  EXPECT_GT(media_test::best_snr_db(r.input, r.output, 800), 4.0);
  EXPECT_GT(media_test::envelope_correlation(r.input, r.output, 160, 800), 0.9);
}

TEST(Speex, WidebandSpeechRoundTrip) {
  const round_trip r = speech_round_trip(16000);
  ASSERT_GT(r.packets.size(), 100u);
  // Constant bit rate at quality 0: 4 kbit/s, 10 bytes per 20 ms.
  for (const auto& p : r.packets) EXPECT_EQ(p.size(), 10u);
  // At this rate the waveform is not kept, only the speech's loudness contour.
  EXPECT_GT(media_test::envelope_correlation(r.input, r.output, 320, 1600), 0.85);
}

// A packet that holds two frames gives the first one; the second is dropped.
TEST(Speex, PacketWithTwoFramesDecodesOneFrame) {
  const round_trip r = speech_round_trip(8000);
  // Two loud frames from the middle of the speech.
  size_t i = r.packets.size() / 2;
  while (i + 1 < r.packets.size() && (r.packets[i].size() < 20 || r.packets[i + 1].size() < 20)) ++i;
  ASSERT_LT(i + 1, r.packets.size());
  std::vector<uint8_t> both = r.packets[i];
  both.insert(both.end(), r.packets[i + 1].begin(), r.packets[i + 1].end());

  codec_holder one(AUDIO_CODE_SPEEX);
  codec_holder two(AUDIO_CODE_SPEEX);
  int16_t a[160], b[160];
  int la = sizeof(a), lb = sizeof(b);
  ASSERT_EQ(one->decode(a, &la, r.packets[i].data(), static_cast<int>(r.packets[i].size()), 8000), 0);
  ASSERT_EQ(two->decode(b, &lb, both.data(), static_cast<int>(both.size()), 8000), 0);
  EXPECT_EQ(la, 320);
  EXPECT_EQ(lb, 320);
  EXPECT_TRUE(std::equal(a, a + 160, b));
}

}  // namespace
