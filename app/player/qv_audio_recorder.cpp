/*
 * Records mono 16-bit PCM at 8000 Hz through an AudioQueue input. The constructor builds the queue
 * and enqueues its three buffers, and start and stop toggle IsRunning_ along with the queue.
 * inputCallback hands each filled buffer to the weakly held delegate, then re-enqueues it while
 * recording is still on.
 */
#include "app/player/qv_audio_recorder.h"

#include <cmath>

QVAudioRecorder::QVAudioRecorder() {
  mRecordFormat_.mSampleRate = kSampleRate;
  mRecordFormat_.mFormatID = kAudioFormatLinearPCM;
  mRecordFormat_.mFormatFlags = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
  mRecordFormat_.mBytesPerPacket = 2;
  mRecordFormat_.mFramesPerPacket = 1;
  mRecordFormat_.mBytesPerFrame = 2;
  mRecordFormat_.mChannelsPerFrame = 1;
  mRecordFormat_.mBitsPerChannel = 16;
  if (AudioQueueNewInput(&mRecordFormat_, &QVAudioRecorder::inputCallback, this, nullptr, nullptr,
                         0, &mQueue_) != noErr) {
    mQueue_ = nullptr;
    return;
  }
  // At 8000 Hz and 0.02 s this is 160 frames of 2 bytes each, so 320 bytes per buffer.
  const uint32_t size = ComputeRecordBufferSize(mRecordFormat_, mQueue_, kBufferSeconds);
  // A buffer that fails to allocate stays null, is never enqueued and is skipped by the
  // destructor.
  for (auto& b : mBuffers_)
    if (AudioQueueAllocateBuffer(mQueue_, size, &b) == noErr)
      AudioQueueEnqueueBuffer(mQueue_, b, 0, nullptr);
}

QVAudioRecorder::~QVAudioRecorder() {
  if (!mQueue_) return;
  AudioQueueStop(mQueue_, true);
  for (auto& b : mBuffers_)
    if (b) AudioQueueFreeBuffer(mQueue_, b);
  AudioQueueDispose(mQueue_, true);
}

uint32_t QVAudioRecorder::ComputeRecordBufferSize(const AudioStreamBasicDescription& format,
                                                  AudioQueueRef queue, double seconds) {
  const uint32_t frames = static_cast<uint32_t>(std::ceil(seconds * format.mSampleRate));
  // A format with a fixed frame size is sized directly. Otherwise packets are counted, at least
  // one, each of the format's packet size or else the queue's largest output packet; the result is
  // 0 when neither gives a size.
  if (format.mBytesPerFrame > 0) return frames * format.mBytesPerFrame;
  uint32_t packetSize = format.mBytesPerPacket;
  if (packetSize == 0) {
    uint32_t size = sizeof packetSize;
    if (!queue || AudioQueueGetProperty(queue, kAudioQueueProperty_MaximumOutputPacketSize,
                                        &packetSize, &size) != noErr)
      packetSize = 0;
  }
  uint32_t packets = format.mFramesPerPacket > 0 ? frames / format.mFramesPerPacket : frames;
  if (packets == 0) packets = 1;
  return packets * packetSize;
}

void QVAudioRecorder::start() {
  IsRunning_ = true;
  if (mQueue_) AudioQueueStart(mQueue_, nullptr);
}

void QVAudioRecorder::stop() {
  IsRunning_ = false;
  if (mQueue_) AudioQueueStop(mQueue_, true);
}

void QVAudioRecorder::inputCallback(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer,
                                    const AudioTimeStamp* start, uint32_t packets, const void*) {
  auto* self = static_cast<QVAudioRecorder*>(user);
  if (!self->IsRunning_) return;  // not queued again
  if (packets > 0) {
    // When the delegate is already gone the buffer's data is dropped; the byte count is what goes
    // into the parameter named numberPackets.
    if (auto d = self->delegate_.lock())
      d->QVAudioQueueInputBufferingCallack(queue, buffer->mAudioData, start,
                                           buffer->mAudioDataByteSize);
  }
  // IsRunning_ is checked again because stop may have run while the delegate worked, and a stopped
  // queue gets no buffer back.
  if (self->IsRunning_) AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}
