/*
 * Tests the A-law and µ-law G.711 paths of the audio codec in three ways: fixed encode and decode
 * values, every 8-bit code against the sox tool, and every 16-bit sample for a nearby,
 * non-decreasing decoded level. The parameterised tests run once per law_case and write their
 * files into a folder named after the sox encoding, so the two laws never share files. The codec's
 * decode output length and encode input length are counted in bytes, two per sample, while code
 * buffers hold one byte per sample.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "tests/sdk/media/media_audio_support.h"

namespace {

using media_test::codec_holder;

// Pairs a codec type with the name sox takes after -e for the same law, so both sides of each
// comparison use one law.
struct law_case {
  EAudioCodeType type;
  const char* sox_encoding;
};

// Fixture with no state of its own; GetParam() supplies the law_case for each instance.
class G711 : public ::testing::TestWithParam<law_case> {};

TEST(G711Values, WorkedValues) {
  EXPECT_EQ(g711_alaw_encode(0), 0xD5);
  EXPECT_EQ(g711_alaw_decode(0xD5), 8);
  EXPECT_EQ(g711_ulaw_encode(0), 0xFF);
  EXPECT_EQ(g711_ulaw_decode(0xFF), 0);
  EXPECT_EQ(g711_ulaw_encode(-32768), 0x00);
  EXPECT_EQ(g711_ulaw_decode(0x00), -32124);
}

// Every code decodes as sox decodes it, and encodes back to itself (µ-law's
// two zeros both come back as the positive one).
TEST_P(G711, AllCodesMatchSoxAndRoundTrip) {
  const std::string dir = qvtest::output_dir(std::string("g711_codes_") + GetParam().sox_encoding);
  std::vector<uint8_t> codes(256);
  // Fills the codes 0 to 255 so that code c sits at index c and the decoded sample i belongs to
  // code i.
  std::iota(codes.begin(), codes.end(), 0);
  media_test::write_file(dir + "/codes.raw", codes.data(), codes.size());
  media_test::run(std::string("sox -t raw -r 8000 -e ") + GetParam().sox_encoding +
                  " -b 8 -c 1 '" + dir + "/codes.raw' -t raw -e signed -b 16 -c 1 '" + dir +
                  "/linear.raw'");
  const std::vector<int16_t> sox = media_test::to_samples(media_test::read_file(dir + "/linear.raw"));
  ASSERT_EQ(sox.size(), 256u);

  codec_holder codec(GetParam().type);
  std::vector<int16_t> pcm(256);
  // Capacity in bytes for 256 samples of 16 bits; decode overwrites it with the bytes written.
  int out_len = 512;
  ASSERT_EQ(codec->decode(pcm.data(), &out_len, codes.data(), 256, 8000), 0);
  EXPECT_EQ(out_len, 512);
  EXPECT_EQ(pcm, sox);

  // sox codes the same samples back as we do.
  media_test::run(std::string("sox -D -t raw -r 8000 -e signed -b 16 -c 1 '") + dir +
                  "/linear.raw' -t raw -e " + GetParam().sox_encoding + " -b 8 -c 1 '" + dir +
                  "/recoded.raw'");
  const std::vector<uint8_t> sox_codes = media_test::read_file(dir + "/recoded.raw");

  std::vector<uint8_t> back(512);
  out_len = 512;
  // 512 input bytes are the 256 decoded samples; the output must be exactly one code per sample.
  ASSERT_EQ(codec->encode(back.data(), &out_len, pcm.data(), 512, 8000), 0);
  ASSERT_EQ(out_len, 256);
  for (int c = 0; c < 256; ++c) {
    // Code 0x7F decodes to the same level as 0xFF, and the encoder gives 0xFF for it.
    const int expected = (GetParam().type == AUDIO_CODE_G711U && c == 0x7F) ? 0xFF : c;
    EXPECT_EQ(back[c], expected) << "code " << c;
    EXPECT_EQ(back[c], sox_codes.at(c)) << "code " << c;
  }
}

// Over the whole 16-bit range the decoded code never runs backwards and
// stays within half a quantisation step (about 1/32 of the value) of the
// sample; µ-law clips above 32124.
TEST_P(G711, EverySampleQuantisesToANearbyMonotonicLevel) {
  std::vector<int16_t> all(65536);
  // Samples rise from -32768 at index 0 to 32767, so the decoded levels must never fall from one
  // index to the next.
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
  codec_holder codec(GetParam().type);
  std::vector<uint8_t> coded(65536);
  int out_len = 65536;
  ASSERT_EQ(codec->encode(coded.data(), &out_len, all.data(), 131072, 8000), 0);
  ASSERT_EQ(out_len, 65536);
  std::vector<int16_t> level(65536);
  out_len = 131072;
  ASSERT_EQ(codec->decode(level.data(), &out_len, coded.data(), 65536, 8000), 0);
  ASSERT_EQ(out_len, 131072);
  int faults = 0;
  for (int i = 0; i < 65536; ++i) {
    const int s = all[i];
    const int clipped = std::clamp(s, -32124, 32124);
    // The tolerance grows with the level: at a clipped value of 32000 it is 32000 / 32 + 16 =
    // 1016, and near zero it is 16.
    const bool near = std::abs(level[i] - clipped) <= std::abs(clipped) / 32 + 16;
    const bool ordered = i == 0 || level[i] >= level[i - 1];
    // Every fault is counted, but only the first five are reported, so a broken law does not flood
    // the output.
    if ((!near || !ordered) && ++faults <= 5)
      ADD_FAILURE() << "sample " << s << " -> code " << int(coded[i]) << " -> " << level[i];
  }
  EXPECT_EQ(faults, 0);
}

INSTANTIATE_TEST_SUITE_P(Laws, G711,
                         ::testing::Values(law_case{AUDIO_CODE_G711A, "a-law"},
                                           law_case{AUDIO_CODE_G711U, "u-law"}),
                         [](const auto& info) {
                           // Gives each instance a readable suffix in place of the parameter's
                           // index.
                           return info.param.type == AUDIO_CODE_G711A ? "ALaw" : "MuLaw";
                         });

}  // namespace
