/*
 * Simulates the AudioQueue calls without sound hardware: output queues hand enqueued buffers to
 * one process-wide sink (discarded, kept in memory or written to a WAV file), and input queues
 * fill them from one process-wide source (silence, a sine tone or a WAV file's samples).
 * AudioQueueStart starts a pump thread for a new generation, which takes buffers from pending in
 * order, paces them by the format's byte rate and hands each back through the app's callback. Stop
 * and Dispose end that generation. The platform_test functions choose sink and source and let
 * tests read the output and count queues.
 */
#include "platform/audio/audio_queue.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/thread.h"
#include "platform/foundation/strings.h"

namespace {

// Peak of the test tone in 16-bit samples, about a quarter of full scale.
constexpr double kToneAmplitude = 8000;
// Size of the header write_wav_header writes; sample data starts at this offset.
constexpr size_t kWavHeaderBytes = 44;

// ---- sink and source, process-wide

struct sink_state_t {
  std::mutex m;
  platform_test::AudioSink kind = platform_test::AudioSink::null;
  std::string path;
  std::vector<uint8_t> bytes;
  double rate = 0;
  uint32_t channels = 0;
  std::ofstream wav;
  uint32_t wav_data = 0;
};
// Allocated once and never freed, so it is never destroyed at exit, even while a pump thread may
// still use it.
sink_state_t& sink() {
  static auto* s = new sink_state_t;
  return *s;
}

// Writes the low `bytes` bytes of v least significant first, as WAV fields are stored.
void put_le(std::ofstream& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Rewrites the header at the file's start for `data` bytes of 16-bit PCM; e.g. 8000 Hz mono gives
// a byte rate of 16000 and a block of 2 bytes. The rate is truncated to whole Hz.
void write_wav_header(std::ofstream& out, double rate, uint32_t channels, uint32_t data) {
  const uint32_t r = static_cast<uint32_t>(rate);
  out.seekp(0);
  out.write("RIFF", 4);
  put_le(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, channels, 2);
  put_le(out, r, 4);
  put_le(out, r * channels * 2, 4);
  put_le(out, channels * 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data, 4);
}

// Rate and channels are recorded for every buffer, whatever the sink, so they describe the most
// recent one.
void play_into_sink(const uint8_t* bytes, uint32_t n, double rate, uint32_t channels) {
  auto& s = sink();
  std::lock_guard<std::mutex> l(s.m);
  s.rate = rate;
  s.channels = channels;
  switch (s.kind) {
    case platform_test::AudioSink::null:
      break;
    case platform_test::AudioSink::memory:
      s.bytes.insert(s.bytes.end(), bytes, bytes + n);
      break;
    case platform_test::AudioSink::wav:
      // The file is created on the first buffer after the sink was chosen, with that buffer's
      // format.
      if (!s.wav.is_open()) {
        s.wav.open(s.path, std::ios::binary | std::ios::trunc);
        s.wav_data = 0;
        write_wav_header(s.wav, rate, channels, 0);
      }
      if (!s.wav) break;
      // A header rewrite leaves the position just after the header, so each write seeks to the end
      // of the data so far.
      s.wav.seekp(static_cast<std::streamoff>(kWavHeaderBytes + s.wav_data));
      s.wav.write(reinterpret_cast<const char*>(bytes), n);
      s.wav_data += n;
      // Kept valid after every buffer, so the file is readable at any time.
      write_wav_header(s.wav, rate, channels, s.wav_data);
      s.wav.flush();
      break;
  }
}

struct source_state_t {
  std::mutex m;
  platform_test::AudioSource kind = platform_test::AudioSource::silence;
  double hz = 1000;
  std::vector<int16_t> wav;  // samples of the WAV source
};
source_state_t& source() {
  static auto* s = new source_state_t;
  return *s;
}

// The 16-bit samples of a PCM WAV file; empty when it cannot be read.
std::vector<int16_t> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the RIFF/WAVE signature is checked; the fmt chunk is not read, so the data is taken as
  // 16-bit samples whatever its format.
  if (all.size() < 12 || std::memcmp(all.data(), "RIFF", 4) != 0 ||
      std::memcmp(all.data() + 8, "WAVE", 4) != 0)
    return {};
  size_t at = 12;
  // Walks the chunks: each has a four-byte id and a little-endian length, and an odd length is
  // followed by a pad byte.
  while (at + 8 <= all.size()) {
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i)
      len |= static_cast<uint32_t>(static_cast<uint8_t>(all[at + 4 + i])) << (8 * i);
    const size_t body = at + 8;
    const size_t avail = all.size() - body;
    if (std::memcmp(all.data() + at, "data", 4) == 0) {
      // A data chunk longer than the file is cut to what is there and an odd trailing byte
      // dropped; e.g. a claimed 1000 bytes with 601 present gives 300 samples.
      const size_t n = std::min<size_t>(len, avail) / 2;
      std::vector<int16_t> out(n);
      std::memcpy(out.data(), all.data() + body, n * 2);
      return out;
    }
    // Any other chunk running past the end stops the walk with no samples.
    if (len > avail) break;
    at = body + len + (len & 1);
  }
  return {};
}

