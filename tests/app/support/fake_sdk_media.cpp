// The scripted SDK's live audio, talk-back, PTZ, arming and audio codecs.
#include <algorithm>
#include <cstring>

#include "platform/core/clock.h"
#include "sdk/interface/qvsdk.h"
#include "tests/app/support/fake_sdk.h"

namespace app_test {

namespace {
constexpr int kArgument = 0x1000003;
constexpr int kCreate = 0x1000002;
constexpr int kEmptyHandle = -1;
}  // namespace

struct FakeSdk::media_t {
  struct audio_t {
    void* session = nullptr;
    pu_open_audio_param param{};
    bool started = false, stopped = false, closed = false;
  };
  struct talk_t {
    void* session = nullptr;
    bool stopped = false, closed = false;
  };
  FakeAudioStream stream;
  std::vector<std::unique_ptr<audio_t>> audios;
  std::vector<std::unique_ptr<talk_t>> talks;
  std::vector<pu_open_talk_param_copy> talk_opens;
  std::vector<TalkFrame> talk_frames;
  std::vector<PtzOrder> ptz;
  std::vector<std::string> alarms;
  int codecs = 0;
};

// Builds the media state on first use, whatever thread gets here first, via call_once. Callers
// lock m_ themselves before touching what it returns.
FakeSdk::media_t& FakeSdk::media() const {
  std::call_once(media_once_, [this] { media_ = std::make_shared<media_t>(); });
  return *media_;
}

// Checks run in this order: null arguments, then the session's device, then the scripted result. A
// bad argument or an unknown session therefore fails even when a result is scripted.
int FakeSdk::pu_open_audio(void* session, const pu_open_audio_param* param, _OPEN_AUDIO_RES* out,
                           void** out_audio) {
  const Step step = begin("pu_open_audio");
  if (!param || !out || !out_audio) return kArgument;
  *out_audio = nullptr;
  int code = 0;
  if (!device_of(session, &code)) return code;
  if (step.result != 0) return step.result;
  std::lock_guard<std::mutex> l(m_);
  auto& md = media();
  // Entries are never erased, only flagged closed. The unique_ptr keeps each handle address fixed
  // while the vector grows, so a handle stays comparable for the fake's whole lifetime.
  md.audios.push_back(std::make_unique<media_t::audio_t>());
  md.audios.back()->session = session;
  md.audios.back()->param = *param;
  md.audios.back()->started = true;  // frames flow from the open
  // The answer takes its codec, rate and channel count from the stream set by setAudioStream. The
  // channel is echoed back from the request.
  out->channel = static_cast<uint32_t>(param->channel);
  out->type = md.stream.codecType;
  out->sample = md.stream.sample;
  out->audio_channel = md.stream.channels;
  *out_audio = md.audios.back().get();
  return 0;
}

namespace {
// Sets code to kEmptyHandle for a non-null handle and to kArgument for a null one. The caller
// returns it only when nothing live matches, so a closed handle and an unknown handle both give
// kEmptyHandle.
template <class T>
T* live_of(std::vector<std::unique_ptr<T>>& all, void* handle, int* code) {
  *code = handle ? kEmptyHandle : kArgument;
  for (auto& a : all)
    if (a.get() == handle && !a->closed) return a.get();
  return nullptr;
}
}  // namespace

int FakeSdk::pu_start_audio(void* audio) {
  const Step step = begin("pu_start_audio");
  std::lock_guard<std::mutex> l(m_);
  int code = 0;
  // The handle lookup comes before the scripted result, so a stale handle reports its own code
  // regardless of the script.
  auto* a = live_of(media().audios, audio, &code);
  if (!a) return code;
  if (step.result != 0) return step.result;
  a->started = true;
  a->stopped = false;
  return 0;
}

int FakeSdk::pu_stop_audio(void* audio) {
  const Step step = begin("pu_stop_audio");
  std::lock_guard<std::mutex> l(m_);
  int code = 0;
  auto* a = live_of(media().audios, audio, &code);
  if (!a) return code;
  // Marks the stream stopped even when a failure is scripted; only the returned code reflects the
  // script.
  a->stopped = true;
  return step.result;
}

int FakeSdk::pu_close_audio(void* audio, int) {
  const Step step = begin("pu_close_audio");
  // No sink call runs once the close has returned.
  std::lock_guard<std::mutex> sink(sink_m_);
  std::lock_guard<std::mutex> l(m_);
  int code = 0;
  auto* a = live_of(media().audios, audio, &code);
  if (!a) return code;
  a->closed = true;
  return step.result;
}

void FakeSdk::setAudioStream(FakeAudioStream s) {
  std::lock_guard<std::mutex> l(m_);
  media().stream = s;
}

int FakeSdk::feedAudio(uint16_t frame_type, const std::vector<uint8_t>& payload) {
  // The buffer is a zeroed _FRAME_INFO followed by the payload. A 160-byte payload gives len =
  // sizeof(_FRAME_INFO) + 160.
  std::vector<uint8_t> bytes(sizeof(_FRAME_INFO), 0);
  _FRAME_INFO info{};
  info.frame_type = frame_type;
  std::memcpy(bytes.data(), &info, sizeof info);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  std::lock_guard<std::mutex> sink(sink_m_);
  // Takes a snapshot of running streams under m_, then calls the sinks with only sink_m_ held. A
  // sink may then call back into methods that lock m_.
  std::vector<media_t::audio_t*> running;
  {
    std::lock_guard<std::mutex> l(m_);
    for (auto& a : media().audios)
      if (a->started && !a->stopped && !a->closed) running.push_back(a.get());
  }
  for (auto* a : running) {
    _FRAME_DATA f{};
    f.info = info;
    f.len = static_cast<uint32_t>(bytes.size());
    f.data = bytes.data();
    a->param.sink(a->param.user, &f, 0);
  }
  // Returns how many sinks were called; 0 means no stream was open, started and unstopped.
  return static_cast<int>(running.size());
}

int FakeSdk::openAudios() const {
  std::lock_guard<std::mutex> l(m_);
  const auto& a = media().audios;
  return static_cast<int>(std::count_if(a.begin(), a.end(), [](auto& x) { return !x->closed; }));
}

int FakeSdk::runningAudios() const {
  std::lock_guard<std::mutex> l(m_);
  const auto& a = media().audios;
  return static_cast<int>(std::count_if(
      a.begin(), a.end(), [](auto& x) { return x->started && !x->stopped && !x->closed; }));
}

int FakeSdk::pu_open_talk(void* session, const pu_open_talk_param* param, void** out_talk) {
  const Step step = begin("pu_open_talk");
  if (!param || !out_talk) return kArgument;
  *out_talk = nullptr;
  int code = 0;
  if (!device_of(session, &code)) return code;
  std::unique_lock<std::mutex> l(m_);
  auto& md = media();
  // Records the requested parameters before checking the scripted result, so talkOpens also lists
  // refused opens.
  md.talk_opens.push_back(
      {param->channel, param->audio_type, param->sample_rate, param->audio_channel});
  if (step.result != 0) return step.result;
  md.talks.push_back(std::make_unique<media_t::talk_t>());
  md.talks.back()->session = session;
  *out_talk = md.talks.back().get();
  // The hook is moved out and cleared so it fires on one successful open only. m_ is released
  // first because m_ is not recursive, and a hook calling back into the fake would otherwise
  // block.
  auto opened = std::move(onTalkOpened_);
  onTalkOpened_ = nullptr;
  if (opened) {
    l.unlock();
    opened();
  }
  return 0;
}

int FakeSdk::pu_start_talk(void* talk) {
  const Step step = begin("pu_start_talk");
  // Checks only for a null handle; any non-null value gets the scripted result.
  if (!talk) return kCreate;
  return step.result;
}

int FakeSdk::pu_send_talk_data(void* talk, const _FRAME_DATA* frame) {
  const Step step = begin("pu_send_talk_data");
  if (!talk) return kCreate;
  // A null talk gives kCreate; a missing or empty frame gives kArgument.
  if (!frame || !frame->data || frame->len == 0) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  auto& md = media();
  TalkFrame t;
  t.frameType = frame->info.frame_type;
  t.time = frame->info.timestamp;
  t.bytes.assign(frame->data, frame->data + frame->len);
  int code = 0;
  // Frames sent on a closed or unknown talk are still kept, with closedTalk set, so tests can
  // assert on them.
  t.closedTalk = !live_of(md.talks, talk, &code);
  md.talk_frames.push_back(std::move(t));
  return step.result;
}

int FakeSdk::pu_stop_talk(void* talk) {
  const Step step = begin("pu_stop_talk");
  if (!talk) return kCreate;
  std::lock_guard<std::mutex> l(m_);
  int code = 0;
  auto* t = live_of(media().talks, talk, &code);
  if (!t) return code;
  // A scripted failure leaves the talk unstopped.
  if (step.result != 0) return step.result;
  t->stopped = true;
  return 0;
}

int FakeSdk::pu_close_talk(void* talk) {
  const Step step = begin("pu_close_talk");
  if (!talk) return kCreate;
  std::lock_guard<std::mutex> l(m_);
  int code = 0;
  auto* t = live_of(media().talks, talk, &code);
  if (!t) return code;
  t->closed = true;
  return step.result;
}

std::vector<pu_open_talk_param_copy> FakeSdk::talkOpens() const {
  std::lock_guard<std::mutex> l(m_);
  return media().talk_opens;
}

std::vector<FakeSdk::TalkFrame> FakeSdk::talkFrames() const {
  std::lock_guard<std::mutex> l(m_);
  return media().talk_frames;
}

int FakeSdk::openTalks() const {
  std::lock_guard<std::mutex> l(m_);
  const auto& t = media().talks;
  return static_cast<int>(std::count_if(t.begin(), t.end(), [](auto& x) { return !x->closed; }));
}

int FakeSdk::pu_ptz_control(void* session, int channel, int ptz_cmd, int speed) {
  const Step step = begin("pu_ptz_control");
  int code = 0;
  if (!device_of(session, &code)) return code;
  std::lock_guard<std::mutex> l(m_);
  // Each order is stamped with the clock at arrival so tests can check spacing between PTZ
  // commands.
  media().ptz.push_back({channel, ptz_cmd, speed, SystemClock::now()});
  return step.result;
}

std::vector<FakeSdk::PtzOrder> FakeSdk::ptzOrders() const {
  std::lock_guard<std::mutex> l(m_);
  return media().ptz;
}

int FakeSdk::pu_set_alarm(void* session, int, const char*) {
  const Step step = begin("pu_set_alarm");
  int code = 0;
  if (!device_of(session, &code)) return code;
  std::lock_guard<std::mutex> l(m_);
  // The channel and the text argument are ignored; only the order of set and reset calls is kept.
  media().alarms.push_back("set");
  return step.result;
}

int FakeSdk::pu_reset_alarm(void* session, int, const char*) {
  const Step step = begin("pu_reset_alarm");
  int code = 0;
  if (!device_of(session, &code)) return code;
  std::lock_guard<std::mutex> l(m_);
  media().alarms.push_back("reset");
  return step.result;
}

std::vector<std::string> FakeSdk::alarmCalls() const {
  std::lock_guard<std::mutex> l(m_);
  return media().alarms;
}

int FakeSdk::audio_codec_create(int codec_type, void** out_codec) {
  const Step step = begin("audio_codec_create");
  // A scripted failure clears the output pointer and skips the real codec, so no codec exists to
  // count.
  if (step.result != 0) {
    if (out_codec) *out_codec = nullptr;
    return step.result;
  }
  const int r = ::audio_codec_create(codec_type, out_codec);
  // Only codecs the real library created are counted; liveAudioCodecs is the balance of successful
  // creates minus successful destroys.
  if (r == 0) {
    std::lock_guard<std::mutex> l(m_);
    ++media().codecs;
  }
  return r;
}

int FakeSdk::audio_codec_decode(void* codec, void* out_pcm, int* out_len, const void* frame,
                                int frame_len, int sample_rate) {
  // Not recorded: one call per audio frame would swamp the call list.
  return ::audio_codec_decode(codec, out_pcm, out_len, frame, frame_len, sample_rate);
}

int FakeSdk::audio_codec_encode(void* codec, void* out, int* out_len, const void* pcm, int pcm_len,
                                int sample_rate) {
  const Step step = begin("audio_codec_encode");
  if (step.result != 0) return step.result;
  return ::audio_codec_encode(codec, out, out_len, pcm, pcm_len, sample_rate);
}

int FakeSdk::audio_codec_destroy(void* codec) {
  // The scripted result is ignored: the destroy always reaches the real codec, so a scripted
  // failure cannot leak one.
  begin("audio_codec_destroy");
  const int r = ::audio_codec_destroy(codec);
  if (r == 0) {
    std::lock_guard<std::mutex> l(m_);
    --media().codecs;
  }
  return r;
}

int FakeSdk::liveAudioCodecs() const {
  std::lock_guard<std::mutex> l(m_);
  return media().codecs;
}

}  // namespace app_test
