// Plays 16-bit PCM fed in chunks through an AudioQueue output. Chunks wait
// in a ring; the output callback takes one per played buffer and plays
// silence when none is waiting, so the queue never starves. A chunk longer
// than one output buffer is played across several buffers in order.
// Used by the live page's listening, the record player and the sound-wave
// set-up page, each of which feeds it from a thread of its own.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/player/ns_cycle_buffer.h"
#include "platform/audio/audio_queue.h"

class QVAudioPlayer {
 public:
  static constexpr int kBufferCount = 3;
  static constexpr uint32_t kBufferBytes = 1650;
  static constexpr int64_t kRingSlots = 300;
  static constexpr int64_t kRingSlotBytes = 4096;
  // A chunk is dropped once this many are waiting.
  static constexpr int64_t kMostWaiting = 201;
  // What the output plays when no chunk is waiting.
  static constexpr uint32_t kSilenceBytes = 320;

  // Samples are always 16-bit: `bitsPerChannel` is not used. The queue is
  // made but not started.
  QVAudioPlayer(int bitsPerChannel, double sampleRate, int channels);
  ~QVAudioPlayer();
  QVAudioPlayer(const QVAudioPlayer&) = delete;
  QVAudioPlayer& operator=(const QVAudioPlayer&) = delete;

  // Fills each buffer with `bytes` zero bytes (at most a buffer), enqueues
  // them and starts.
  void startWithEmptyDataSize(uint32_t bytes);
  void start();
  // Stops at once (after a callback in progress) and empties the ring.
  void stop();
  // Copies the chunk into the ring while running and fewer than
  // kMostWaiting chunks wait; otherwise the chunk is dropped.
  void enqueueData(const void* bytes, int64_t length);
  void resetAudioData();
  void dispose();

  AudioQueueRef queue() const { return queue_; }
  std::mutex& audioLock() { return audioLock_; }
  bool IsRunning() const { return IsRunning_.load(); }
  NSCycleBuffer& audioData() { return audioData_; }
  const AudioStreamBasicDescription& dataFormat() const { return dataFormat_; }

 private:
  static void outputCallback(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer);
  void fillBuffer(AudioQueueBufferRef buffer);

  std::atomic<bool> IsRunning_{false};
  AudioStreamBasicDescription dataFormat_{};
  AudioQueueRef queue_ = nullptr;
  AudioQueueBufferRef buffers_[kBufferCount] = {};
  std::mutex audioLock_;
  NSCycleBuffer audioData_{kRingSlots, kRingSlotBytes};
  // The part of the current chunk still to play (under audioLock_).
  std::vector<uint8_t> carry_;
  size_t carryAt_ = 0;
};