// ---- the queues

int& live_queues() {
  // Queues created and not yet disposed, read by liveAudioQueues; guarded by live_m.
  static int n = 0;
  return n;
}
std::mutex& live_m() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

// The object an AudioQueueRef points at. Shared ownership keeps it alive while a pump thread runs,
// even after disposal; the fields below m change only with m held.
struct OpaqueAudioQueue : std::enable_shared_from_this<OpaqueAudioQueue> {
  bool input = false;
  AudioStreamBasicDescription format{};
  AudioQueueOutputCallback out_cb = nullptr;
  AudioQueueInputCallback in_cb = nullptr;
  void* user = nullptr;
  float volume = 1;

  std::mutex m;
  std::condition_variable cv;
  // Every buffer allocated on this queue, owned here until freed or disposed; only buffers in this
  // list are accepted for enqueueing.
  std::vector<std::unique_ptr<AudioQueueBuffer>> buffers;
  // Buffers enqueued by the app and not yet handed back, in the order they will be played or
  // filled.
  std::deque<AudioQueueBuffer*> pending;
  bool running = false;
  bool disposed = false;
  uint64_t generation = 0;  // a new pump per start; an older one ends
  // Set while the app's callback runs, so that AudioQueueStop can wait for it to finish.
  bool in_callback = false;
  // The pump's thread, so that Stop called from inside a callback does not wait on itself.
  std::thread::id callback_thread;
  double sample_time = 0;                  // input: frames captured so far
  double tone_phase = 0;                   // input: tone source phase (radians)
  size_t wav_at = 0;                       // input: WAV source position (samples)
  std::shared_ptr<OpaqueAudioQueue> keep;  // the caller's reference until disposal
  // Mirrors for the pump's park condition, which may only read atomics.
  std::atomic<uint64_t> active{0};  // the running generation, 0 when stopped
  std::atomic<size_t> queued{0};

  // Must follow every change of running, disposed, generation or pending under m; the park
  // condition sees nothing else.
  void mirror() {
    active = running && !disposed ? generation : 0;
    queued = pending.size();
  }

  // Bytes per second of the format, taking 2 bytes a frame when unset; e.g. 8000 Hz mono 16-bit
  // gives 16000.
  double bytes_per_second() const {
    const double frame = format.mBytesPerFrame ? format.mBytesPerFrame : 2;
    return format.mSampleRate * frame;
  }
  // A pump keeps going only while this holds for its own generation.
  bool current(uint64_t gen) const { return running && !disposed && generation == gen; }

  void pump(uint64_t gen);
  void pump_output(uint64_t gen);
  void pump_input(uint64_t gen);
  void fill(AudioQueueBuffer& b);
  bool owns(AudioQueueBuffer* b) const {
    for (auto& p : buffers)
      if (p.get() == b) return true;
    return false;
  }
};

