// Local recording, local playback and LAN search functions of the
// interface.
#include <cstring>

#include "sdk/interface/holder.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/runtime/callback.h"
#include "sdk/utility/device_search.h"
#include "sdk/utility/local_playback.h"
#include "sdk/utility/local_record.h"

// The public and internal record types must agree in size and field offsets, because playback
// frames are copied byte for byte from the reader's record into the host's.
static_assert(sizeof(_PLAYBACK_FRAME) == sizeof(playback_frame_info_));
static_assert(offsetof(_PLAYBACK_FRAME, time) == offsetof(playback_frame_info_, time));
static_assert(offsetof(_PLAYBACK_FRAME, data) == offsetof(playback_frame_info_, data));
static_assert(offsetof(_PLAYBACK_FRAME, display) == offsetof(playback_frame_info_, display));
static_assert(sizeof(_LAN_DEVICE_SEARCH_RES) == sizeof(_DEVICE_SEARCH_RES_INL));
static_assert(offsetof(_LAN_DEVICE_SEARCH_RES, from_ip) ==
              offsetof(_DEVICE_SEARCH_RES_INL, from_ip));
// copy_text takes source and destination of the same length N, so these fields must have equal
// sizes on both sides for the copies below to compile.
static_assert(sizeof(_LOCAL_RECORD_PARAM::device_sn) == sizeof(_LOCAL_RECORD_PARAM_INL::device_sn));
static_assert(sizeof(_LOCAL_RECORD_PARAM::device_name) ==
              sizeof(_LOCAL_RECORD_PARAM_INL::device_name));

