// Captures the microphone at 8000 Hz, mono, 16-bit, in 20 ms buffers
// through an AudioQueue input and hands each filled buffer to its delegate
// on the queue's thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/audio_queue.h"

struct QVAudioRecorderDelegate {
  virtual ~QVAudioRecorderDelegate() = default;
  // One filled buffer: its PCM bytes and byte count (the queue's thread).
  virtual void QVAudioQueueInputBufferingCallack(AudioQueueRef queue, const void* buffer,
                                                 const AudioTimeStamp* startTime,
                                                 uint32_t numberPackets) = 0;
};

class QVAudioRecorder {
 public:
  static constexpr int kBufferCount = 3;
  static constexpr double kBufferSeconds = 0.02;
  static constexpr double kSampleRate = 8000;

  // initAudioRecorder: the format, the input queue and its three buffers,
  // enqueued; not started.
  QVAudioRecorder();
  ~QVAudioRecorder();
  QVAudioRecorder(const QVAudioRecorder&) = delete;
  QVAudioRecorder& operator=(const QVAudioRecorder&) = delete;

  void start();
  // Stops at once; returns after a callback in progress.
  void stop();
  void setAudioRecorderDelegate(std::weak_ptr<QVAudioRecorderDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  bool IsRunning() const { return IsRunning_.load(); }
  AudioQueueRef queue() const { return mQueue_; }
  const AudioStreamBasicDescription& recordFormat() const { return mRecordFormat_; }

  // Bytes of a buffer lasting `seconds` at the format.
  static uint32_t ComputeRecordBufferSize(const AudioStreamBasicDescription& format,
                                          AudioQueueRef queue, double seconds);

 private:
  static void inputCallback(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer,
                            const AudioTimeStamp* start, uint32_t packets, const void*);

  std::atomic<bool> IsRunning_{false};
  AudioQueueRef mQueue_ = nullptr;
  AudioQueueBufferRef mBuffers_[kBufferCount] = {};
  AudioStreamBasicDescription mRecordFormat_{};
  std::weak_ptr<QVAudioRecorderDelegate> delegate_;
};