void OpaqueAudioQueue::pump(uint64_t gen) {
  NSThread::setCurrentName(input ? "AudioQueue input" : "AudioQueue output");
  {
    std::lock_guard<std::mutex> l(m);
    // Recorded before any callback can run, so Stop can recognise a call from this thread.
    callback_thread = std::this_thread::get_id();
  }
  if (input)
    pump_input(gen);
  else
    pump_output(gen);
  std::lock_guard<std::mutex> l(m);
  // Wakes a Stop that may be waiting on the condition.
  cv.notify_all();
}

void OpaqueAudioQueue::pump_output(uint64_t gen) {
  const double rate = bytes_per_second();
  double deadline = SystemClock::now();
  for (;;) {
    AudioQueueBuffer* b = nullptr;
    // Sleeps until this generation ends or a buffer is queued; the condition reads the atomics
    // because it runs without m.
    parkThreadUntil([this, gen] { return active.load() != gen || queued.load() > 0; });
    {
      std::lock_guard<std::mutex> l(m);
      if (!current(gen)) return;
      // A wake that finds pending empty parks again.
      if (pending.empty()) continue;
      b = pending.front();
      pending.pop_front();
      mirror();
    }
    const uint32_t n = std::min(b->mAudioDataByteSize, b->mAudioDataBytesCapacity);
    // The buffer's sound reaches the sink first; it is handed back only once its playing time has
    // passed.
    play_into_sink(static_cast<const uint8_t*>(b->mAudioData), n, format.mSampleRate,
                   format.mChannelsPerFrame);
    // Paced on absolute deadlines so that time spent in callbacks does not
    // slow the output down; a late queue starts again from now.
    deadline = std::max(deadline, SystemClock::now()) + (rate > 0 ? n / rate : 0);
    // E.g. 320 bytes at 16000 bytes a second hold the pump 20 ms before the callback.
    const double wait = deadline - SystemClock::now();
    if (wait > 0) NSThread::sleepForTimeInterval(wait);
    {
      std::lock_guard<std::mutex> l(m);
      if (!current(gen)) {
        pending.push_front(b);  // unplayed callbacks stay with the queue
        mirror();
        return;
      }
      in_callback = true;
    }
    // Called without m, so the callback may enqueue, stop or dispose this queue.
    out_cb(user, this, b);
    {
      std::lock_guard<std::mutex> l(m);
      in_callback = false;
    }
    cv.notify_all();
  }
}

void OpaqueAudioQueue::fill(AudioQueueBuffer& b) {
  auto* out = static_cast<int16_t*>(b.mAudioData);
  const size_t samples = b.mAudioDataBytesCapacity / 2;
  auto& src = source();
  std::lock_guard<std::mutex> l(src.m);
  for (size_t i = 0; i < samples; ++i) {
    int16_t v = 0;
    if (src.kind == platform_test::AudioSource::tone) {
      v = static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(tone_phase)));
      // Advances 2π·hz/rate per sample, using 8000 Hz when the rate is unset; e.g. 1000 Hz at 8000
      // Hz is π/4, eight samples a cycle.
      tone_phase += 2 * M_PI * src.hz / (format.mSampleRate > 0 ? format.mSampleRate : 8000);
      if (tone_phase > 2 * M_PI) tone_phase -= 2 * M_PI;
    } else if (src.kind == platform_test::AudioSource::wav && wav_at < src.wav.size()) {
      v = src.wav[wav_at++];
    }
    out[i] = v;
  }
  // The buffer is always filled to its whole capacity, rounded down to whole samples.
  b.mAudioDataByteSize = static_cast<uint32_t>(samples * 2);
}

