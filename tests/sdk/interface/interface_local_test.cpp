// Local recording and local playback through the interface: a ".qvv"
// written from camera frames and G.711 audio, played back through the
// reader thread, and the argument, failure and close rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "tests/support/h264_stream.h"
#include "tests/support/qvv_generator.h"
#include "tests/support/test_support.h"

namespace {

// The device clock's origin, in ms. Played-back frames carry their time minus this value.
constexpr uint64_t k_base_ms = 1700000000000ull;
// Pictures this far apart are paced; the jump in the middle of the
// recording is longer than the reader waits, so it is skipped.
constexpr uint64_t k_picture_gap_ms = 20;
// Length of the single clock jump. LiveFramesRecordedAndReplayedComeBackWhole counts it into the
// recording's span.
constexpr uint64_t k_jump_ms = 2000;
// The longest wait in ms for anything the reader does. Loops that poll every 1 ms also use it as
// their count of polls.
constexpr int k_wait_ms = 10000;

// A frame as the test writes it. type follows live_frames: 0 for a non-key picture, 1 for a key
// picture or a parameter set, AUDIO_CODEC_G711A for audio.
struct frame_t {
  uint16_t type;
  uint64_t time;               // device clock, ms
  std::vector<uint8_t> bytes;  // header + payload, as a sink delivers them
};

frame_t device_frame(uint16_t type, uint64_t time, const std::vector<uint8_t>& payload) {
  return {type, time, qvtest::qvv_device_frame(type, time, payload)};
}

// The frame information is copied from the front of bytes, because bytes begins with that header.
// len covers the header and the payload, and data points into f, so f must outlive the result.
_FRAME_DATA as_frame_data(frame_t& f) {
  _FRAME_DATA d;
  memcpy(&d.info, f.bytes.data(), sizeof(d.info));
  d.len = static_cast<uint32_t>(f.bytes.size());
  d.data = f.bytes.data();
  return d;
}

// What a playback sink received, copied.
struct received_t {
  std::mutex m;
  std::condition_variable cv;
  std::vector<frame_t> frames;  // the end marker is not kept
  int ends = 0;
  std::atomic<int> calls{0};

  // The frame is copied field by field into a local with memcpy, and the payload is copied under
  // the lock, so a waiter never sees a half-added frame.
  static void sink(void* user, _PLAYBACK_FRAME* frame) {
    auto* self = static_cast<received_t*>(user);
    self->calls++;
    _PLAYBACK_FRAME f;
    memcpy(&f, frame, sizeof(f));
    std::lock_guard<std::mutex> g(self->m);
    // An all-zero frame with null data and display false marks the end. It raises ends and is not
    // kept.
    if (f.type == 0 && f.length == 0 && f.time == 0 && f.data == nullptr && !f.display) {
      ++self->ends;
    } else {
      self->frames.push_back(
          {static_cast<uint16_t>(f.type), f.time, std::vector<uint8_t>(f.data, f.data + f.length)});
    }
    self->cv.notify_all();
  }
  bool wait_end() {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(k_wait_ms), [&] { return ends > 0; });
  }
};

_LOCAL_RECORD_PARAM record_param(const std::string& path) {
  _LOCAL_RECORD_PARAM p{};
  // snprintf terminates the name and cuts one that is too long. RecordingFailuresAndArguments
  // checks long names against local_record_open itself.
  snprintf(p.file_name, sizeof(p.file_name), "%s", path.c_str());
  // Playback of the recording reads these header values back, as
  // LiveFramesRecordedAndReplayedComeBackWhole checks.
  p.video_fmt = 1;
  p.video_fps = 25;
  p.video_width = 176;
  p.video_height = 144;
  p.audio_fmt = AUDIO_CODEC_G711A;
  p.audio_channel = 1;
  p.audio_sample = 8000;
  snprintf(p.device_sn, sizeof(p.device_sn), "SIM000000001");
  snprintf(p.device_name, sizeof(p.device_name), "Front door");
  return p;
}

