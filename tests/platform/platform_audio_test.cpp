// The AudioQueue stand-ins: output paced by the clock into the sinks,
// 20 ms input buffers from the sources, and stop waiting for a callback in
// progress.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "platform/audio/audio_queue.h"
#include "platform/core/clock.h"
#include "platform/core/thread.h"
#include "platform/harness/harness.h"
#include "tests/platform/audio_goertzel.h"

namespace {

using platform_test::Harness;

// Builds a packed, signed 16-bit linear PCM format with one frame per packet, so a frame and a
// packet are both 2 bytes per channel: mono frames take 2 bytes, stereo frames take 4.
AudioStreamBasicDescription pcm(double rate, uint32_t channels) {
  AudioStreamBasicDescription f;
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
  f.mBitsPerChannel = 16;
  f.mChannelsPerFrame = channels;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = f.mBytesPerPacket = 2 * channels;
  return f;
}

// Fills each played buffer with the next 20 ms of a 1 kHz tone.
struct ToneFeeder {
  // Kept across calls so each buffer continues the sine where the last one stopped; a jump at the
  // join would spread power into the frequencies that dominant() compares against.
  double phase = 0;
  // Counts output callbacks; the first test reads it before and after stopping to show that none
  // come after Stop.
  int callbacks = 0;
  void fill(AudioQueueBufferRef b) {
    auto* s = static_cast<int16_t*>(b->mAudioData);
    // 160 samples at 8000 Hz last 20 ms. The phase step is 2π·1000/8000 = π/4, so one cycle spans
    // 8 samples. The peak of 6000 stays well inside the int16 range.
    for (int i = 0; i < 160; ++i, phase += 2 * M_PI * 1000 / 8000)
      s[i] = static_cast<int16_t>(std::lround(6000 * std::sin(phase)));
    // 320 bytes is 160 mono samples of 2 bytes. Only this count is played, whatever the buffer's
    // capacity is. In stereo the same 320 bytes are 80 frames, which is 10 ms.
    b->mAudioDataByteSize = 320;
  }
  // Output callback: refills the buffer that was just played and queues it again, so the buffers
  // keep circulating for as long as the queue runs.
  static void played(void* user, AudioQueueRef q, AudioQueueBufferRef b) {
    auto* self = static_cast<ToneFeeder*>(user);
    ++self->callbacks;
    self->fill(b);
    AudioQueueEnqueueBuffer(q, b, 0, nullptr);
  }
};

TEST(audio, OutputPlaysAToneIntoMemoryPacedByVirtualTime) {
  Harness h;
  // Chosen before the queue is made; the test sets the sink back to null at its end so that later
  // tests do not collect sound into memory.
  platform_test::setAudioOutputSink(platform_test::AudioSink::memory);
  ToneFeeder feeder;
  const auto f = pcm(8000, 1);
  AudioQueueRef q = nullptr;
  ASSERT_EQ(AudioQueueNewOutput(&f, &ToneFeeder::played, &feeder, nullptr, nullptr, 0, &q), noErr);
  for (int i = 0; i < 3; ++i) {
    AudioQueueBufferRef b = nullptr;
    // The capacity of 1650 is larger than the 320 bytes fill() writes; the byte totals below count
    // only mAudioDataByteSize.
    ASSERT_EQ(AudioQueueAllocateBuffer(q, 1650, &b), noErr);
    feeder.fill(b);
    ASSERT_EQ(AudioQueueEnqueueBuffer(q, b, 0, nullptr), noErr);
  }
  ASSERT_EQ(AudioQueueStart(q, nullptr), noErr);
  // No virtual time has passed at this point, so only the buffer that starts at time zero has gone
  // out.
  h.settle();
  // Only the first buffer is out before any time has passed.
  EXPECT_EQ(platform_test::audioOutputBytes().size(), 320u);
  h.advance(1.0);
  const auto bytes = platform_test::audioOutputBytes();
  // One second of sound: 50 buffers of 20 ms, plus the one under way.
  EXPECT_EQ(bytes.size(), 51u * 320);
  EXPECT_EQ(platform_test::audioOutputSampleRate(), 8000);
  EXPECT_EQ(platform_test::audioOutputChannels(), 1u);
  // The 1 kHz power must be more than 100 times that at 500, 1500 and 2500 Hz.
  EXPECT_TRUE(audio_test::dominant(audio_test::samplesOf(bytes), 1000, 8000));
  // After a stop, neither the callback count nor the sink's bytes change, even as 0.5 s more of
  // virtual time passes.
  ASSERT_EQ(AudioQueueStop(q, true), noErr);
  const int after_stop = feeder.callbacks;
  h.advance(0.5);
  EXPECT_EQ(feeder.callbacks, after_stop);
  EXPECT_EQ(platform_test::audioOutputBytes().size(), bytes.size());
  EXPECT_EQ(AudioQueueDispose(q, true), noErr);
  EXPECT_EQ(platform_test::liveAudioQueues(), 0);
  h.settle();
  platform_test::setAudioOutputSink(platform_test::AudioSink::null);
}

// Input callback record: for each filled buffer it keeps the size, the virtual time and the bytes,
// then queues the buffer again so capture continues past the three buffers.
struct Captured {
  std::vector<uint32_t> sizes;
  std::vector<double> times;
  std::vector<uint8_t> bytes;
  static void filled(void* user, AudioQueueRef q, AudioQueueBufferRef b, const AudioTimeStamp*,
                     uint32_t packets, const void*) {
    auto* self = static_cast<Captured*>(user);
    self->sizes.push_back(b->mAudioDataByteSize);
    // In mono 16-bit audio a packet is one 2-byte frame, so the packet count must be the byte size
    // divided by 2.
    EXPECT_EQ(packets, b->mAudioDataByteSize / 2);
    self->times.push_back(SystemClock::now());
    auto* p = static_cast<uint8_t*>(b->mAudioData);
    self->bytes.insert(self->bytes.end(), p, p + b->mAudioDataByteSize);
    AudioQueueEnqueueBuffer(q, b, 0, nullptr);
  }
};

TEST(audio, InputDeliversTwentyMillisecondBuffersFromTheSources) {
  struct Case {
    platform_test::AudioSource source;
    bool tone;
  };
  // Both sources are run. Silence must give exactly zero power, because zero samples keep the
  // Goertzel state at 0.
  for (Case c : {Case{platform_test::AudioSource::tone, true},
                 Case{platform_test::AudioSource::silence, false}}) {
    Harness h;
    platform_test::setAudioInputSource(c.source, 1000);
    Captured cap;
    const auto f = pcm(8000, 1);
    AudioQueueRef q = nullptr;
    ASSERT_EQ(AudioQueueNewInput(&f, &Captured::filled, &cap, nullptr, nullptr, 0, &q), noErr);
    for (int i = 0; i < 3; ++i) {
      AudioQueueBufferRef b = nullptr;
      // 320 bytes is 20 ms of 8000 Hz mono, which is the buffer length the test expects back.
      ASSERT_EQ(AudioQueueAllocateBuffer(q, 320, &b), noErr);
      AudioQueueEnqueueBuffer(q, b, 0, nullptr);
    }
    const double t0 = h.now();
    AudioQueueStart(q, nullptr);
    h.advance(0.2);
    // 0.2 s / 0.02 s = 10 buffers. Only three were allocated, so this count relies on the
    // callback's re-enqueue.
    ASSERT_EQ(cap.sizes.size(), 10u);
    for (size_t i = 0; i < cap.sizes.size(); ++i) {
      EXPECT_EQ(cap.sizes[i], 320u);
      // Buffer i is delivered when its 20 ms are full, at (i+1) × 0.02 s after the start; the
      // tenth arrives at 0.2 s, within 1 µs.
      EXPECT_NEAR(cap.times[i] - t0, 0.02 * (i + 1), 1e-6);
    }
    const auto s = audio_test::samplesOf(cap.bytes);
    if (c.tone)
      EXPECT_TRUE(audio_test::dominant(s, 1000, 8000));
    else
      EXPECT_EQ(audio_test::goertzel(s, 1000, 8000), 0);
    AudioQueueDispose(q, true);
    h.settle();
  }
  // Put back to silence so that later tests do not hear the tone.
  platform_test::setAudioInputSource(platform_test::AudioSource::silence);
}

TEST(audio, WavSinkWritesAReadableFile) {
  Harness h;
  const std::string path = h.root() + "/speaker.wav";
  platform_test::setAudioOutputSink(platform_test::AudioSink::wav, path);
  ToneFeeder feeder;
  // Stereo here, so fill()'s 320 bytes hold 80 frames, which is 10 ms.
  const auto f = pcm(8000, 2);
  AudioQueueRef q = nullptr;
  ASSERT_EQ(AudioQueueNewOutput(&f, &ToneFeeder::played, &feeder, nullptr, nullptr, 0, &q), noErr);
  AudioQueueBufferRef b = nullptr;
  AudioQueueAllocateBuffer(q, 320, &b);
  feeder.fill(b);
  AudioQueueEnqueueBuffer(q, b, 0, nullptr);
  AudioQueueStart(q, nullptr);
  // The single buffer is played at time zero and then refilled every 10 ms, which gives 11 plays
  // in 0.1 s; that is the 11 × 320 data bytes checked below.
  h.advance(0.1);  // 320 bytes last 10 ms in stereo
  // The file is read only after the queue is disposed and the sink switched back to null.
  AudioQueueDispose(q, true);
  h.settle();
  platform_test::setAudioOutputSink(platform_test::AudioSink::null);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(all.size(), 44u);
  // Reads n bytes little-endian from offset `at`; for example 0x40, 0x1F at offset 24 give 0x1F40
  // = 8000.
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(all[at + i]) << (8 * i);
    return v;
  };
  EXPECT_EQ(std::string(all.begin(), all.begin() + 4), "RIFF");
  // The offsets follow the standard 44-byte WAV header: the channel count is at 22, the sample
  // rate at 24 and the data chunk size at 40.
  EXPECT_EQ(le(22, 2), 2u);     // channels
  EXPECT_EQ(le(24, 4), 8000u);  // rate
  EXPECT_EQ(le(40, 4), all.size() - 44);
  EXPECT_EQ(all.size() - 44, 11u * 320);
}