void OpaqueAudioQueue::pump_input(uint64_t gen) {
  // Unlike output, the deadline is never moved up to now, so a pump that fell behind captures the
  // missed buffers without waiting.
  double deadline = SystemClock::now();
  for (;;) {
    AudioQueueBuffer* b = nullptr;
    {
      std::lock_guard<std::mutex> l(m);
      if (!current(gen)) return;
      if (!pending.empty()) b = pending.front();
    }
    const double rate = bytes_per_second();
    // With no buffer queued, a tick of 320 bytes, or 20 ms when the rate is zero, is still timed,
    // so capture keeps its pace.
    const uint32_t size = b ? b->mAudioDataBytesCapacity : 320;
    deadline += rate > 0 ? size / rate : 0.02;
    const double wait = deadline - SystemClock::now();
    if (wait > 0) NSThread::sleepForTimeInterval(wait);
    AudioTimeStamp start;
    {
      std::lock_guard<std::mutex> l(m);
      if (!current(gen)) return;
      // With every buffer held by the app the captured sound is lost.
      if (pending.empty()) continue;
      b = pending.front();
      pending.pop_front();
      mirror();
      // The timestamp is the frame count before this buffer.
      start.mSampleTime = sample_time;
    }
    fill(*b);
    const uint32_t per_packet = format.mBytesPerPacket ? format.mBytesPerPacket : 2;
    {
      std::lock_guard<std::mutex> l(m);
      // Counted in frames; e.g. a 320-byte buffer at 2 bytes a frame adds 160.
      sample_time += b->mAudioDataByteSize / (format.mBytesPerFrame ? format.mBytesPerFrame : 2);
      if (!current(gen)) {
        pending.push_front(b);
        mirror();
        return;
      }
      in_callback = true;
    }
    // Packets are bytes over mBytesPerPacket, 2 when unset; called without m for the same reason
    // as on output.
    in_cb(user, this, b, &start, b->mAudioDataByteSize / per_packet, nullptr);
    {
      std::lock_guard<std::mutex> l(m);
      in_callback = false;
    }
    cv.notify_all();
  }
}

namespace {

// Shared by both constructors: checks the arguments, then makes a queue whose self-reference in
// keep holds it until AudioQueueDispose.
OSStatus new_queue(const AudioStreamBasicDescription* format, bool input, void* user,
                   AudioQueueRef* out, AudioQueueOutputCallback ocb, AudioQueueInputCallback icb) {
  if (!format || !out || (!ocb && !icb)) return kAudioQueueErr_InvalidParameter;
  *out = nullptr;
  // Only 16-bit linear PCM with at least one channel and a positive rate is taken; a NaN rate
  // fails the last test too.
  if (format->mFormatID != kAudioFormatLinearPCM || format->mBitsPerChannel != 16 ||
      format->mChannelsPerFrame < 1 || !(format->mSampleRate > 0))
    return kAudioFormatUnsupportedDataFormatError;
  auto q = std::make_shared<OpaqueAudioQueue>();
  q->input = input;
  q->format = *format;
  q->out_cb = ocb;
  q->in_cb = icb;
  q->user = user;
  // The raw pointer returned to the caller stays valid through this reference alone until
  // disposal.
  q->keep = q;
  {
    std::lock_guard<std::mutex> l(live_m());
    ++live_queues();
  }
  *out = q.get();
  return noErr;
}

}  // namespace

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format,
                             AudioQueueOutputCallback callback, void* user, void*, void*, uint32_t,
                             AudioQueueRef* outQueue) {
  return new_queue(format, false, user, outQueue, callback, nullptr);
}

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format,
                            AudioQueueInputCallback callback, void* user, void*, void*, uint32_t,
                            AudioQueueRef* outQueue) {
  return new_queue(format, true, user, outQueue, nullptr, callback);
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef q, uint32_t bytes, AudioQueueBufferRef* out) {
  if (!q || !out || bytes == 0) return kAudioQueueErr_InvalidParameter;
  // Zeroed storage of the asked capacity, holding no audio yet.
  auto* data = new uint8_t[bytes]();
  auto b = std::unique_ptr<AudioQueueBuffer>(new AudioQueueBuffer{bytes, data, 0});
  *out = b.get();
  std::lock_guard<std::mutex> l(q->m);
  q->buffers.push_back(std::move(b));
  return noErr;
}