namespace {

// The object a handle's holder holds, retained for the call (a close on
// another thread meanwhile cannot free it); empty for an empty holder.
template <class R>
retained<R> held(void* handle) {
  return holder_retain<R>(handle);
}

// True when a terminator lies within the first min(limit, N) bytes; with N 256 and limit 128, a
// name whose only terminator is at byte 200 fails.
template <size_t N>
bool terminated(const char (&text)[N], size_t limit = N) {
  return memchr(text, '\0', limit < N ? limit : N) != nullptr;
}

// Fixed text fields copied whole, the last byte forced to a terminator.
template <size_t N>
void copy_text(char (&to)[N], const char (&from)[N]) {
  // A source with no terminator keeps its first N - 1 bytes; the last is overwritten rather than
  // read as text.
  memcpy(to, from, N);
  to[N - 1] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Local recording

int local_record_open(const _LOCAL_RECORD_PARAM* param, void** out_record) {
  if (!param || !out_record) return SDK_ERR_ARGUMENT;
  *out_record = nullptr;
  // Zero-initialised, so fields not set below, including the file name's last byte, start as 0.
  _LOCAL_RECORD_PARAM_INL init{};
  // A longer name would be cut to another path: the file would land
  // somewhere the caller never named.
  if (!terminated(param->file_name, sizeof(init.file_name))) return SDK_ERR_ARGUMENT;
  local_record_r writer;
  // Nothing has been created yet, so a failed create returns with nothing to release.
  if (!writer.create()) return SDK_ERR_ARGUMENT;
  // Only size - 1 bytes are copied; the check above found a terminator in range, and the zeroed
  // last byte ends the name in every case.
  memcpy(init.file_name, param->file_name, sizeof(init.file_name) - 1);
  init.video_fmt = static_cast<uint32_t>(param->video_fmt);
  init.video_fps = param->video_fps;
  init.video_width = param->video_width;
  init.video_height = param->video_height;
  init.audio_fmt = static_cast<uint32_t>(param->audio_fmt);
  init.audio_channel = param->audio_channel;
  init.audio_sample = param->audio_sample;
  init.record_type = static_cast<uint32_t>(param->record_type);
  copy_text(init.device_sn, param->device_sn);
  copy_text(init.device_name, param->device_name);
  const uint32_t rc = writer.init(init);
  // On a failed init the writer is released and no handle is given out; the writer's code is
  // mapped to an interface code.
  if (rc != 0) {
    writer.release();
    return sdk_component_code(rc);
  }
  *out_record = writer.h;
  return SDK_OK;
}

int local_record_write(void* record, const _FRAME_DATA* frame, uint32_t* written) {
  if (!record || !frame || !written) return SDK_ERR_ARGUMENT;
  PROTO_FRAME_DATA_ f;
  static_assert(sizeof(f) == sizeof(*frame));
  // Copied into the protocol layout, whose size the assertion above pins to the public frame's.
  memcpy(&f, frame, sizeof(f));
  local_record_r writer;
  writer.h = record;
  return sdk_component_code(writer.record(&f, written));
}

int local_record_close(void* record) {
  if (!record) return SDK_ERR_ARGUMENT;
  local_record_r writer;
  writer.h = record;
  // The close reports uninit's status, but the writer is released whatever that status is.
  const uint32_t rc = writer.uninit();
  writer.release();
  return sdk_component_code(rc);
}

// ---------------------------------------------------------------------------
// Local playback

int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_playback, int mode) {
  if (!io || !out_playback) return SDK_ERR_ARGUMENT;
  *out_playback = nullptr;
  // The whole file_name array is searched: an unterminated name is refused before any reader is
  // created.
  if (!terminated(io->file_name)) return SDK_ERR_ARGUMENT;
  local_playback_r reader;
  if (!reader.create()) return SDK_ERR_ARGUMENT;
  // Filled apart from the caller's record, which stays as it was on
  // failure; the packed record's fields are not aligned for the reader.
  uint32_t ver = 0, subver = 0, video_fmt = 0, width = 0, height = 0, fps = 0, audio_fmt = 0,
           channels = 0, sample = 0;
  uint64_t duration = 0;
  // Sized to the caller's fields so copy_text accepts them; zeroed so an unfilled buffer copies as
  // empty text.
  char sn[sizeof(io->device_sn)] = {};
  char name[sizeof(io->device_name)] = {};
  const uint32_t rc =
      reader.init(io->file_name, &ver, &subver, &duration, &video_fmt, &width, &height, &fps,
                  &audio_fmt, &channels, &sample, name, sn, static_cast<_PLAYBACK_MODE>(mode));
  // On failure the caller's record has not been touched, since every output went to the locals.
  if (rc != 0) {
    reader.release();
    return sdk_component_code(rc);
  }
  io->ver = ver;
  io->subver = subver;
  io->time_cost = duration;
  io->video_fmt = static_cast<int>(video_fmt);
  io->video_fps = fps;
  io->video_width = width;
  io->video_height = height;
  io->audio_fmt = static_cast<int>(audio_fmt);
  io->audio_channel = channels;
  io->audio_sample = sample;
  // The terminator is forced even if the reader filled the whole buffer.
  copy_text(io->device_sn, sn);
  copy_text(io->device_name, name);
  // The handle is a holder that is never freed, so after close it keeps answering empty instead of
  // pointing at a released reader.
  proxy_obj_t* holder = holder_new();
  holder_adopt(holder, reader);
  *out_playback = holder;
  return SDK_OK;
}

int local_playback_set_callback(void* playback, local_playback_callback sink, void* user) {
  if (!playback || !sink) return SDK_ERR_ARGUMENT;
  retained<local_playback_r> reader = held<local_playback_r>(playback);
  if (reader.empty()) return SDK_ERR_EMPTY_HANDLE;
  // Each frame is copied into the public layout before the host's sink sees it; sink and user are
  // captured by value.
  bas::callback<void(playback_frame_info_*)> cb([sink, user](playback_frame_info_* f) {
    _PLAYBACK_FRAME frame;
    memcpy(&frame, f, sizeof(frame));
    sink(user, &frame);
  });
  (*reader).set_recv(cb.get());
  return SDK_OK;
}

namespace {

// The playback controls answer 0 whatever the reader says.
template <class Op>
int playback_control(void* playback, Op op) {
  if (!playback) return SDK_ERR_ARGUMENT;
  retained<local_playback_r> reader = held<local_playback_r>(playback);
  if (reader.empty()) return SDK_ERR_EMPTY_HANDLE;
  op(*reader);
  return SDK_OK;
}

}  // namespace

int local_playback_start(void* playback) {
  return playback_control(playback, [](local_playback_r& r) { r.start(); });
}
int local_playback_stop(void* playback) {
  return playback_control(playback, [](local_playback_r& r) { r.stop(); });
}
int local_playback_pause(void* playback) {
  return playback_control(playback, [](local_playback_r& r) { r.pause(); });
}
int local_playback_resume(void* playback) {
  return playback_control(playback, [](local_playback_r& r) { r.resume(); });
}

int local_playback_close(void* playback) {
  if (!playback) return SDK_ERR_ARGUMENT;
  // Taking the reference empties the holder, so a second close gets SDK_ERR_EMPTY_HANDLE while
  // calls that already retained the reader keep it alive.
  local_playback_r reader = holder_take<local_playback_r>(playback);
  if (reader.empty()) return SDK_ERR_EMPTY_HANDLE;
  // Ending the reader joins its thread: no sink call runs after this.
  reader.uninit();
  reader.release();
  return SDK_OK;
}

// ---------------------------------------------------------------------------
// LAN search

int lan_search_open(const lan_search_param* param, void** out_search) {
  if (!param || !out_search) return SDK_ERR_ARGUMENT;
  *out_search = nullptr;
  device_search_r search;
  if (!search.create()) return SDK_ERR_ARGUMENT;
  // The callback field starts null and stays null when the host gives no sink.
  _DEVICE_SEARCH_PARAM_INL init{static_cast<uint32_t>(param->mode),
                                param->address,
                                param->mask,
                                param->gateway,
                                param->period,
                                nullptr};
  // Declared outside the branch so the callback outlives the init call that is handed its pointer.
  utility::search_result_cb cb;
  if (param->sink) {
    cb = utility::search_result_cb(
        [sink = param->sink, user = param->user](_DEVICE_SEARCH_RES_INL res, int code) {
          sink(user, res, code);
        });
    init.cb = cb.get();
  }
  // Init's code goes back to the caller as it is, without sdk_component_code.
  const int rc = search.init(init);
  if (rc != 0) {
    // A search that failed to start may still hold its working object:
    // stopped first, so nothing of it outlives the release.
    search.uninit();
    search.release();
    return rc;
  }
  proxy_obj_t* holder = holder_new();
  // Stored in a holder like playback, so probe and close serialise on the holder lock.
  holder_adopt(holder, search);
  *out_search = holder;
  return SDK_OK;
}

int lan_search_probe(void* search) {
  if (!search) return SDK_ERR_ARGUMENT;
  retained<device_search_r> s = held<device_search_r>(search);
  if (s.empty()) return SDK_ERR_EMPTY_HANDLE;
  return sdk_component_code(static_cast<uint32_t>(s->search()));
}

int lan_search_close(void* search) {
  if (!search) return SDK_ERR_ARGUMENT;
  device_search_r s = holder_take<device_search_r>(search);
  if (s.empty()) return SDK_ERR_EMPTY_HANDLE;
  // No answer reaches the sink once the search has stopped.
  const int rc = s.uninit();
  s.release();
  return sdk_component_code(static_cast<uint32_t>(rc));
}
