#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "tests/sdk/media/media_audio_support.h"

namespace {

using media_test::codec_holder;

constexpr int k_frame_samples = 1024;
constexpr int k_frame_bytes = 2 * k_frame_samples;
// What one decoded frame fills: 1024 two-channel 16-bit sample pairs.
constexpr int k_decoded_frame_bytes = 2 * k_frame_bytes;
constexpr int k_max_adts_frame = 8192 + 7;  // what the encoder asks room for
constexpr int k_plausible_frame = 1024;     // 6144 bits a frame on average, some overshoot

// Splits an ADTS stream into its frames.
std::vector<std::vector<uint8_t>> adts_frames(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> frames;
  size_t off = 0;
  while (off + 7 <= s.size()) {
    EXPECT_EQ(s[off], 0xFF);
    EXPECT_EQ(s[off + 1] & 0xF6, 0xF0);
    const size_t len = ((s[off + 3] & 3u) << 11) | (size_t{s[off + 4]} << 3) | (s[off + 5] >> 5);
    if (len < 7 || off + len > s.size()) break;
    frames.emplace_back(s.begin() + static_cast<long>(off),
                        s.begin() + static_cast<long>(off + len));
    off += len;
  }
  return frames;
}

std::string capture(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  char buf[256];
  while (p && fgets(buf, sizeof(buf), p.get())) out += buf;
  return out;
}

struct aac_rate {
  int rate;
  int block_bytes;  // what one call hands the encoder
  int adts_rate_index;
};

class AacEncode : public ::testing::TestWithParam<aac_rate> {};

// Blocks are collected into frames of 1024 samples; the remainder of a block
// carries over into the next frame. The encoder's first frame only fills its
// look-ahead, every later frame comes out as one ADTS frame that FAAD2 (our
// decoder) and FFmpeg both decode back to speech.
TEST_P(AacEncode, SpeechFramesComeOutAsAdtsAndDecodeBack) {
  const aac_rate p = GetParam();
  const std::string dir = qvtest::output_dir("aac_encode_" + std::to_string(p.rate));
  const std::vector<int16_t> pcm = media_test::speech(dir, p.rate);
  const size_t block_samples = static_cast<size_t>(p.block_bytes / 2);

  codec_holder enc(AUDIO_CODE_AAC);
  std::vector<uint8_t> stream;
  std::vector<int> frame_blocks;
  int block = 0;
  for (size_t off = 0; off + block_samples <= pcm.size(); off += block_samples) {
    ++block;
    std::vector<uint8_t> out(k_max_adts_frame);
    int len = static_cast<int>(out.size());
    ASSERT_EQ(enc->encode(out.data(), &len, pcm.data() + off, p.block_bytes, p.rate), 0);
    const bool completes =
        block * p.block_bytes / k_frame_bytes > (block - 1) * p.block_bytes / k_frame_bytes;
    const bool first_frame = block * p.block_bytes / k_frame_bytes == 1;
    if (completes && !first_frame) {
      ASSERT_GT(len, 7) << "block " << block;
      ASSERT_LE(len, k_plausible_frame);
      const auto frames = adts_frames({out.begin(), out.begin() + len});
      ASSERT_EQ(frames.size(), 1u) << "block " << block;
      EXPECT_EQ(frames[0].size(), static_cast<size_t>(len));
      EXPECT_EQ((out[2] >> 2) & 0x0F, p.adts_rate_index);  // sampling rate
      EXPECT_EQ(((out[2] & 1) << 2) | (out[3] >> 6), 1);   // one channel
      EXPECT_EQ(out[2] >> 6, 1);                           // AAC LC
      frame_blocks.push_back(block);
      stream.insert(stream.end(), out.begin(), out.begin() + len);
    } else {
      EXPECT_EQ(len, 0) << "block " << block;
    }
  }
  ASSERT_GT(frame_blocks.size(), 20u);
  if (p.block_bytes == 320) {
    // 6.4 blocks per frame: frames complete on blocks 7, 13, 20, 26, ...
    EXPECT_EQ(std::vector<int>(frame_blocks.begin(), frame_blocks.begin() + 4),
              (std::vector<int>{13, 20, 26, 32}));
  }

  // Our decoder: the first frame primes it; every later one is 1024 sample
  // pairs, the one channel given to both.
  codec_holder dec(AUDIO_CODE_AAC);
  std::vector<int16_t> decoded;
  const auto frames = adts_frames(stream);
  ASSERT_EQ(frames.size(), frame_blocks.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<int16_t> o(4096);
    int len = 8192;
    const int rc =
        dec->decode(o.data(), &len, frames[i].data(), static_cast<int>(frames[i].size()), p.rate);
    if (i == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(len, 0);
      continue;
    }
    ASSERT_EQ(rc, 0) << "frame " << i;
    ASSERT_EQ(len, k_decoded_frame_bytes) << "frame " << i;
    for (int k = 0; k < k_frame_samples; ++k) {
      ASSERT_EQ(o[2 * k], o[2 * k + 1]) << "frame " << i << " sample " << k;
      decoded.push_back(o[2 * k]);
    }
  }
  EXPECT_GT(media_test::best_snr_db(pcm, decoded, 4 * k_frame_samples), 20.0);

  // FFmpeg reads the same stream as 1-channel AAC at the encoding rate.
  const std::string file = dir + "/ours.aac";
  media_test::write_file(file, stream.data(), stream.size());
  EXPECT_EQ(
      capture(
          "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
          file + "'"),
      "aac," + std::to_string(p.rate) + ",1\n");
  media_test::run("ffmpeg -v error -y -i '" + file + "' -f s16le -ac 1 '" + dir + "/ffmpeg.raw'");
  const auto by_ffmpeg = media_test::to_samples(media_test::read_file(dir + "/ffmpeg.raw"));
  EXPECT_GT(media_test::best_snr_db(pcm, by_ffmpeg, 4 * k_frame_samples), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, AacEncode,
                         ::testing::Values(aac_rate{8000, 320, 11}, aac_rate{16000, 640, 8}),
                         [](const auto& info) { return "Hz" + std::to_string(info.param.rate); });

// Left and right of one decoded frame.
struct channels_t {
  std::vector<int16_t> left, right;
};
channels_t split(const std::vector<int16_t>& interleaved, size_t frames) {
  channels_t c;
  for (size_t k = 0; k < frames; ++k) {
    c.left.push_back(interleaved[2 * k]);
    c.right.push_back(interleaved[2 * k + 1]);
  }
  return c;
}

// ADTS streams made by FFmpeg decode to 1024 interleaved sample pairs per
// frame at the stream's own rate, whatever the channel count: a mono
// stream's one channel goes to both sides, a stereo stream keeps its two.
TEST(AacDecode, FfmpegStreamsDecodeToTwoChannelsAtTheirRate) {
  const struct {
    int rate;
    int channels;
  } cases[] = {{8000, 1}, {16000, 1}, {8000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const std::string dir = qvtest::output_dir("aac_decode_" + std::to_string(c.rate) + "_" +
                                               std::to_string(c.channels));
    const std::string rate = std::to_string(c.rate);
    // 440 Hz on the left, 1000 Hz on the right of a stereo stream.
    const std::string gen =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + rate +
        ":duration=2 -f lavfi -i sine=frequency=1000:sample_rate=" + rate + ":duration=2 ";
    const std::string map =
        c.channels == 1 ? "-map 0:a -ac 1 " : "-filter_complex '[0:a][1:a]join=inputs=2' -ac 2 ";
    media_test::run(gen + map + "-c:a aac -b:a 64k -f adts '" + dir + "/sine.aac'");
    media_test::run(gen + "-map 0:a -f s16le -ac 1 '" + dir + "/left.raw'");
    media_test::run(gen + "-map 1:a -f s16le -ac 1 '" + dir + "/right.raw'");
    const auto left = media_test::to_samples(media_test::read_file(dir + "/left.raw"));
    const auto right = media_test::to_samples(media_test::read_file(dir + "/right.raw"));
    const auto frames = adts_frames(media_test::read_file(dir + "/sine.aac"));
    ASSERT_GT(frames.size(), 10u);

    codec_holder dec(AUDIO_CODE_AAC);
    channels_t decoded;
    for (size_t i = 0; i < frames.size(); ++i) {
      std::vector<int16_t> o(4096);
      int len = 8192;
      const int rc =
          dec->decode(o.data(), &len, frames[i].data(), static_cast<int>(frames[i].size()), 8000);
      if (i == 0) continue;  // primes the decoder
      ASSERT_EQ(rc, 0) << "frame " << i;
      ASSERT_EQ(len, k_decoded_frame_bytes) << "frame " << i;
      const channels_t f = split(o, k_frame_samples);
      decoded.left.insert(decoded.left.end(), f.left.begin(), f.left.end());
      decoded.right.insert(decoded.right.end(), f.right.begin(), f.right.end());
    }
    EXPECT_GT(media_test::best_snr_db(left, decoded.left, 4 * k_frame_samples, left.size()), 20.0);
    if (c.channels == 1) {
      EXPECT_EQ(decoded.left, decoded.right);
    } else {
      EXPECT_GT(media_test::best_snr_db(right, decoded.right, 4 * k_frame_samples, right.size()),
                20.0);
    }
  }
}

std::vector<std::vector<uint8_t>> sine_frames(const std::string& name) {
  const std::string dir = qvtest::output_dir(name);
  media_test::run(
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 "
      "-c:a aac -ac 1 -f adts '" +
      dir + "/sine.aac'");
  return adts_frames(media_test::read_file(dir + "/sine.aac"));
}

// A packet the decoder cannot start from is reported, and the decoder
// starts again from the next packet.
TEST(AacDecode, FailedStartIsReportedAndRetried) {
  const auto frames = sine_frames("aac_retry");
  ASSERT_GT(frames.size(), 3u);
  codec_holder dec(AUDIO_CODE_AAC);
  std::vector<uint8_t> bad = frames[0];
  bad[2] |= 0x3C;  // sampling-rate index 15: no such rate
  std::vector<int16_t> o(4096);
  int len = 8192;
  {
    qvtest::log_capture log;
    EXPECT_EQ(dec->decode(o.data(), &len, bad.data(), static_cast<int>(bad.size()), 8000),
              CODEC_AUDIO_ERR_OUTPUT);
    EXPECT_TRUE(log.contains("decode aac failed.\n"));
  }
  len = 8192;
  dec->decode(o.data(), &len, frames[0].data(), static_cast<int>(frames[0].size()), 8000);
  len = 8192;
  ASSERT_EQ(dec->decode(o.data(), &len, frames[1].data(), static_cast<int>(frames[1].size()), 8000),
            0);
  EXPECT_EQ(len, k_decoded_frame_bytes);
}

// The decoder's first packet only primes it: a success without samples,
// and nothing is logged.
TEST(AacDecode, FirstPacketPrimesWithoutSamples) {
  const auto frames = sine_frames("aac_prime");
  ASSERT_GT(frames.size(), 2u);
  codec_holder dec(AUDIO_CODE_AAC);
  std::vector<uint8_t> out(4096, 0xA5);
  int len = 4096;
  qvtest::log_capture log;
  EXPECT_EQ(
      dec->decode(out.data(), &len, frames[0].data(), static_cast<int>(frames[0].size()), 8000), 0);
  EXPECT_EQ(len, 0);
  EXPECT_FALSE(log.contains("decode aac failed.\n"));
  len = 4096;
  ASSERT_EQ(
      dec->decode(out.data(), &len, frames[1].data(), static_cast<int>(frames[1].size()), 8000), 0);
  EXPECT_EQ(len, k_decoded_frame_bytes);
  EXPECT_TRUE(log.lines().empty());
}

TEST(AacDecode, SmallBufferReportsTheDecodedSize) {
  const auto frames = sine_frames("aac_small");
  codec_holder dec(AUDIO_CODE_AAC);
  // Room for the mono samples but not for their two-channel pairs.
  std::vector<uint8_t> out(k_frame_bytes + 64, 0xA5);
  int len = k_frame_bytes;
  dec->decode(out.data(), &len, frames[0].data(), static_cast<int>(frames[0].size()), 8000);
  len = k_frame_bytes;
  EXPECT_EQ(
      dec->decode(out.data(), &len, frames[1].data(), static_cast<int>(frames[1].size()), 8000),
      CODEC_AUDIO_ERR_OUTPUT);
  EXPECT_EQ(len, k_decoded_frame_bytes);
  for (size_t i = k_frame_bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << i;
}

// When a block completes a frame, the buffer must hold the largest frame;
// a smaller one is refused before the block is taken, so the caller can
// retry the same block.
TEST(AacEncode, SmallBufferRefusesTheBlockThatCompletesAFrame) {
  codec_holder enc(AUDIO_CODE_AAC);
  std::vector<int16_t> pcm(160 * 30);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(9000 * std::sin(i * 0.35));
  std::vector<uint8_t> out(k_max_adts_frame);
  std::vector<int> lengths;
  for (int block = 0; block < 30; ++block) {
    int len = 320;
    int rc = enc->encode(out.data(), &len, pcm.data() + block * 160, 320, 8000);
    if (rc == CODEC_AUDIO_ERR_OUTPUT) {
      EXPECT_EQ(len, k_max_adts_frame);
      EXPECT_TRUE(block == 6 || block == 12 || block == 19 || block == 25) << block;
      len = static_cast<int>(out.size());
      rc = enc->encode(out.data(), &len, pcm.data() + block * 160, 320, 8000);
    }
    ASSERT_EQ(rc, 0);
    if (len) lengths.push_back(block);
  }
  // The refused blocks were taken on the retry: frames still come out on schedule.
  EXPECT_EQ(lengths, (std::vector<int>{12, 19, 25}));
}

}  // namespace
