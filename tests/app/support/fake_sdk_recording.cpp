// The scripted SDK's recording calls: bitmaps, local recordings and local
// playback pass through to the SDK interface; remote playbacks are the
// fake's own.
#include <algorithm>
#include <cstring>

#include "platform/core/thread.h"
#include "sdk/interface/qvsdk.h"
#include "tests/app/support/fake_sdk.h"

namespace app_test {

namespace {
constexpr int kArgument = 0x1000003;
constexpr int kEmptyHandle = -1;
}  // namespace

struct FakeSdk::playback_t {
  pu_open_playback_param param{};
  bool started = false, paused = false, stopped = false, closed = false;
};

// Declares step and returns the scripted result early when it is nonzero, so the real SDK call
// runs only when no failure is scripted.
#define QV_FAKE_SCRIPTED(name)   \
  const Step step = begin(name); \
  if (step.result != 0) return step.result

int FakeSdk::yuv_to_bitmap(void* yuv, int format, void** out_bitmap) {
  const Step step = begin("yuv_to_bitmap");
  // A scripted failure nulls the output and skips the real conversion, so live_bitmaps_ counts
  // only bitmaps the SDK created.
  if (step.result != 0) {
    if (out_bitmap) *out_bitmap = nullptr;
    return step.result;
  }
  const int r = ::yuv_to_bitmap(yuv, format, out_bitmap);
  if (r == 0) {
    std::lock_guard<std::mutex> l(m_);
    ++live_bitmaps_;
  }
  return r;
}

int FakeSdk::bitmap_get_info_header(void* bitmap, void** out_header) {
  QV_FAKE_SCRIPTED("bitmap_get_info_header");
  return ::bitmap_get_info_header(bitmap, out_header);
}

int FakeSdk::bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_data) {
  QV_FAKE_SCRIPTED("bitmap_get_image_data");
  return ::bitmap_get_image_data(bitmap, out_size, out_data);
}

int FakeSdk::bitmap_release(void* bitmap) {
  // The scripted result is ignored so the real release always runs; only a successful release
  // lowers the count.
  begin("bitmap_release");
  const int r = ::bitmap_release(bitmap);
  if (r == 0) {
    std::lock_guard<std::mutex> l(m_);
    --live_bitmaps_;
  }
  return r;
}

int FakeSdk::pu_request_video(void* video) {
  const Step step = begin("pu_request_video");
  int code = 0;
  if (!video_of(video, &code)) return code;
  return step.result;
}

int FakeSdk::local_record_open(const _LOCAL_RECORD_PARAM* param, void** out_record) {
  const Step step = begin("local_record_open");
  if (param) {
    std::lock_guard<std::mutex> l(m_);
    // Keeps a raw byte copy of the whole parameter struct, taken before the scripted check, so
    // refused opens are captured too.
    const auto* p = reinterpret_cast<const uint8_t*>(param);
    record_params_.emplace_back(p, p + sizeof *param);
  }
  if (step.result != 0) {
    if (out_record) *out_record = nullptr;
    return step.result;
  }
  const int r = ::local_record_open(param, out_record);
  if (r == 0) {
    std::lock_guard<std::mutex> l(m_);
    ++live_records_;
  }
  return r;
}

int FakeSdk::local_record_write(void* record, const _FRAME_DATA* frame, uint32_t* written) {
  // Not recorded as a call: every frame is written.
  runHook("local_record_write");
  return ::local_record_write(record, frame, written);
}

int FakeSdk::local_record_close(void* record) {
  begin("local_record_close");
  const int r = ::local_record_close(record);
  // Lowers the count for any non-null handle, whatever the real close returns.
  if (record) {
    std::lock_guard<std::mutex> l(m_);
    --live_records_;
  }
  return r;
}

int FakeSdk::local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_playback, int mode) {
  const Step step = begin("local_playback_open");
  if (step.result != 0) {
    if (out_playback) *out_playback = nullptr;
    return step.result;
  }
  return ::local_playback_open(io, out_playback, mode);
}

int FakeSdk::local_playback_set_callback(void* playback, void (*sink)(void*, _PLAYBACK_FRAME*),
                                         void* user) {
  QV_FAKE_SCRIPTED("local_playback_set_callback");
  return ::local_playback_set_callback(playback, sink, user);
}

int FakeSdk::local_playback_start(void* playback) {
  QV_FAKE_SCRIPTED("local_playback_start");
  return ::local_playback_start(playback);
}

int FakeSdk::local_playback_stop(void* playback) {
  QV_FAKE_SCRIPTED("local_playback_stop");
  return ::local_playback_stop(playback);
}

int FakeSdk::local_playback_pause(void* playback) {
  QV_FAKE_SCRIPTED("local_playback_pause");
  return ::local_playback_pause(playback);
}

int FakeSdk::local_playback_resume(void* playback) {
  QV_FAKE_SCRIPTED("local_playback_resume");
  return ::local_playback_resume(playback);
}

int FakeSdk::local_playback_close(void* playback) {
  // The scripted result is ignored so the real close always runs.
  begin("local_playback_close");
  return ::local_playback_close(playback);
}

int FakeSdk::liveBitmaps() const {
  std::lock_guard<std::mutex> l(m_);
  return live_bitmaps_;
}
int FakeSdk::liveRecords() const {
  std::lock_guard<std::mutex> l(m_);
  return live_records_;
}
std::vector<std::vector<uint8_t>> FakeSdk::recordParams() const {
  std::lock_guard<std::mutex> l(m_);
  return record_params_;
}

// ---- remote playback

