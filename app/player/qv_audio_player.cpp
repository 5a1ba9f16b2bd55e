/*
 * Plays 16-bit signed PCM through an AudioQueue output whose three buffers keep circulating. The
 * constructor builds the queue, and startWithEmptyDataSize primes and enqueues the buffers. Each
 * output callback then refills one buffer through fillBuffer and enqueues it again. Producers push
 * chunks into the ring with enqueueData, and fillBuffer pulls them under audioLock_, keeping a
 * partly played chunk in carry_. IsRunning_ gates both sides, and stop empties the ring and carry_
 * through resetAudioData.
 */
#include "app/player/qv_audio_player.h"

#include <algorithm>
#include <cstring>

QVAudioPlayer::QVAudioPlayer(int, double sampleRate, int channels) {
  // A non-positive channel count becomes mono; stereo gives 4 bytes per frame and per packet.
  const uint32_t ch = static_cast<uint32_t>(channels > 0 ? channels : 1);
  dataFormat_.mSampleRate = sampleRate;
  dataFormat_.mFormatID = kAudioFormatLinearPCM;
  dataFormat_.mFormatFlags = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
  dataFormat_.mBitsPerChannel = 16;
  dataFormat_.mChannelsPerFrame = ch;
  dataFormat_.mFramesPerPacket = 1;
  dataFormat_.mBytesPerFrame = 2 * ch;
  dataFormat_.mBytesPerPacket = 2 * ch;
  if (AudioQueueNewOutput(&dataFormat_, &QVAudioPlayer::outputCallback, this, nullptr, nullptr, 0,
                          &queue_) != noErr) {
    // With no queue, start, stop and dispose skip their queue calls, and the destructor does
    // nothing.
    queue_ = nullptr;
    return;
  }
  for (auto& b : buffers_) AudioQueueAllocateBuffer(queue_, kBufferBytes, &b);
  AudioQueueSetParameter(queue_, kAudioQueueParam_Volume, 1.0f);
}

QVAudioPlayer::~QVAudioPlayer() {
  if (!queue_) return;
  // The queue stops before its buffers go, so no callback sees a freed one.
  AudioQueueStop(queue_, true);
  for (auto& b : buffers_)
    if (b) AudioQueueFreeBuffer(queue_, b);
  AudioQueueDispose(queue_, true);
}

void QVAudioPlayer::startWithEmptyDataSize(uint32_t bytes) {
  if (!queue_) return;
  for (auto& b : buffers_) {
    if (!b) continue;
    // A buffer holds at most kBufferBytes (1650), so a larger priming size is cut to that
    // capacity; a size of zero enqueues empty buffers.
    const uint32_t n = std::min(bytes, b->mAudioDataBytesCapacity);
    std::memset(b->mAudioData, 0, n);
    b->mAudioDataByteSize = n;
    AudioQueueEnqueueBuffer(queue_, b, 0, nullptr);
  }
  start();
}

void QVAudioPlayer::start() {
  IsRunning_ = true;
  if (queue_) AudioQueueStart(queue_, nullptr);
}

void QVAudioPlayer::stop() {
  IsRunning_ = false;
  if (queue_) AudioQueueStop(queue_, true);
  resetAudioData();
}

void QVAudioPlayer::enqueueData(const void* bytes, int64_t length) {
  if (!IsRunning_ || audioData_.count() >= kMostWaiting) return;
  audioData_.enqueue(bytes, length);
}

void QVAudioPlayer::resetAudioData() {
  std::lock_guard<std::mutex> l(audioLock_);
  audioData_.reset();
  carry_.clear();
  carryAt_ = 0;
}

void QVAudioPlayer::dispose() {
  if (!queue_) return;
  AudioQueueStop(queue_, true);
  for (auto& b : buffers_) b = nullptr;  // freed with the queue
  AudioQueueDispose(queue_, true);
  queue_ = nullptr;
}

void QVAudioPlayer::outputCallback(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer) {
  // Every buffer is enqueued again after filling, silence included, so all three keep cycling
  // while the queue runs.
  static_cast<QVAudioPlayer*>(user)->fillBuffer(buffer);
  AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

void QVAudioPlayer::fillBuffer(AudioQueueBufferRef buffer) {
  const uint32_t silence = std::min(kSilenceBytes, buffer->mAudioDataBytesCapacity);
  if (!IsRunning_) {
    std::memset(buffer->mAudioData, 0, silence);
    return;
  }
  std::lock_guard<std::mutex> l(audioLock_);
  // A new chunk is taken only after the current one has fully played; it is copied out of the ring
  // into carry_ so it can span several callbacks.
  if (carryAt_ >= carry_.size()) {
    int64_t length = 0;
    const uint8_t* chunk = audioData_.dequeue(&length);
    carry_.assign(chunk, chunk + (chunk && length > 0 ? length : 0));
    carryAt_ = 0;
  }
  // An empty ring gives a null chunk and so an empty carry_, and the buffer gets 320 bytes of
  // zeros.
  if (carry_.empty()) {
    std::memset(buffer->mAudioData, 0, silence);
    buffer->mAudioDataByteSize = silence;
    return;
  }
  // Never past one buffer: the rest of a long chunk plays in the next ones.
  const size_t n = std::min<size_t>(carry_.size() - carryAt_, buffer->mAudioDataBytesCapacity);
  // For example, a 4000-byte chunk played into 1650-byte buffers goes out as 1650, 1650, then 700
  // bytes.
  std::memcpy(buffer->mAudioData, carry_.data() + carryAt_, n);
  buffer->mAudioDataByteSize = static_cast<uint32_t>(n);
  carryAt_ += n;
  if (carryAt_ >= carry_.size()) {
    carry_.clear();
    carryAt_ = 0;
  }
}
