// Live media and control functions of the interface: live video, live
// audio, talk-back, PTZ, alarm areas and arming.
//
// A video or audio handle holds a live_stream_t: the device command and the
// gate its frames pass to the host's sink. A talk handle holds the talk
// command itself.
#include <cstring>

#include "sdk/interface/blocking.h"
#include "sdk/interface/frame_gate.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/interface/session_login.h"
#include "sdk/protocol/area_info_command.h"
#include "sdk/protocol/live_audio_command.h"
#include "sdk/protocol/live_video_command.h"
#include "sdk/protocol/ptz_command.h"
#include "sdk/protocol/talk_command.h"
#include "sdk/runtime/log.h"

static_assert(sizeof(_FRAME_DATA) == sizeof(PROTO_FRAME_DATA_));
static_assert(offsetof(_FRAME_DATA, len) == offsetof(PROTO_FRAME_DATA_, length));
static_assert(offsetof(_FRAME_DATA, data) == offsetof(PROTO_FRAME_DATA_, data));

namespace {

using command_ref = pu_proxy_t::command_ref;

template <class C>
struct live_stream_t : bio_base_t<live_stream_t<C>> {
  retained<C*> command;
  retained<frame_gate_t*> gate;
};
using video_stream_t = live_stream_t<real_time_video_command_t>;
using audio_stream_t = live_stream_t<real_time_audio_command_t>;

// The stream a handle's holder holds, retained for the call; empty for an
// empty holder.
template <class S>
retained<S*> stream_of(void* handle) {
  return holder_retain<S*>(handle);
}

// The command's frame callback: every frame and stream failure through the
// gate. It runs inline on the session's strand, where the frame is valid.
bas::callback<void(PROTO_FRAME_DATA_*, int)> gated_sink(const retained<frame_gate_t*>& gate) {
  return bas::callback<void(PROTO_FRAME_DATA_*, int)>([gate](PROTO_FRAME_DATA_* frame, int code) {
    gate->pass(reinterpret_cast<_FRAME_DATA*>(frame), code);
  });
}

template <class S>
S* new_stream(retained<frame_gate_t*> gate) {
  S* s = bio_new<S>();
  s->gate = std::move(gate);
  return s;
}

// Shuts the gate first, so that no frame reaches the host once this
// returns, then closes the command on the session's strand.
template <class S>
void close_stream(S* s) {
  s->gate->shut();
  s->command->close();
  s->release();
}

int status_result(int status) { return sdk_component_code(static_cast<uint32_t>(status)); }

// Waits for a (status) completion; the status masked, or a time-out.
int wait_status(bas::TAsynWaiter<void(int)>& w) {
  const int rc = interface_wait(w);
  return rc != SDK_OK ? rc : status_result(w.get<0>());
}

// A stream request answered with a status (re-request, stop): started
// with the waiter's callback, waited for, the status masked.
template <class S, class F>
int stream_request(void* handle, F start) {
  if (!handle) return SDK_ERR_ARGUMENT;
  retained<S*> stream = stream_of<S>(handle);
  if (!stream) return SDK_ERR_EMPTY_HANDLE;
  bas::TAsynWaiter<void(int)> w;
  start(stream->command.get(), bas::unsigned_result_adapter(w.callback()));
  return wait_status(w);
}

// Sends an alarm switch command and waits for the device's status.
template <class C>
int alarm_switch(void* session, int area_id, const char* expand) {
  if (!session) return SDK_ERR_ARGUMENT;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  bas::TAsynWaiter<void(int)> w;
  // The command keeps its creation reference until it has reported.
  s->post_add_command(command_ref(C::create(area_id, expand, w.callback())));
  return wait_status(w);
}

// Said once per start that found its stream without a link to the device:
// the stream's session was logged out or lost, and nothing will link it.
constexpr const char* k_unlinked_start_message = "wait for 'do_request_'\n";

}  // namespace

// ---------------------------------------------------------------------------
// Live video

