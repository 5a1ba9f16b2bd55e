// Record query and remote playback functions of the interface.
//
// A query handle holds the device's answer, which owns the item list; a
// playback handle holds the playback command and the gate its frames pass
// to the host's sink.
#include <cstring>
#include <mutex>

#include "sdk/interface/blocking.h"
#include "sdk/interface/frame_gate.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/interface/session_login.h"
#include "sdk/protocol/playback_command.h"
#include "sdk/protocol/record_query_command.h"

static_assert(sizeof(pu_record_item) == sizeof(PROTO_RECORD_FILE_));

namespace {

struct record_query_t : bio_base_t<record_query_t> {
  std::mutex read_lock;  // two threads reading items never share a cursor step
  PROTO_PLAYBACK_QUERY_RESP_ answer;
};

struct playback_t : bio_base_t<playback_t> {
  retained<playback_command_t*> command;
  retained<frame_gate_t*> gate;
};

// The object a handle's holder holds, retained for the call; empty for an
// empty holder.
template <class T>
retained<T*> object_of(void* handle) {
  return holder_retain<T*>(handle);
}

// Copies a text field up to its terminator, cut to the destination and
// always terminated.
template <size_t N, size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  const size_t n = strnlen(from, M < N ? M : N - 1);
  memcpy(to, from, n < N ? n : N - 1);
  to[n < N ? n : N - 1] = '\0';
}

int status_result(int status) { return sdk_component_code(static_cast<uint32_t>(status)); }

// A playback control answered with a status.
template <class F>
int playback_control(void* handle, F start) {
  if (!handle) return SDK_ERR_ARGUMENT;
  retained<playback_t*> p = object_of<playback_t>(handle);
  if (!p) return SDK_ERR_EMPTY_HANDLE;
  bas::TAsynWaiter<void(int)> w;
  start(p->command.get(), w.callback());
  const int rc = interface_wait(w);
  return rc != SDK_OK ? rc : status_result(w.get<0>());
}

}  // namespace

int pu_open_record_query(void* session, const pu_record_query_param* param, void** out_query) {
  if (!out_query || !session || !param) return SDK_ERR_ARGUMENT;
  *out_query = nullptr;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  PROTO_PLAYBACK_QUERY_REQ_ req;
  memset(&req, 0, sizeof(req));
  req.channel = param->channel;
  req.record_type = param->record_type;
  req.search_mode = param->search_mode;
  copy_text(req.start_time, param->start_time);
  copy_text(req.end_time, param->end_time);
  copy_text(req.search_time, param->search_time);
  bas::TAsynWaiter<void(PROTO_PLAYBACK_QUERY_RESP_, int)> w;
  // The command keeps its creation reference until it has reported.
  s->post_add_command(pu_proxy_t::command_ref(record_query_commant_t::create(req, w.callback())));
  const int rc = interface_wait(w);
  if (rc != SDK_OK) return rc;
  if (w.get<1>() != 0) return status_result(w.get<1>());
  auto* q = bio_new<record_query_t>();
  q->answer = w.get<0>();  // takes the list over, starting at its first item
  *out_query = holder_with(q);
  return SDK_OK;
}

int pu_get_record_item(void* query, pu_record_item* item) {
  if (!query || !item) return SDK_ERR_ARGUMENT;
  retained<record_query_t*> q = object_of<record_query_t>(query);
  if (!q) return SDK_ERR_EMPTY_HANDLE;
  std::lock_guard<std::mutex> g(q->read_lock);
  PROTO_PLAYBACK_QUERY_RESP_& a = q->answer;
  if (a.read_index < 0 || static_cast<uint32_t>(a.read_index) >= a.total_count || !a.items ||
      !a.items[a.read_index])
    return SDK_ERR_NO_MORE;
  const PROTO_RECORD_FILE_& f = *a.items[a.read_index];
  copy_text(item->start_time, f.start_time);
  copy_text(item->end_time, f.end_time);
  copy_text(item->file_name, f.file_name);
  item->record_type = f.record_type;
  ++a.read_index;
  return SDK_OK;
}