class Local : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sdk_init(), SDK_OK);
    // Each test writes into a folder named after itself, so tests do not share files.
    dir_ = qvtest::output_dir(
        "interface_local_" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  // file("") gives the folder with a trailing slash, which is used to build names of an exact
  // length.
  std::string file(const char* name) const { return dir_ + "/" + name; }

  // Camera frames of a real H.264 stream (SPS and PPS as key frames of
  // their own, then one frame per picture) with a G.711 frame after each
  // picture; half-way the device clock jumps.
  std::vector<frame_t> live_frames(std::vector<uint8_t>* stream) {
    std::string why;
    *stream = qvtest::make_h264_stream(spec_, &why);
    EXPECT_FALSE(stream->empty()) << why;
    void* codec = nullptr;
    EXPECT_EQ(audio_codec_create(AUDIO_CODEC_G711A, &codec), SDK_OK);
    std::vector<frame_t> out;
    uint64_t t = k_base_ms;
    int pictures = 0;
    for (const qvtest::camera_frame& f : qvtest::camera_frames(*stream)) {
      const bool picture = f.kind == qvtest::camera_frame_kind::picture;
      // Parameter sets and key pictures are written as type 1, other pictures as type 0.
      out.push_back(device_frame(picture && !f.key ? 0 : 1, t, f.bytes));
      if (!picture) continue;
      // 160 samples at 8000 Hz make 20 ms of sound per picture. The ramp scaled by 37 wraps around
      // in int16, which gives the encoder varying input.
      int16_t pcm[160];
      for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>((pictures * 160 + i) * 37);
      uint8_t g711[320];
      // len goes in as the buffer size, and audio_codec_encode is given it by pointer.
      int len = sizeof(g711);
      EXPECT_EQ(audio_codec_encode(codec, g711, &len, pcm, sizeof(pcm), 8000), 0);
      // The audio frame is stamped 5 ms after its picture, so the frames stay in time order.
      out.push_back(device_frame(AUDIO_CODEC_G711A, t + 5, std::vector<uint8_t>(g711, g711 + len)));
      ++pictures;
      // After picture spec_.frames/2 the clock advances by k_jump_ms; after every other picture it
      // advances by k_picture_gap_ms.
      t += pictures == spec_.frames / 2 ? k_jump_ms : k_picture_gap_ms;
    }
    audio_codec_destroy(codec);
    return out;
  }

  // Records `frames` into `path`; the seconds recorded after the last one.
  uint32_t record(const std::string& path, std::vector<frame_t>& frames) {
    _LOCAL_RECORD_PARAM p = record_param(path);
    void* rec = nullptr;
    EXPECT_EQ(local_record_open(&p, &rec), SDK_OK);
    EXPECT_NE(rec, nullptr);
    if (!rec) return 0;
    uint32_t seconds = 0;
    for (frame_t& f : frames) {
      _FRAME_DATA d = as_frame_data(f);
      // Each write updates seconds; the value after the last write is the recording's length in
      // whole seconds, and that is what record returns.
      EXPECT_EQ(local_record_write(rec, &d, &seconds), SDK_OK);
    }
    EXPECT_EQ(local_record_close(rec), SDK_OK);
    return seconds;
  }

  // Opens `path` for playback; null on failure.
  void* open_playback(const std::string& path, _LOCAL_RECORD_PARAM* io_out = nullptr) {
    _LOCAL_RECORD_PARAM io{};
    snprintf(io.file_name, sizeof(io.file_name), "%s", path.c_str());
    void* playback = nullptr;
    // A successful open fills io with the file's header fields; they are handed back through
    // io_out.
    EXPECT_EQ(local_playback_open(&io, &playback, 2), SDK_OK);
    if (io_out) *io_out = io;
    return playback;
  }

  qvtest::h264_stream_spec spec_;
  std::string dir_;
};

