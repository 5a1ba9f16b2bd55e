// AudioQueue output and input, headless. Each started queue runs one pump
// thread of its own (its callback thread) paced on SystemClock: an output
// queue takes the enqueued buffers in order, hands each to the output sink,
// waits for the time the buffer lasts at the queue's format and then calls
// back with it; an input queue fills the oldest enqueued buffer from the
// input source once per buffer's duration and calls back with it.
// AudioQueueStop(immediate) returns only after a callback in progress has
// returned (at once when called from the callback itself).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using OSStatus = int32_t;

constexpr OSStatus noErr = 0;
constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_InvalidQueueType = -66682;
constexpr OSStatus kAudioQueueErr_InvalidParameter = -66684;
constexpr OSStatus kAudioFormatUnsupportedDataFormatError = 0x666D743F;  // 'fmt?'

constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
constexpr uint32_t kLinearPCMFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kLinearPCMFormatFlagIsPacked = 1u << 3;

struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  uint32_t mFormatID = 0;
  uint32_t mFormatFlags = 0;
  uint32_t mBytesPerPacket = 0;
  uint32_t mFramesPerPacket = 0;
  uint32_t mBytesPerFrame = 0;
  uint32_t mChannelsPerFrame = 0;
  uint32_t mBitsPerChannel = 0;
  uint32_t mReserved = 0;
};

struct AudioQueueBuffer {
  const uint32_t mAudioDataBytesCapacity;
  void* const mAudioData;
  uint32_t mAudioDataByteSize;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

struct AudioTimeStamp {
  double mSampleTime = 0;
};

struct OpaqueAudioQueue;
using AudioQueueRef = OpaqueAudioQueue*;

using AudioQueueOutputCallback = void (*)(void* user, AudioQueueRef queue,
                                          AudioQueueBufferRef buffer);
using AudioQueueInputCallback = void (*)(void* user, AudioQueueRef queue,
                                         AudioQueueBufferRef buffer, const AudioTimeStamp* start,
                                         uint32_t numberPackets, const void* packetDescriptions);

constexpr uint32_t kAudioQueueParam_Volume = 1;
constexpr uint32_t kAudioQueueProperty_MaximumOutputPacketSize = 0x786F7073;  // 'xops'

// Only 16-bit linear PCM is taken; callbacks run on the queue's own thread
// (the run loop and mode arguments are not used).
OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format,
                             AudioQueueOutputCallback callback, void* user, void* runLoop,
                             void* runLoopMode, uint32_t flags, AudioQueueRef* outQueue);
OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format,
                            AudioQueueInputCallback callback, void* user, void* runLoop,
                            void* runLoopMode, uint32_t flags, AudioQueueRef* outQueue);
OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, uint32_t bytes, AudioQueueBufferRef* out);
OSStatus AudioQueueFreeBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer);
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer,
                                 uint32_t numPacketDescs, const void* packetDescs);
OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp* startTime);
OSStatus AudioQueueStop(AudioQueueRef queue, bool immediate);
// Stops the queue and frees it with its buffers; the reference is gone.
OSStatus AudioQueueDispose(AudioQueueRef queue, bool immediate);
OSStatus AudioQueueSetParameter(AudioQueueRef queue, uint32_t id, float value);
OSStatus AudioQueueGetParameter(AudioQueueRef queue, uint32_t id, float* value);
OSStatus AudioQueueGetProperty(AudioQueueRef queue, uint32_t id, void* data, uint32_t* size);

namespace platform_test {

// Where output queues play: nowhere, into memory, or into a WAV file (the
// format of the first buffer played; one file for every queue of the run).
enum class AudioSink { null, memory, wav };
void setAudioOutputSink(AudioSink kind, const std::string& path = "");
// The memory sink: every byte played since the last clear, in play order,
// with the sample rate and channel count of the last queue that played.
std::vector<uint8_t> audioOutputBytes();
double audioOutputSampleRate();
uint32_t audioOutputChannels();
void clearAudioOutput();

// What input queues capture: silence, a sine tone of `hz` (amplitude about
// a quarter of full scale), or the 16-bit samples of a WAV file (silence
// after its end).
enum class AudioSource { silence, tone, wav };
void setAudioInputSource(AudioSource kind, double hz = 1000, const std::string& path = "");

// "null", "memory", "wav:PATH" / "silence", "tone:HZ", "wav:PATH"; false
// for any other text.
bool setAudioOutputSinkText(const std::string& text);
bool setAudioInputSourceText(const std::string& text);

// Queues made and not disposed of yet.
int liveAudioQueues();

}  // namespace platform_test
