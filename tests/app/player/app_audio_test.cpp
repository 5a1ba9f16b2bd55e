// The audio player and recorder on the headless AudioQueue: the waiting
// limit, silence when nothing waits, long chunks over several buffers, and
// the recorder's 20 ms buffers; plus the live page's table of stream codecs.
#include <gtest/gtest.h>

#include <numeric>

#include "app/player/qv_audio_player.h"
#include "app/player/qv_audio_recorder.h"
#include "app/player/qv_player_audio.h"
#include "platform/harness/harness.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {
namespace {

using platform_test::Harness;

// Sends audio output to memory so each test can read back what played. The destructor settles
// pending work before putting the null sink back.
class audioFixture : public ::testing::Test {
 protected:
  audioFixture() { platform_test::setAudioOutputSink(platform_test::AudioSink::memory); }
  ~audioFixture() override {
    h.settle();
    platform_test::setAudioOutputSink(platform_test::AudioSink::null);
  }
  Harness h{withEventWaits({})};
};
using audio = audioFixture;

// Byte i is seed + 7i, wrapping at 256. For example, chunk(3, 1) is {1, 8, 15}. Different seeds
// give different runs, so order and splitting show up in the output.
std::vector<uint8_t> chunk(size_t n, uint8_t seed) {
  std::vector<uint8_t> c(n);
  for (size_t i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(seed + i * 7);
  return c;
}

TEST_F(audio, CodecTableGivesDecodeSizeChannelsAndPriming) {
  struct Row {
    int type;
    int decode;  // 0: not decoded
    int channels;
    uint32_t priming;
    bool logs;
  };
  // Types 1, 3 and 7, and the unknown type -1, all give the same row: no decoding, one channel and
  // 200 priming bytes.
  const Row rows[] = {{0, 320, 1, 320, true},  {1, 0, 1, 200, false},   {2, 320, 1, 200, false},
                      {3, 0, 1, 200, false},   {4, 4096, 2, 320, true}, {5, 1200, 1, 160, false},
                      {6, 640, 1, 160, false}, {7, 0, 1, 200, false},   {-1, 0, 1, 200, false}};
  for (const Row& r : rows) {
    const QVAudioStreamKind k = QVAudioStreamKindOf(r.type);
    EXPECT_EQ(k.decodeBytes, r.decode) << r.type;
    EXPECT_EQ(k.channels, r.channels) << r.type;
    EXPECT_EQ(k.primingBytes, r.priming) << r.type;
    EXPECT_EQ(k.logsLength, r.logs) << r.type;
  }
}

// A chunk is taken while at most 200 are waiting, so the ring can hold 201 but no more.
TEST_F(audio, AcceptsAtTwoHundredWaitingDropsAtTwoHundredOneUntilOneIsPlayed) {
  QVAudioPlayer p(16, 8000, 1);
  const auto c = chunk(320, 1);
  p.enqueueData(c.data(), 320);  // not running yet: dropped
  EXPECT_EQ(p.audioData().count(), 0);
  p.startWithEmptyDataSize(160);
  h.settle();
  for (int i = 0; i < 200; ++i) p.enqueueData(c.data(), 320);
  EXPECT_EQ(p.audioData().count(), 200);
  p.enqueueData(c.data(), 320);  // 200 waiting: taken
  EXPECT_EQ(p.audioData().count(), 201);
  p.enqueueData(c.data(), 320);  // 201 waiting: dropped
  EXPECT_EQ(p.audioData().count(), 201);
  // The first primed buffer ends after 10 ms; its callback takes one chunk.
  h.advance(0.01);
  EXPECT_EQ(p.audioData().count(), 200);
  p.enqueueData(c.data(), 320);
  EXPECT_EQ(p.audioData().count(), 201);
  p.stop();
  // Stopping also empties the ring, so a stopped player holds no chunks.
  EXPECT_EQ(p.audioData().count(), 0);
  EXPECT_FALSE(p.IsRunning());
}

TEST_F(audio, EmptyRingPlaysThreeHundredTwentyZeroBytes) {
  QVAudioPlayer p(16, 8000, 1);
  p.startWithEmptyDataSize(160);
  h.advance(0.2);
  p.stop();
  const auto out = platform_test::audioOutputBytes();
  // Three primed buffers of 160 bytes, then 320 zero bytes per buffer.
  ASSERT_GT(out.size(), 3u * 160);
  // Only the three primed 160-byte buffers are of a different size. Every buffer after them is 320
  // bytes, so the remainder must divide by 320.
  EXPECT_EQ((out.size() - 3 * 160) % 320, 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(audio, LongChunkArrivesWholeOverSeveralBuffers) {
  QVAudioPlayer p(16, 8000, 2);
  p.startWithEmptyDataSize(320);
  h.settle();
  const auto aac = chunk(4096, 3);
  const auto next = chunk(320, 101);
  p.enqueueData(aac.data(), static_cast<int64_t>(aac.size()));
  p.enqueueData(next.data(), static_cast<int64_t>(next.size()));
  h.advance(0.5);
  p.stop();
  const auto out = platform_test::audioOutputBytes();
  // The expected output is three primed buffers of 320 zero bytes, then the 4096-byte chunk and
  // the 320-byte chunk back to back. So the long chunk is split over buffers without gaps or
  // reordering.
  std::vector<uint8_t> want(3 * 320, 0);
  want.insert(want.end(), aac.begin(), aac.end());
  want.insert(want.end(), next.begin(), next.end());
  ASSERT_GE(out.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
  // Silence after them.
  EXPECT_TRUE(std::all_of(out.begin() + want.size(), out.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(platform_test::audioOutputChannels(), 2u);
}

TEST_F(audio, ResetEmptiesTheRingAndTheRestOfAChunk) {
  QVAudioPlayer p(16, 8000, 1);
  p.startWithEmptyDataSize(320);
  h.settle();
  const auto big = chunk(4000, 9);
  p.enqueueData(big.data(), 4000);
  p.enqueueData(big.data(), 4000);
  h.advance(0.04);  // the first callbacks: 1650 bytes of the first chunk are queued
  p.resetAudioData();
  EXPECT_EQ(p.audioData().count(), 0);
  // Output is cleared after the reset, so only what plays from here on is compared against the
  // first chunk.
  platform_test::clearAudioOutput();
  h.advance(0.5);
  p.stop();
  const auto out = platform_test::audioOutputBytes();
  // The two buffers already queued play out; nothing of the rest follows.
  ASSERT_GE(out.size(), 2u * 1650);
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + 2 * 1650, out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 2 * 1650, out.end(), [](uint8_t b) { return b == 0; }));
}

// Records the byte count of every buffer the recorder hands on.
struct Mic : QVAudioRecorderDelegate {
  std::vector<uint32_t> counts;
  void QVAudioQueueInputBufferingCallack(AudioQueueRef, const void*, const AudioTimeStamp*,
                                         uint32_t n) override {
    counts.push_back(n);
  }
};

TEST_F(audio, RecorderHandsOnTwentyMillisecondBuffersWhileRunning) {
  auto mic = std::make_shared<Mic>();
  auto r = std::make_unique<QVAudioRecorder>();
  EXPECT_EQ(QVAudioRecorder::ComputeRecordBufferSize(r->recordFormat(), r->queue(), 0.02), 320u);
  r->setAudioRecorderDelegate(mic);
  r->start();
  h.advance(0.1);
  r->stop();
  // 0.1 s of 20 ms buffers gives five callbacks of 320 bytes each.
  EXPECT_EQ(mic->counts, std::vector<uint32_t>(5, 320));
  // After stop, more time passes but brings no further callbacks.
  h.advance(0.1);
  EXPECT_EQ(mic->counts.size(), 5u);
  r.reset();
  // Destroying the recorder leaves no audio queue alive.
  EXPECT_EQ(platform_test::liveAudioQueues(), 0);
}

// With no frame size, the size is counted in whole packets. 8000 Hz × 0.02 s is 160 frames; at 2
// frames per packet that is 80 packets of 4 bytes, which is 320. With 1000 frames per packet, 160
// frames make less than one packet, and one packet of 4 bytes is returned.
TEST_F(audio, BufferSizeForFormatsWithoutFrameSize) {
  AudioStreamBasicDescription f;
  f.mSampleRate = 8000;
  f.mBytesPerPacket = 4;
  f.mFramesPerPacket = 2;
  EXPECT_EQ(QVAudioRecorder::ComputeRecordBufferSize(f, nullptr, 0.02), 80u * 4);
  f.mFramesPerPacket = 1000;  // fewer frames than one packet: one packet
  EXPECT_EQ(QVAudioRecorder::ComputeRecordBufferSize(f, nullptr, 0.02), 4u);
}

}  // namespace
}  // namespace app_test
