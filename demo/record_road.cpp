/*
 * Records a logged-in session's live video into a local file and checks it by playing the file
 * back. record_live opens the video with recording_t::sink as its frame callback and opens the
 * writer once the started stream reports its format. It asks for a key frame, waits, then closes
 * the video before the writer, so no frame reaches a closed writer. record_road then plays the
 * file through replay_t::sink, waits for its end marker and compares the frame counts of both
 * sides.
 */
#include "demo/record_road.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sdk/interface/qvsdk.h"
#include "sdk/runtime/mem.h"

namespace {

// Longer than this past the recording's own length, the playback is taken
// as stuck.
constexpr int k_playback_slack_ms = 5000;

// The recording the live video sink writes to, while it is open.
struct recording_t {
  // Guards writer, frames and seconds between the video's callback thread and record_live, which
  // opens and closes the writer.
  std::mutex m;
  void* writer = nullptr;
  int frames = 0;
  // The recording's length as the writer last reported it.
  uint32_t seconds = 0;

  static void sink(void* user, _FRAME_DATA* frame, int code) {
    auto* self = static_cast<recording_t*>(user);
    // Frames with an error code, and any arriving before the writer is opened or after it is
    // closed, are dropped uncounted.
    if (!frame || code != 0) return;
    std::lock_guard<std::mutex> g(self->m);
    if (!self->writer) return;
    uint32_t seconds = 0;
    // Only frames the writer accepted are counted, so frames is what the file should give back.
    if (local_record_write(self->writer, frame, &seconds) != SDK_OK) return;
    ++self->frames;
    self->seconds = seconds;
  }
  int close() {
    std::lock_guard<std::mutex> g(m);
    // Closing a second time returns SDK_OK, since writer is cleared.
    const int rc = writer ? local_record_close(writer) : SDK_OK;
    writer = nullptr;
    return rc;
  }
};

// What the local playback's sink received.
struct replay_t {
  std::mutex m;
  std::condition_variable cv;
  int video = 0;
  int audio = 0;
  bool ended = false;

  static void sink(void* user, _PLAYBACK_FRAME* frame) {
    auto* self = static_cast<replay_t*>(user);
    _PLAYBACK_FRAME f;
    memcpy(&f, frame, sizeof(f));  // packed
    std::lock_guard<std::mutex> g(self->m);
    // A frame of all zeros with no data marks the end of the playback and is not counted.
    if (f.type == 0 && f.length == 0 && f.time == 0 && !f.data) {
      self->ended = true;
      self->cv.notify_all();
      return;
    }
    // Types 0 and 1 are counted as video, every higher type as audio.
    ++(f.type <= 1 ? self->video : self->audio);
  }
  // True when the end arrived within ms; false on timeout.
  bool wait_end(int ms) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return ended; });
  }
};

// Live video of channel 0 written to path for record_ms; the frames kept,
// or -1.
int record_live(void* session, const std::string& path, int record_ms, uint32_t* seconds) {
  // Only the serial number and device name are used; the channel strings the call hands back are
  // freed at once, for at most 64 channels.
  _DEVICE_INFO info{};
  if (pu_get_device_info(session, &info) == SDK_OK)
    for (int i = 0; i < info.total_channel && i < 64; ++i) sdk_free(info.channel[i]);
  recording_t rec;
  const pu_open_video_param p{0, 0, 1, &recording_t::sink, 0, &rec};
  void* video = nullptr;
  _OPEN_VIDEO_RES res{};
  int rc = pu_open_video(session, &p, &video);
  if (rc == SDK_OK) rc = pu_start_video(video, &res);
  if (rc == SDK_OK) {
    _LOCAL_RECORD_PARAM param{};
    snprintf(param.file_name, sizeof(param.file_name), "%s", path.c_str());
    param.video_fmt = res.encoding;
    param.video_fps = static_cast<uint32_t>(res.fps);
    param.video_width = static_cast<uint32_t>(res.image_width);
    param.video_height = static_cast<uint32_t>(res.image_height);
    snprintf(param.device_sn, sizeof(param.device_sn), "%s", info.sn);
    // A longer device name is cut to the recording's field.
    snprintf(param.device_name, sizeof(param.device_name), "%.*s",
             static_cast<int>(sizeof(param.device_name) - 1), info.dev_name);
    // Held while opening because the sink may already be delivering frames; it sees writer only
    // once the open is complete.
    std::lock_guard<std::mutex> g(rec.m);
    rc = local_record_open(&param, &rec.writer);
  }
  // The recording begins with the key frame asked for now.
  if (rc == SDK_OK) rc = pu_request_video(video);
  // The recording lasts as long as this sleep, with frames arriving on the sink meanwhile.
  if (rc == SDK_OK) sleep_ms(record_ms);
  if (video) {
    pu_stop_video(video);
    pu_close_video(video);  // no sink call runs after this
  }
  // A failure to close the file counts only if every earlier step succeeded, so the first error is
  // the one reported.
  const int closed = rec.close();
  if (rc == SDK_OK) rc = closed;
  if (rc != SDK_OK) {
    std::printf("qvdemo: recording to %s failed (%d)\n", path.c_str(), rc);
    return -1;
  }
  *seconds = rec.seconds;
  return rec.frames;
}

}  // namespace

bool record_road(void* session, const std::string& output_dir, int record_ms) {
  const std::string path = output_dir + "/" + k_live_recording_name;
  uint32_t seconds = 0;
  const int recorded = record_live(session, path, record_ms, &seconds);
  if (recorded < 0) return false;
  std::printf("qvdemo: recorded %d frames of live video (%u s) to %s\n", recorded, seconds,
              path.c_str());

  _LOCAL_RECORD_PARAM io{};
  snprintf(io.file_name, sizeof(io.file_name), "%s", path.c_str());
  void* playback = nullptr;
  int rc = local_playback_open(&io, &playback, 2);
  replay_t replay;
  if (rc == SDK_OK) rc = local_playback_set_callback(playback, &replay_t::sink, &replay);
  if (rc == SDK_OK) rc = local_playback_start(playback);
  // The file's length in ms as io holds it after local_playback_open; e.g. a 4000 ms file is
  // waited on for up to 9000 ms with the slack.
  const uint64_t length_ms = io.time_cost;
  const bool ended =
      rc == SDK_OK && replay.wait_end(static_cast<int>(length_ms) + k_playback_slack_ms);
  // Closed whether or not the end arrived, so a stuck playback is still released.
  if (playback) local_playback_close(playback);
  if (!ended) {
    std::printf("qvdemo: local playback of %s did not reach its end (%d)\n", path.c_str(), rc);
    return false;
  }
  // Locked so the counts are read under the same mutex the sink writes them under.
  std::lock_guard<std::mutex> g(replay.m);
  std::printf(
      "qvdemo: played back %s: %d frames (%d video, %d audio), duration %llu ms, %ux%u at %u "
      "fps, from %s\n",
      k_live_recording_name, replay.video + replay.audio, replay.video, replay.audio,
      static_cast<unsigned long long>(length_ms), io.video_width, io.video_height, io.video_fps,
      io.device_sn);
  // Passes only when something was recorded and playback returned exactly as many frames, video
  // and audio together.
  return recorded > 0 && replay.video + replay.audio == recorded;
}