TEST_F(Local, LiveFramesRecordedAndReplayedComeBackWhole) {
  std::vector<uint8_t> stream;
  std::vector<frame_t> frames = live_frames(&stream);
  ASSERT_FALSE(frames.empty());
  const std::string path = file("live.qvv");
  // From the first frame to the last audio frame.
  const uint64_t span_ms = k_jump_ms + k_picture_gap_ms * (spec_.frames - 2) + 5;
  EXPECT_EQ(record(path, frames), span_ms / 1000);

  _LOCAL_RECORD_PARAM io;
  void* playback = open_playback(path, &io);
  ASSERT_NE(playback, nullptr);
  EXPECT_EQ(io.ver, 3u);
  EXPECT_EQ(io.video_fmt, 1);
  EXPECT_EQ(io.video_fps, 25u);
  EXPECT_EQ(io.video_width, 176u);
  EXPECT_EQ(io.video_height, 144u);
  EXPECT_EQ(io.audio_fmt, AUDIO_CODEC_G711A);
  EXPECT_EQ(io.audio_channel, 1u);
  EXPECT_EQ(io.audio_sample, 8000u);
  EXPECT_STREQ(io.device_sn, "SIM000000001");
  EXPECT_STREQ(io.device_name, "Front door");
  const uint64_t time_cost = io.time_cost;  // packed: no reference to the field
  EXPECT_EQ(time_cost, span_ms);
  EXPECT_STREQ(io.file_name, path.c_str());

  received_t got;
  ASSERT_EQ(local_playback_set_callback(playback, &received_t::sink, &got), SDK_OK);
  ASSERT_EQ(local_playback_start(playback), SDK_OK);
  ASSERT_TRUE(got.wait_end());
  ASSERT_EQ(local_playback_close(playback), SDK_OK);
  EXPECT_EQ(got.ends, 1);

  // Every frame in order, its bytes as written, video typed 0 or 1, audio
  // 2, times from the start of the recording.
  std::lock_guard<std::mutex> g(got.m);
  ASSERT_EQ(got.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Audio written as AUDIO_CODEC_G711A comes back as type 2, while video keeps its type 0 or 1.
    const uint16_t want_type = frames[i].type == AUDIO_CODEC_G711A ? 2 : frames[i].type;
    EXPECT_EQ(got.frames[i].type, want_type);
    EXPECT_EQ(got.frames[i].time, frames[i].time - k_base_ms);
    // Compares the whole bytes, header included, with what was written.
    EXPECT_TRUE(got.frames[i].bytes == frames[i].bytes);
  }

  // The replayed video decodes to the stream's own pictures.
  std::string why;
  const auto reference = qvtest::ffmpeg_reference_decode(stream, 176, 144, &why);
  ASSERT_EQ(reference.size(), static_cast<size_t>(spec_.frames)) << why;
  void* decoder = nullptr;
  ASSERT_EQ(video_decoder_create(1, &decoder), SDK_OK);
  size_t shown = 0;
  for (const frame_t& f : got.frames) {
    if (f.type > 1) continue;
    void* yuv = nullptr;
    // Frames that do not yield a picture are skipped, so shown counts decoded pictures only, each
    // matched with the reference picture of the same index.
    if (video_decoder_decode(decoder, f.bytes.data(), static_cast<int>(f.bytes.size()), &yuv) !=
        SDK_OK)
      continue;
    yuv_planes p;
    ASSERT_EQ(yuv_get_planes(yuv, &p), SDK_OK);
    ASSERT_LT(shown, reference.size());
    // The decoder's planes are packed with their strides into the same layout as the reference
    // before they are compared.
    EXPECT_TRUE(qvtest::pack_planes(p.width, p.height, p.y, p.y_stride, p.u, p.u_stride, p.v,
                                    p.v_stride) == reference[shown])
        << "picture " << shown;
    ++shown;
    yuv_release(yuv);
  }
  EXPECT_EQ(shown, reference.size());
  video_decoder_destroy(decoder);
}