namespace {
void free_buffer_data(AudioQueueBuffer* b) { delete[] static_cast<uint8_t*>(b->mAudioData); }
}  // namespace

OSStatus AudioQueueFreeBuffer(AudioQueueRef q, AudioQueueBufferRef b) {
  if (!q || !b) return kAudioQueueErr_InvalidParameter;
  std::lock_guard<std::mutex> l(q->m);
  for (auto it = q->buffers.begin(); it != q->buffers.end(); ++it) {
    if (it->get() != b) continue;
    // Also taken off pending, so the pump does not take it afterwards.
    std::erase(q->pending, b);
    q->mirror();
    free_buffer_data(b);
    q->buffers.erase(it);
    return noErr;
  }
  return kAudioQueueErr_InvalidBuffer;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef q, AudioQueueBufferRef b, uint32_t, const void*) {
  if (!q || !b) return kAudioQueueErr_InvalidParameter;
  {
    std::lock_guard<std::mutex> l(q->m);
    // Buffers of another queue, or already freed, are refused.
    if (!q->owns(b)) return kAudioQueueErr_InvalidBuffer;
    if (b->mAudioDataByteSize > b->mAudioDataBytesCapacity)
      b->mAudioDataByteSize = b->mAudioDataBytesCapacity;
    q->pending.push_back(b);
    q->mirror();
  }
  // A parked output pump rechecks queued only when woken.
  wakeParkedThreads();
  return noErr;
}

OSStatus AudioQueueStart(AudioQueueRef q, const AudioTimeStamp*) {
  if (!q) return kAudioQueueErr_InvalidParameter;
  uint64_t gen = 0;
  {
    std::lock_guard<std::mutex> l(q->m);
    if (q->disposed) return kAudioQueueErr_InvalidParameter;
    // Starting a running queue does nothing and starts no second pump.
    if (q->running) return noErr;
    q->running = true;
    // The new generation retires any older pump still waking from an earlier stop.
    gen = ++q->generation;
    q->mirror();
  }
  // The thread holds its own shared_ptr, so the queue outlives disposal until the pump returns.
  platform_detail::startTrackedThread(q->input ? "AudioQueue input" : "AudioQueue output",
                                      [self = q->shared_from_this(), gen] { self->pump(gen); });
  return noErr;
}

OSStatus AudioQueueStop(AudioQueueRef q, bool) {
  if (!q) return kAudioQueueErr_InvalidParameter;
  {
    std::unique_lock<std::mutex> l(q->m);
    // Ends the current generation; the pump returns at its next check without further callbacks.
    q->running = false;
    q->mirror();
    // A callback in progress finishes first, unless this is its own thread.
    if (q->callback_thread != std::this_thread::get_id())
      q->cv.wait(l, [q] { return !q->in_callback; });
  }
  // Wakes a parked output pump so it sees the stop.
  wakeParkedThreads();
  return noErr;
}

OSStatus AudioQueueDispose(AudioQueueRef q, bool immediate) {
  if (!q) return kAudioQueueErr_InvalidParameter;
  AudioQueueStop(q, immediate);
  std::shared_ptr<OpaqueAudioQueue> keep;
  {
    std::lock_guard<std::mutex> l(q->m);
    if (q->disposed) return kAudioQueueErr_InvalidParameter;
    q->disposed = true;
    q->pending.clear();
    q->mirror();
    // Frees the storage of every buffer, pending or not.
    for (auto& b : q->buffers) free_buffer_data(b.get());
    q->buffers.clear();
    // Moved out so that the last reference, when no pump holds one, is dropped after m is unlocked
    // rather than under it.
    keep = std::move(q->keep);
  }
  {
    std::lock_guard<std::mutex> l(live_m());
    --live_queues();
  }
  wakeParkedThreads();
  return noErr;  // a sleeping pump holds the queue until it wakes and ends
}