int pu_open_video(void* session, const pu_open_video_param* param, void** out_video) {
  if (!session || !param || !out_video) return SDK_ERR_ARGUMENT;
  *out_video = nullptr;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  const PROTO_OPEN_RTV_REQ_ req{param->channel, param->stream_type, param->video_type};
  // A reserved value other than 0 leaves the stream without a sink.
  // Copies: the packed fields cannot be bound to references.
  const frame_callback sink = param->reserved == 0 ? param->sink : nullptr;
  void* const user = param->user;
  auto gate = retained<frame_gate_t*>::adopt(bio_new<frame_gate_t>(sink, user));
  video_stream_t* stream = new_stream<video_stream_t>(gate);
  stream->command = retained<real_time_video_command_t*>::adopt(real_time_video_command_t::create(
      req, real_time_video_command_t::open_callback_t(), gated_sink(gate)));
  s->post_link_rtv_command(stream->command, req);
  *out_video = holder_with(stream);
  return SDK_OK;
}

int pu_start_video(void* video, _OPEN_VIDEO_RES* out) {
  if (!video || !out) return SDK_ERR_ARGUMENT;
  auto stream = stream_of<video_stream_t>(video);
  if (!stream) return SDK_ERR_EMPTY_HANDLE;
  bas::TAsynWaiter<void(PROTO_OPEN_RTV_RESP_, int)> w;
  stream->command->start(w.callback(), true);
  const int rc = interface_wait(w);
  if (rc != SDK_OK) return rc;
  const int status = w.get<1>();
  if (static_cast<uint32_t>(status) == NET_ERR_NO_STREAM) bio_log("%s", k_unlinked_start_message);
  if (status != 0) return status_result(status);
  const PROTO_OPEN_RTV_RESP_& r = w.get<0>();
  out->channel = static_cast<uint32_t>(r.channel);
  out->encoding = r.encoding;
  out->image_width = r.image_width;
  out->image_height = r.image_height;
  out->fps = r.fps;
  return SDK_OK;
}

int pu_request_video(void* video) {
  return stream_request<video_stream_t>(video,
                                        [](auto* c, const auto& done) { c->do_request(done); });
}

int pu_stop_video(void* video) {
  return stream_request<video_stream_t>(video, [](auto* c, const auto& done) { c->stop(done); });
}

int pu_close_video(void* video) {
  if (!video) return SDK_ERR_ARGUMENT;
  auto* stream = take_object<video_stream_t>(video);
  if (!stream) return SDK_ERR_EMPTY_HANDLE;
  close_stream(stream);
  return SDK_OK;
}

// ---------------------------------------------------------------------------
// Live audio

int pu_open_audio(void* session, const pu_open_audio_param* param, _OPEN_AUDIO_RES* out,
                  void** out_audio) {
  if (!session || !param || !out || !out_audio) return SDK_ERR_ARGUMENT;
  *out_audio = nullptr;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  const PROTO_OPEN_RTA_REQ_ req{param->channel};
  const frame_callback sink = param->sink;
  void* const user = param->user;
  auto gate = retained<frame_gate_t*>::adopt(bio_new<frame_gate_t>(sink, user));
  audio_stream_t* stream = new_stream<audio_stream_t>(gate);
  bas::TAsynWaiter<void(PROTO_OPEN_RTA_RESP_, int)> w;
  stream->command = retained<real_time_audio_command_t*>::adopt(
      real_time_audio_command_t::create(req, w.callback(), gated_sink(gate)));
  s->post_link_rta_command(stream->command, req);
  const int rc = interface_wait(w);
  const int status = rc != SDK_OK ? rc : status_result(w.get<1>());
  if (status != SDK_OK) {
    close_stream(stream);
    return status;
  }
  const PROTO_OPEN_RTA_RESP_& r = w.get<0>();
  out->channel = static_cast<uint32_t>(r.channel);
  out->type = r.audio_type;
  out->sample = r.sample_rate;
  out->audio_channel = r.audio_channels;
  *out_audio = holder_with(stream);
  return SDK_OK;
}

int pu_start_audio(void* audio) {
  if (!audio) return SDK_ERR_ARGUMENT;
  auto stream = stream_of<audio_stream_t>(audio);
  if (!stream) return SDK_ERR_EMPTY_HANDLE;
  stream->command->start();
  return SDK_OK;
}