TEST_F(Local, PlaybackControlsPauseResumeAndStop) {
  std::vector<uint8_t> stream;
  std::vector<frame_t> frames = live_frames(&stream);
  const std::string path = file("controls.qvv");
  record(path, frames);
  void* playback = open_playback(path);
  ASSERT_NE(playback, nullptr);
  received_t got;
  ASSERT_EQ(local_playback_set_callback(playback, &received_t::sink, &got), SDK_OK);
  // Opened, not started: nothing comes.
  ASSERT_EQ(local_playback_pause(playback), SDK_OK);
  // A resume on an opened, unstarted playback sets it playing: the whole recording arrives, up to
  // its end marker.
  ASSERT_EQ(local_playback_resume(playback), SDK_OK);
  ASSERT_TRUE(got.wait_end());
  // Stop goes back to the start, paused; a start plays it all again.
  ASSERT_EQ(local_playback_stop(playback), SDK_OK);
  // Snapshot of the sink calls, taken to show that the start after the stop delivers more frames.
  const int calls = got.calls;
  ASSERT_EQ(local_playback_start(playback), SDK_OK);
  {
    std::unique_lock<std::mutex> g(got.m);
    // A second end marker, with exactly twice the frames, shows the start replayed everything from
    // the beginning.
    ASSERT_TRUE(
        got.cv.wait_for(g, std::chrono::milliseconds(k_wait_ms), [&] { return got.ends == 2; }));
    EXPECT_EQ(got.frames.size(), 2 * frames.size());
  }
  EXPECT_GT(got.calls, calls);
  EXPECT_EQ(local_playback_close(playback), SDK_OK);
}