int pu_close_record_query(void* query, int /*reserved*/) {
  if (!query) return SDK_ERR_ARGUMENT;
  record_query_t* q = take_object<record_query_t>(query);
  if (!q) return SDK_ERR_EMPTY_HANDLE;
  q->release();
  return SDK_OK;
}

int pu_open_playback(void* session, const pu_open_playback_param* param, _PLAYBACK_RES* out,
                     void** out_playback) {
  if (!session || !param || !out || !out_playback) return SDK_ERR_ARGUMENT;
  memset(out, 0, sizeof(*out));
  *out_playback = nullptr;
  retained<pu_proxy_t*> s = session_of(session);
  if (!s) return SDK_ERR_EMPTY_HANDLE;
  PROTO_PLAYBACK_REQ_ req;
  memset(&req, 0, sizeof(req));
  req.channel = param->channel;
  copy_text(req.file_name, param->file_name);
  req.play_time = param->play_time;
  req.play_mode = param->play_mode;
  req.start_time = param->start_time;
  req.end_time = param->end_time;
  copy_text(req.key, param->key);
  req.frame_type = param->frame_type;

  // Copies: the packed fields cannot be bound to references.
  const playback_frame_callback sink = param->sink;
  void* const user = param->user;
  auto gate = retained<frame_gate_t*>::adopt(bio_new<frame_gate_t>(sink, user));
  // Frames and the end of the recording reach the host; a stream failure
  // (null frame) ends in the command, not in the sink.
  playback_command_t::frame_callback_t on_frame(
      [gate](bool end, PROTO_FRAME_DATA_* frame, int code) {
        if (frame) gate->pass(end ? 1 : 0, reinterpret_cast<_FRAME_DATA*>(frame), code);
      });
  bas::TAsynWaiter<void(PROTO_PLAYBACK_RESP_, int)> w;
  auto command =
      retained<playback_command_t*>::adopt(playback_command_t::create(req, w.callback(), on_frame));
  s->post_add_command(pu_proxy_t::command_ref(command.get()));
  int rc = interface_wait(w);
  if (rc == SDK_OK && w.get<1>() != 0) rc = status_result(w.get<1>());
  if (rc != SDK_OK) {
    gate->shut();
    command->post_close();
    return rc;
  }
  const PROTO_PLAYBACK_RESP_& r = w.get<0>();
  out->video_format = static_cast<uint32_t>(r.video_format);
  out->fps = static_cast<uint32_t>(r.video_fps);
  out->width = static_cast<uint32_t>(r.video_width);
  out->height = static_cast<uint32_t>(r.video_height);
  out->audio_format = r.audio_format;
  out->audio_channels = static_cast<uint32_t>(r.audio_channels);
  out->audio_sample = static_cast<uint32_t>(r.audio_sample_rate);
  out->continuous_time = static_cast<uint64_t>(r.continuous_time);
  auto* p = bio_new<playback_t>();
  p->command = std::move(command);
  p->gate = std::move(gate);
  *out_playback = holder_with(p);
  return SDK_OK;
}

int pu_start_playback(void* playback) {
  if (!playback) return SDK_ERR_ARGUMENT;
  return holder_full(playback) ? SDK_OK : SDK_ERR_EMPTY_HANDLE;
}

int pu_stop_playback(void* playback) {
  return playback_control(playback, [](playback_command_t* c, const auto& done) { c->stop(done); });
}

int pu_pause_playback(void* playback) {
  return playback_control(playback,
                          [](playback_command_t* c, const auto& done) { c->pause(done); });
}

int pu_resume_playback(void* playback) {
  return playback_control(playback,
                          [](playback_command_t* c, const auto& done) { c->resume(done); });
}

int pu_close_playback(void* playback) {
  if (!playback) return SDK_ERR_ARGUMENT;
  // No sink call starts once the handle reads empty.
  if (retained<playback_t*> held = object_of<playback_t>(playback)) held->gate->bar();
  playback_t* p = take_object<playback_t>(playback);
  if (!p) return SDK_ERR_EMPTY_HANDLE;
  // The gate shuts first: no frame reaches the host once this returns.
  p->gate->shut();
  p->command->post_close();
  p->release();
  return SDK_OK;
}