// None of these queues is started, and ToneFeeder::played gets a null user pointer here.
TEST(audio, UnsupportedFormatsAndForeignBuffersAreRefused) {
  AudioQueueRef q = nullptr;
  auto f = pcm(8000, 1);
  f.mBitsPerChannel = 8;
  EXPECT_NE(AudioQueueNewOutput(&f, &ToneFeeder::played, nullptr, nullptr, nullptr, 0, &q), noErr);
  EXPECT_EQ(q, nullptr);
  f = pcm(8000, 1);
  AudioQueueRef a = nullptr, b = nullptr;
  ASSERT_EQ(AudioQueueNewOutput(&f, &ToneFeeder::played, nullptr, nullptr, nullptr, 0, &a), noErr);
  ASSERT_EQ(AudioQueueNewOutput(&f, &ToneFeeder::played, nullptr, nullptr, nullptr, 0, &b), noErr);
  AudioQueueBufferRef buf = nullptr;
  AudioQueueAllocateBuffer(a, 64, &buf);
  // A buffer allocated by queue a is refused by queue b with the invalid-buffer error.
  EXPECT_EQ(AudioQueueEnqueueBuffer(b, buf, 0, nullptr), kAudioQueueErr_InvalidBuffer);
  AudioQueueDispose(a, true);
  AudioQueueDispose(b, true);
}