TEST_F(Local, NoSinkCallRunsOrFollowsOnceCloseHasReturned) {
  // Pictures k_slow_gap_ms apart: the reader is waiting between pictures
  // when the close comes.
  constexpr uint64_t k_slow_gap_ms = 150;
  // Four video frames 150 ms apart, each with a payload of its own.
  std::vector<frame_t> frames;
  for (int i = 0; i < 4; ++i)
    frames.push_back(device_frame(1, k_base_ms + k_slow_gap_ms * static_cast<uint64_t>(i),
                                  qvtest::qvv_video_data(64, static_cast<uint8_t>(i))));
  const std::string path = file("slow.qvv");
  record(path, frames);

  struct slow_t {
    std::atomic<bool> inside{false};
    std::atomic<bool> closed{false};
    std::atomic<int> after_close{0};
    std::atomic<int> calls{0};
  };
  for (bool close_inside_sink : {false, true}) {
    SCOPED_TRACE(close_inside_sink);
    // Allocated on the heap and deleted only at the end of a passing round, so after a failed
    // ASSERT a sink that may still run keeps its state.
    auto* st = new slow_t;
    void* playback = open_playback(path);
    ASSERT_NE(playback, nullptr);
    // Kept in statics because the sink lambda has no captures and so converts to a plain function
    // pointer; this is how it reaches the handle and the round's mode.
    static void* s_playback;
    static bool s_close_inside;
    s_playback = playback;
    s_close_inside = close_inside_sink;
    auto sink = [](void* user, _PLAYBACK_FRAME*) {
      auto* s = static_cast<slow_t*>(user);
      if (s->closed) s->after_close++;
      s->calls++;
      s->inside = true;
      if (s_close_inside) {
        // A close called from inside the playback's own sink call must return SDK_OK.
        const int rc = local_playback_close(s_playback);
        EXPECT_EQ(rc, SDK_OK);
        s->inside = false;
        s->closed = true;  // the last touch: the test may free the state once it sees it
        return;
      }
      // The 30 ms sleep keeps the call in progress while the host's close comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      s->inside = false;
    };
    ASSERT_EQ(local_playback_set_callback(playback, sink, st), SDK_OK);
    ASSERT_EQ(local_playback_start(playback), SDK_OK);
    for (int i = 0; i < k_wait_ms && st->calls == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(st->calls, 0);
    if (!close_inside_sink) {
      // The host's close must wait for the running sink call to finish: once it has returned,
      // inside is false again.
      EXPECT_EQ(local_playback_close(playback), SDK_OK);
      st->closed = true;
      EXPECT_FALSE(st->inside);
    } else {
      for (int i = 0; i < k_wait_ms && !st->closed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Not closed: the sink may still use its state, which stays.
      ASSERT_TRUE(st->closed) << "the close inside the sink did not return";
    }
    // Either close has emptied the handle, so one more close answers SDK_ERR_EMPTY_HANDLE.
    EXPECT_EQ(local_playback_close(playback), SDK_ERR_EMPTY_HANDLE);
    // Longer than the reader waits for the next picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * k_slow_gap_ms));
    EXPECT_EQ(st->after_close, 0);
    // Only the first picture was delivered, because the close came while the reader waited for the
    // second.
    EXPECT_EQ(st->calls, 1);
    // The sink's state may go now.
    delete st;
  }
}

TEST_F(Local, RecordingFailuresAndArguments) {
  void* rec = reinterpret_cast<void*>(1);
  _LOCAL_RECORD_PARAM p = record_param("/nonexistent-folder/x.qvv");
  // A folder that does not exist makes the open fail with 0x00b0000b and set the handle to null.
  EXPECT_EQ(local_record_open(&p, &rec), 0x00b0000b);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(local_record_open(nullptr, &rec), SDK_ERR_ARGUMENT);
  EXPECT_EQ(local_record_open(&p, nullptr), SDK_ERR_ARGUMENT);

  // A name longer than 255 characters is refused rather than cut to
  // another path.
  const std::string dir = file("");
  // A name of 255 characters is accepted; names of 256 and 259 characters are refused.
  for (size_t len : {size_t{255}, size_t{256}, size_t{259}}) {
    SCOPED_TRACE(len);
    // The folder path is padded with 'n' up to exactly len characters.
    std::string name = dir + std::string(len - dir.size(), 'n');
    ASSERT_EQ(name.size(), len);
    p = record_param(name);
    rec = reinterpret_cast<void*>(1);
    const int rc = local_record_open(&p, &rec);
    if (len == 255) {
      ASSERT_EQ(rc, SDK_OK);
      EXPECT_EQ(local_record_close(rec), SDK_OK);
      EXPECT_EQ(access(name.c_str(), F_OK), 0);
      unlink(name.c_str());
    } else {
      EXPECT_EQ(rc, SDK_ERR_ARGUMENT);
      EXPECT_EQ(rec, nullptr);
      // A refused name is not cut down: no file exists under its first 255 characters.
      EXPECT_NE(access(name.substr(0, 255).c_str(), F_OK), 0);
    }
  }
  // Not terminated within its field at all.
  memset(p.file_name, 'x', sizeof(p.file_name));
  // A file name field filled with 'x' and holding no terminator is refused with SDK_ERR_ARGUMENT.
  EXPECT_EQ(local_record_open(&p, &rec), SDK_ERR_ARGUMENT);

  p = record_param(file("args.qvv"));
  ASSERT_EQ(local_record_open(&p, &rec), SDK_OK);
  uint32_t seconds = 0;
  frame_t text = device_frame(9, k_base_ms, {'<', 'O', 'S', 'D', '>'});
  _FRAME_DATA d = as_frame_data(text);
  // The writer refuses on-screen-display text: its code, masked.
  EXPECT_EQ(local_record_write(rec, &d, &seconds), 0x00b00002);
  // Each null argument of the write is refused on its own.
  EXPECT_EQ(local_record_write(nullptr, &d, &seconds), SDK_ERR_ARGUMENT);
  EXPECT_EQ(local_record_write(rec, nullptr, &seconds), SDK_ERR_ARGUMENT);
  EXPECT_EQ(local_record_write(rec, &d, nullptr), SDK_ERR_ARGUMENT);
  EXPECT_EQ(local_record_close(rec), SDK_OK);
  EXPECT_EQ(local_record_close(nullptr), SDK_ERR_ARGUMENT);
}

TEST_F(Local, PlaybackFailuresLeaveTheRecordAsItWas) {
  // A file of an unknown version.
  qvtest::qvv_v3_layout layout;
  // A version text the reader does not accept makes the open fail.
  layout.version_text = "qvv v9.0";
  const std::string path = file("v9.qvv");
  ASSERT_TRUE(qvtest::write_file_bytes(path, qvtest::build_qvv_v3(layout)));
  _LOCAL_RECORD_PARAM io = record_param(path);
  // io gets an odd ver and is copied, so the test can check that the failed open wrote nothing
  // into it.
  io.ver = 77;
  const _LOCAL_RECORD_PARAM before = io;
  void* playback = reinterpret_cast<void*>(1);
  const int rc = local_playback_open(&io, &playback, 2);
  EXPECT_NE(rc, SDK_OK);
  // The top four bits are clear and the next twelve read 0x00b, the prefix of the other local
  // codes in this file: 0x00b0000b, 0x00b00002 and 0x00b00004.
  EXPECT_EQ(rc & 0xF0000000, 0) << std::hex << rc;
  EXPECT_EQ((rc & 0x0FFF0000), 0x00b00000) << std::hex << rc;
  EXPECT_EQ(playback, nullptr);
  EXPECT_EQ(memcmp(&io, &before, sizeof(io)), 0);

  snprintf(io.file_name, sizeof(io.file_name), "%s", file("missing.qvv").c_str());
  // A file that does not exist answers 0x00b00004.
  EXPECT_EQ(local_playback_open(&io, &playback, 2), 0x00b00004);
  EXPECT_EQ(local_playback_open(nullptr, &playback, 2), SDK_ERR_ARGUMENT);
  EXPECT_EQ(local_playback_open(&io, nullptr, 2), SDK_ERR_ARGUMENT);
  memset(io.file_name, 'x', sizeof(io.file_name));
  // A file name that fills its field with no terminator is refused with SDK_ERR_ARGUMENT, as in
  // recording.
  EXPECT_EQ(local_playback_open(&io, &playback, 2), SDK_ERR_ARGUMENT);
}

TEST_F(Local, PlaybackHandleRules) {
  // Two small video frames, 40 ms apart, make a recording that can be opened.
  std::vector<frame_t> frames = {device_frame(1, k_base_ms, qvtest::qvv_video_data(32, 1)),
                                 device_frame(0, k_base_ms + 40, qvtest::qvv_video_data(32, 2))};
  const std::string path = file("one.qvv");
  record(path, frames);
  void* playback = open_playback(path);
  ASSERT_NE(playback, nullptr);
  received_t got;
  // A null sink or a null handle is refused while the playback is still open.
  EXPECT_EQ(local_playback_set_callback(playback, nullptr, &got), SDK_ERR_ARGUMENT);
  EXPECT_EQ(local_playback_set_callback(nullptr, &received_t::sink, &got), SDK_ERR_ARGUMENT);
  EXPECT_EQ(local_playback_close(playback), SDK_OK);
  EXPECT_EQ(local_playback_close(playback), SDK_ERR_EMPTY_HANDLE);
  EXPECT_EQ(local_playback_set_callback(playback, &received_t::sink, &got), SDK_ERR_EMPTY_HANDLE);
  // Every control has the signature int(void*), so one loop checks them all.
  int (*controls[])(void*) = {local_playback_start, local_playback_stop, local_playback_pause,
                              local_playback_resume, local_playback_close};
  for (auto control : controls) {
    // On the closed handle each control answers SDK_ERR_EMPTY_HANDLE; on null each answers
    // SDK_ERR_ARGUMENT.
    EXPECT_EQ(control(playback), SDK_ERR_EMPTY_HANDLE);
    EXPECT_EQ(control(nullptr), SDK_ERR_ARGUMENT);
  }
  // The playback was never started and the callback was never set, so the sink was never called.
  EXPECT_EQ(got.calls, 0);
}

}  // namespace