int FakeSdk::pu_open_playback(void* session, const pu_open_playback_param* param,
                              _PLAYBACK_RES* out, void** out_playback) {
  const Step step = begin("pu_open_playback");
  if (!param || !out || !out_playback) return kArgument;
  *out_playback = nullptr;
  // out is zeroed before the device check, so every failing path past the argument check leaves it
  // all zeros.
  std::memset(out, 0, sizeof *out);
  int code = 0;
  if (!device_of(session, &code)) return code;
  std::lock_guard<std::mutex> l(m_);
  auto p = std::make_shared<playback_t>();
  p->param = *param;
  // The open is listed even when refused, so playbackOpens shows it. Marking it closed keeps it
  // out of openPlaybacks and makes later control calls on it fail.
  playbacks_.push_back(p);
  if (step.result != 0) {
    p->closed = true;  // a refused open hands nothing out
    return step.result;
  }
  // Format, sample rate and duration come from setPlaybackAnswer. The channel count is always
  // answered as 1.
  out->audio_format = playback_audio_format_;
  out->audio_sample = playback_audio_sample_;
  out->audio_channels = 1;
  out->continuous_time = playback_seconds_;
  *out_playback = p.get();
  return 0;
}

namespace {
template <class P>
P* open_playback(const std::vector<std::shared_ptr<P>>& all, void* handle, int* code) {
  *code = handle ? kEmptyHandle : kArgument;
  for (auto& p : all)
    if (p.get() == handle) return p->closed ? nullptr : p.get();
  return nullptr;
}
}  // namespace

int FakeSdk::playbackControl(const char* call, void* playback,
                             void (*apply)(playback_t& p, int result)) {
  const Step step = begin(call);
  int code = 0;
  std::lock_guard<std::mutex> l(m_);
  auto* p = open_playback(playbacks_, playback, &code);
  if (!p) return code;
  // Passes the scripted result to apply so each control can decide whether a scripted failure
  // still changes state.
  apply(*p, step.result);
  return step.result;
}

int FakeSdk::pu_start_playback(void* playback) {
  return playbackControl("pu_start_playback", playback, [](playback_t& p, int result) {
    if (result == 0) p.started = true;
  });
}

int FakeSdk::pu_stop_playback(void* playback) {
  // Stop marks the playback stopped whatever result is scripted. Start, pause and resume change
  // state only on success.
  return playbackControl("pu_stop_playback", playback,
                         [](playback_t& p, int) { p.stopped = true; });
}

int FakeSdk::pu_pause_playback(void* playback) {
  return playbackControl("pu_pause_playback", playback, [](playback_t& p, int result) {
    if (result == 0) p.paused = true;
  });
}

int FakeSdk::pu_resume_playback(void* playback) {
  return playbackControl("pu_resume_playback", playback, [](playback_t& p, int result) {
    if (result == 0) p.paused = false;
  });
}

int FakeSdk::pu_close_playback(void* playback) {
  const Step step = begin("pu_close_playback");
  // As the SDK promises: no sink call runs once the close has returned.
  std::lock_guard<std::mutex> sink(sink_m_);
  int code = 0;
  std::lock_guard<std::mutex> l(m_);
  auto* p = open_playback(playbacks_, playback, &code);
  if (!p) return code;
  p->closed = true;
  return step.result;
}

void FakeSdk::setPlaybackAnswer(uint64_t seconds, int audio_format, uint32_t audio_sample) {
  std::lock_guard<std::mutex> l(m_);
  playback_seconds_ = seconds;
  playback_audio_format_ = audio_format;
  playback_audio_sample_ = audio_sample;
}

std::vector<FakeSdk::PlaybackOpen> FakeSdk::playbackOpens() const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<PlaybackOpen> out;
  for (auto& p : playbacks_) {
    PlaybackOpen o;
    o.channel = p->param.channel;
    o.playMode = p->param.play_mode;
    // strnlen bounds the name by the array size, so a name that fills the array without a
    // terminator is still copied safely.
    o.fileName.assign(p->param.file_name, strnlen(p->param.file_name, sizeof p->param.file_name));
    o.playTime = p->param.play_time;
    out.push_back(o);
  }
  return out;
}

int FakeSdk::openPlaybacks() const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<int>(
      std::count_if(playbacks_.begin(), playbacks_.end(), [](auto& p) { return !p->closed; }));
}

int FakeSdk::feedPlayback(uint16_t frame_type, uint64_t time_ms,
                          const std::vector<uint8_t>& payload, bool end) {
  std::vector<uint8_t> bytes(sizeof(_FRAME_INFO), 0);
  _FRAME_INFO info{};
  info.frame_type = frame_type;
  info.timestamp = time_ms;
  std::memcpy(bytes.data(), &info, sizeof info);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  std::lock_guard<std::mutex> sink(sink_m_);
  // Paused, stopped and closed playbacks get no frames. The snapshot is taken under m_ and the
  // sinks run with only sink_m_ held.
  std::vector<playback_t*> open;
  {
    std::lock_guard<std::mutex> l(m_);
    for (auto& p : playbacks_)
      if (!p->closed && !p->stopped && !p->paused) open.push_back(p.get());
  }
  for (playback_t* p : open) {
    _FRAME_DATA f{};
    // For end, the frame stays zeroed (len 0, data null) and the sink gets 1 as its end flag.
    // Otherwise it gets the header-plus-payload buffer stamped with time_ms.
    if (!end) {
      f.info = info;
      f.len = static_cast<uint32_t>(bytes.size());
      f.data = bytes.data();
    }
    p->param.sink(p->param.user, end ? 1 : 0, &f, 0);
  }
  return static_cast<int>(open.size());
}

}  // namespace app_test