// A callback that waits until the test lets it go.
struct Blocking {
  // Atomic because the callback runs on the queue's thread while the test polls it from its own
  // thread.
  std::atomic<int> entered{0};
  std::promise<void> release;
  // Shared future that the callback blocks on; release.set_value() in the test lets the first
  // callback finish.
  std::shared_future<void> go = release.get_future().share();
  // Chooses the case in which the callback stops its own queue.
  bool stopInside = false;
  static void played(void* user, AudioQueueRef q, AudioQueueBufferRef b) {
    auto* self = static_cast<Blocking*>(user);
    if (self->stopInside) {
      AudioQueueStop(q, true);  // from its own thread: must not wait for itself
      ++self->entered;
      return;
    }
    // Only the first entry blocks. It then queues the buffer again, so whether playback resumes
    // after Stop depends on Stop's ordering.
    if (self->entered++ == 0) self->go.wait();
    AudioQueueEnqueueBuffer(q, b, 0, nullptr);
  }
};

// Polls every millisecond for up to 10 s of real time and returns the final check, so a success
// that comes just at the limit still counts.
bool waitFor(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST(audio, StopReturnsAfterTheCallbackInProgress) {
  // Real time is needed because the waits below are real sleeps while the callback blocks on
  // another thread.
  platform_test::useRealClock();
  for (bool inside : {false, true}) {
    Blocking cb;
    cb.stopInside = inside;
    const auto f = pcm(8000, 1);
    AudioQueueRef q = nullptr;
    ASSERT_EQ(AudioQueueNewOutput(&f, &Blocking::played, &cb, nullptr, nullptr, 0, &q), noErr);
    AudioQueueBufferRef b = nullptr;
    // 16 bytes are 8 mono samples, which is 1 ms at 8000 Hz. The byte size is set by hand because
    // nothing fills this buffer.
    AudioQueueAllocateBuffer(q, 16, &b);  // 1 ms
    b->mAudioDataByteSize = 16;
    AudioQueueEnqueueBuffer(q, b, 0, nullptr);
    AudioQueueStart(q, nullptr);
    ASSERT_TRUE(waitFor([&] { return cb.entered > 0; }));
    if (inside) {
      // 20 ms is twenty buffer lengths, enough time for any further callback to show up in
      // entered.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(cb.entered, 1);  // stopped from inside: no further callback
    } else {
      std::atomic<bool> stopped{false};
      // Stop runs on another thread because it must block while the first callback waits on go;
      // calling it on the test thread would never return.
      std::thread t([&] {
        AudioQueueStop(q, true);
        stopped = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // After 20 ms, Stop is still waiting for the blocked callback.
      EXPECT_FALSE(stopped);
      // Once the callback is released, Stop returns. entered stays at 1, so the buffer the
      // callback queued again is not played.
      cb.release.set_value();
      t.join();
      EXPECT_TRUE(stopped);
      EXPECT_EQ(cb.entered, 1);
    }
    AudioQueueDispose(q, true);
  }
  // Every thread the queues started must have ended within the limit passed.
  EXPECT_TRUE(platform_test::joinAllThreads(10));
}

}  // namespace