int pu_stop_audio(void* audio) {
  return stream_request<audio_stream_t>(audio, [](auto* c, const auto& done) { c->stop(done); });
}

int pu_close_audio(void* audio, int /*reserved*/) {
  if (!audio) return SDK_ERR_ARGUMENT;
  auto* stream = take_object<audio_stream_t>(audio);
  if (!stream) return SDK_ERR_EMPTY_HANDLE;
  close_stream(stream);
  return SDK_OK;
}

// ---------------------------------------------------------------------------
// Talk-back

int pu_open_talk(void* session, const pu_open_talk_param* param, void** out_talk) {
  if (!session || !param || !out_talk) return SDK_ERR_ARGUMENT;
  *out_talk = nullptr;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  const PROTO_TALK_REQ_ req{param->channel, param->audio_type, param->sample_rate,
                            param->audio_channel};
  bas::TAsynWaiter<void(int)> w;
  talk_command_t* talk = talk_command_t::create(req, w.callback());
  s->post_add_talk_command(retained<talk_command_t*>(talk));
  const int status = wait_status(w);
  if (status != SDK_OK) {
    // A refused talk has closed itself; one that timed out is closed here.
    talk->close();
    talk->release();
    return status;
  }
  *out_talk = holder_with(talk);
  return SDK_OK;
}

int pu_start_talk(void* talk) {
  if (!talk) return SDK_ERR_CREATE;
  return holder_full(talk) ? SDK_OK : SDK_ERR_EMPTY_HANDLE;
}

int pu_send_talk_data(void* talk, const _FRAME_DATA* frame) {
  if (!talk || !frame || !frame->data || frame->len == 0) return SDK_ERR_ARGUMENT;
  retained<talk_command_t*> t = holder_retain<talk_command_t*>(talk);
  if (!t) return SDK_ERR_EMPTY_HANDLE;
  // The payload is copied before this returns.
  PROTO_FRAME_DATA_ f;
  std::memcpy(&f.info, &frame->info, sizeof f.info);
  f.length = frame->len;
  f.data = frame->data;
  t->send_data(&f);
  return SDK_OK;
}

int pu_stop_talk(void* talk) {
  if (!talk) return SDK_ERR_CREATE;
  retained<talk_command_t*> t = holder_retain<talk_command_t*>(talk);
  if (!t) return SDK_ERR_EMPTY_HANDLE;
  bas::TAsynWaiter<void(int)> w;
  t->stop(w.callback());
  return wait_status(w);
}

int pu_close_talk(void* talk) {
  if (!talk) return SDK_ERR_CREATE;
  auto* t = take_object<talk_command_t>(talk);
  if (!t) return SDK_ERR_EMPTY_HANDLE;
  t->close();
  t->release();
  return SDK_OK;
}

// ---------------------------------------------------------------------------
// PTZ, alarm areas, arming

int pu_ptz_control(void* session, int channel, int ptz_cmd, int speed) {
  if (!session) return SDK_ERR_ARGUMENT;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  PROTO_PTZ_REQ_ req{};
  req.channel = channel;
  req.direction = ptz_cmd;
  req.speed = speed;
  // Nobody waits: the command releases itself when answered.
  s->post_add_command(command_ref(ptz_command_t::create(req, bas::callback<void(int)>())));
  return SDK_OK;
}

int pu_get_area_info(void* session, bool* armed) {
  if (!session || !armed) return SDK_ERR_ARGUMENT;
  *armed = false;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  bas::TAsynWaiter<void(PROTO_AREA_INFO_RESP_, int)> w;
  s->post_add_command(command_ref(get_area_info_command_t::create(w.callback())));
  const int rc = interface_wait(w);
  if (rc != SDK_OK) return rc;
  if (w.get<1>() != 0) return status_result(w.get<1>());
  *armed = w.get<0>().AreaStarted != 0;
  return SDK_OK;
}

int pu_set_alarm(void* session, int area_id, const char* expand) {
  return alarm_switch<set_alarm_command_t>(session, area_id, expand);
}

int pu_reset_alarm(void* session, int area_id, const char* expand) {
  return alarm_switch<reset_alarm_command_t>(session, area_id, expand);
}