OSStatus AudioQueueSetParameter(AudioQueueRef q, uint32_t id, float value) {
  // Only volume is supported; it is stored and read back.
  if (!q || id != kAudioQueueParam_Volume) return kAudioQueueErr_InvalidParameter;
  std::lock_guard<std::mutex> l(q->m);
  q->volume = value;
  return noErr;
}

OSStatus AudioQueueGetParameter(AudioQueueRef q, uint32_t id, float* value) {
  if (!q || !value || id != kAudioQueueParam_Volume) return kAudioQueueErr_InvalidParameter;
  std::lock_guard<std::mutex> l(q->m);
  *value = q->volume;
  return noErr;
}

// Answers only MaximumOutputPacketSize, as the format's bytes per frame; the caller's size must
// hold four bytes.
OSStatus AudioQueueGetProperty(AudioQueueRef q, uint32_t id, void* data, uint32_t* size) {
  if (!q || !data || !size || *size < sizeof(uint32_t) ||
      id != kAudioQueueProperty_MaximumOutputPacketSize)
    return kAudioQueueErr_InvalidParameter;
  // Linear PCM: one packet is one frame.
  const uint32_t v = q->format.mBytesPerFrame;
  std::memcpy(data, &v, sizeof v);
  *size = sizeof v;
  return noErr;
}

namespace platform_test {

void setAudioOutputSink(AudioSink kind, const std::string& path) {
  auto& s = sink();
  std::lock_guard<std::mutex> l(s.m);
  // A closed WAV file is complete, since its header is rewritten after every buffer; a later wav
  // sink starts a new file.
  if (s.wav.is_open()) s.wav.close();
  s.kind = kind;
  s.path = path;
  // Memory bytes are dropped; the last rate and channels stay.
  s.bytes.clear();
}

std::vector<uint8_t> audioOutputBytes() {
  auto& s = sink();
  std::lock_guard<std::mutex> l(s.m);
  return s.bytes;
}

double audioOutputSampleRate() {
  auto& s = sink();
  std::lock_guard<std::mutex> l(s.m);
  return s.rate;
}

uint32_t audioOutputChannels() {
  auto& s = sink();
  std::lock_guard<std::mutex> l(s.m);
  return s.channels;
}

void clearAudioOutput() {
  auto& s = sink();
  std::lock_guard<std::mutex> l(s.m);
  s.bytes.clear();
}

void setAudioInputSource(AudioSource kind, double hz, const std::string& path) {
  // The WAV file is read before the lock, so a slow read does not block the pumps' fill. Each
  // queue keeps its own position in the samples across a change of source.
  auto samples = kind == AudioSource::wav ? read_wav(path) : std::vector<int16_t>{};
  auto& s = source();
  std::lock_guard<std::mutex> l(s.m);
  s.kind = kind;
  s.hz = hz;
  s.wav = std::move(samples);
}

// Takes "null", "memory" or "wav:PATH" with a non-empty path; false for anything else, leaving the
// sink as it was.
bool setAudioOutputSinkText(const std::string& text) {
  if (text == "null") {
    setAudioOutputSink(AudioSink::null);
  } else if (text == "memory") {
    setAudioOutputSink(AudioSink::memory);
  } else if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
    setAudioOutputSink(AudioSink::wav, text.substr(4));
  } else {
    return false;
  }
  return true;
}

// Takes "silence", "tone:HZ" with a positive frequency, or "wav:PATH"; false for anything else,
// leaving the source as it was.
bool setAudioInputSourceText(const std::string& text) {
  if (text == "silence") {
    setAudioInputSource(AudioSource::silence);
  } else if (text.rfind("tone:", 0) == 0 && doubleValue(text.substr(5)) > 0) {
    setAudioInputSource(AudioSource::tone, doubleValue(text.substr(5)));
  } else if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
    setAudioInputSource(AudioSource::wav, 1000, text.substr(4));
  } else {
    return false;
  }
  return true;
}

int liveAudioQueues() {
  std::lock_guard<std::mutex> l(live_m());
  return live_queues();
}

}  // namespace platform_test
