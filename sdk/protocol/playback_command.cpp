#include "sdk/protocol/playback_command.h"

#include <utility>

#include "sdk/protocol/frame_record.h"

namespace {
// Control kinds (play states) and the codes of their requests and answers.
struct control_t {
  int32_t kind;
  uint16_t code;
};
constexpr control_t k_controls[] = {
    {playback_command_t::k_stop_sent, net::NET_CMD_PLAYBACK_STOP},
    {playback_command_t::k_pause_sent, net::NET_CMD_PLAYBACK_PAUSE},
    {playback_command_t::k_resume_sent, net::NET_CMD_PLAYBACK_RESUME},
    {playback_command_t::k_control4_sent, net::NET_CMD_PLAYBACK_CONTROL4},
    {playback_command_t::k_control5_sent, net::NET_CMD_PLAYBACK_CONTROL5},
};

// The kind a code stands for; 0 when it is no control's.
int32_t control_kind(uint16_t code) {
  for (const control_t& c : k_controls)
    if (c.code == code) return c.kind;
  return 0;
}

uint16_t control_code(int32_t kind) {
  for (const control_t& c : k_controls)
    if (c.kind == kind) return c.code;
  return 0;
}

void add_int64(command_body_builder& b, const char* name, int64_t value) {
  b.doc().new_child(name).set_int64(value).get_parent();
}

template <class T>
T take(T& slot) {
  T out = std::move(slot);
  slot = nullptr;
  return out;
}
}  // namespace

playback_command_t* playback_command_t::create(const PROTO_PLAYBACK_REQ_& request,
                                               const open_callback_t& on_open,
                                               const frame_callback_t& on_frame) {
  return bio_new<playback_command_t>(request, on_open, on_frame);
}

playback_command_t::playback_command_t(const PROTO_PLAYBACK_REQ_& request,
                                       const open_callback_t& on_open,
                                       const frame_callback_t& on_frame)
    : open_callback(on_open), frame_callback(on_frame), channel(request.channel) {
  // The handler holds the command until it closes.
  response_callback = bas::make_callback<void(net::net_port_header_t, retained<buffer*>)>(
      this, &playback_command_t::f_parse_response);
  command_body_builder b;
  b.add_int("Channel", request.channel)
      .add_text("FileName", net::field_text(request.file_name).c_str());
  add_int64(b, "PlayTime", request.play_time);
  b.add_int("PlayMode", request.play_mode);
  add_int64(b, "StartTime", request.start_time);
  add_int64(b, "EndTime", request.end_time);
  b.add_text("Key", net::field_text(request.key).c_str()).add_int("FrameType", request.frame_type);
  doc = b.doc();
  net::set_request(*this, net::NET_CMD_PLAYBACK, b.finish());
}

playback_command_t::~playback_command_t() {
  // Closed by someone else while callers still waited.
  release_waiters(NET_ERR_COMMAND_CLOSED, NET_ERR_NOT_RUNNING);
  strand_r s = strand_;
  strand_ = strand_r();
  if (!s.empty()) s.release();
}

void playback_command_t::set_strand(strand_r s) {
  if (s == strand_) return;
  if (!s.empty()) s.retain();
  strand_r old = strand_;
  strand_ = s;
  if (!old.empty()) old.release();
}

uint32_t playback_command_t::link_refusal() const {
  return frame_callback.get_strand().empty() ? 0u : NET_ERR_CALLBACK_REFUSED;
}

template <class F>
void playback_command_t::serialised(F fn) {
  if (strand_.empty()) {
    fn(this);
    return;
  }
  bas::callback<void()> cb(
      [self = retained<playback_command_t*>(this), fn]() mutable { fn(self.get()); });
  strand_.post(cb.get());
}

void playback_command_t::stop(const control_callback_t& on_result) {
  serialised([on_result](playback_command_t* c) { c->i_control(k_stop_sent, on_result); });
}

void playback_command_t::pause(const control_callback_t& on_result) {
  serialised([on_result](playback_command_t* c) { c->i_control(k_pause_sent, on_result); });
}

void playback_command_t::resume(const control_callback_t& on_result) {
  serialised([on_result](playback_command_t* c) { c->i_control(k_resume_sent, on_result); });
}

void playback_command_t::post_close() {
  serialised([](playback_command_t* c) { c->i_close(); });
}

void playback_command_t::i_control(int32_t kind, const control_callback_t& on_result) {
  // The same control still waiting: its caller hears first that this one
  // replaced it.
  if (waiting(kind)) complete(kind, NET_ERR_SUPERSEDED);
  *slot(kind) = on_result;
  if (!is_open) {
    complete(kind, NET_ERR_NOT_RUNNING);
    return;
  }
  play_state = kind;
  // The stream's own sequence word ties the request to it.
  send(net::net_port_header_t{control_code(kind), 0, 0, header.sequence}, retained<buffer*>());
  if (kind == k_stop_sent)
    complete(kind, 0);  // a stop does not wait for the device
  else
    waiting_ |= 1u << kind;
}

void playback_command_t::i_close() {
  if (!is_open) return;
  close();
  release_waiters(NET_ERR_COMMAND_CLOSED, NET_ERR_NOT_RUNNING);
}

playback_command_t::control_callback_t* playback_command_t::slot(int32_t kind) {
  switch (kind) {
    case k_stop_sent:
      return &stop_callback;
    case k_pause_sent:
      return &pause_callback;
    case k_resume_sent:
      return &resume_callback;
    case k_control4_sent:
      return &control4_callback;
    default:
      return &control5_callback;
  }
}

void playback_command_t::complete(int32_t kind, uint32_t status) {
  waiting_ &= ~(1u << kind);
  // Emptied first: one request, one report, even for a repeated answer.
  control_callback_t cb = take(*slot(kind));
  cb(static_cast<int>(status));
}

void playback_command_t::release_waiters(uint32_t open_status, uint32_t control_status) {
  if (!open_callback.empty())
    take(open_callback)(PROTO_PLAYBACK_RESP_{}, static_cast<int>(open_status));
  for (int32_t kind = k_stop_sent; kind <= k_control5_sent; ++kind)
    if (waiting(kind)) complete(kind, control_status);
}

void playback_command_t::f_parse_response(net::net_port_header_t header, retained<buffer*> body) {
  if (net::is_failure_status(header.status)) {
    on_failure(header);
    return;
  }
  const uint16_t code = net::command_code(header.command);
  // A device answers the open before it sends the record. On a link whose
  // headers carry no sequence, a frame or end mark that comes before the
  // answer is the rest of a record closed just before this one opened.
  if (play_state == k_opening && header.sequence == 0 &&
      (code == net::NET_CMD_PLAYBACK_FRAME || code == net::NET_CMD_PLAYBACK_END))
    return;
  switch (code) {
    case net::NET_CMD_PLAYBACK:
      on_open_answer(header, body);
      break;
    case net::NET_CMD_PLAYBACK_FRAME:
      on_frame(header, body);
      break;
    case net::NET_CMD_PLAYBACK_END: {
      PROTO_FRAME_DATA_ end{};
      frame_callback(true, &end, 0);
      break;
    }
    case net::NET_CMD_PLAYBACK_STOP:
      complete(k_stop_sent, header.status);
      break;
    case net::NET_CMD_PLAYBACK_PAUSE:
    case net::NET_CMD_PLAYBACK_RESUME:
    case net::NET_CMD_PLAYBACK_CONTROL4:
    case net::NET_CMD_PLAYBACK_CONTROL5:
      play_state = k_running;
      complete(control_kind(code), header.status);
      break;
    default:
      break;  // not a message of the stream
  }
}

void playback_command_t::on_failure(const net::net_port_header_t& header) {
  // A control's own failure answer goes to that control, whatever frames
  // have done to the play state since it was sent.
  const int32_t kind = control_kind(net::command_code(header.command));
  if (kind != 0 && waiting(kind)) {
    if (play_state == kind) play_state = k_running;
    complete(kind, header.status);
    return;
  }
  switch (play_state) {
    case k_opening: {
      open_callback_t cb = take(open_callback);
      i_close();
      cb(PROTO_PLAYBACK_RESP_{}, static_cast<int>(header.status));
      break;
    }
    case k_stop_sent:
      complete(k_stop_sent, header.status);
      break;
    case k_pause_sent:
    case k_resume_sent:
    case k_control4_sent:
    case k_control5_sent: {
      const int32_t sent = play_state;
      play_state = k_running;
      complete(sent, header.status);
      break;
    }
    case k_running:
      frame_callback(false, nullptr, static_cast<int>(header.status));
      // A control whose answer was still awaited would otherwise wait for
      // ever.
      release_waiters(header.status, header.status);
      break;
    default:
      break;
  }
}

void playback_command_t::on_open_answer(const net::net_port_header_t& header,
                                        const retained<buffer*>& body) {
  play_state = k_running;
  PROTO_PLAYBACK_RESP_ r{};
  const std::string text = net::answer_text(body);
  if (!text.empty()) {
    command_body_parse(doc, text.c_str());
    xml_doc_t at(doc);
    if (at.to_child("Video")) {
      r.video_format = at.get_attribute_int("Format", -1);
      r.video_fps = at.get_attribute_int("Fps", -1);
      r.video_width = at.get_attribute_int("Weight", -1);
      r.video_height = at.get_attribute_int("Height", -1);
    }
    at = doc;
    if (at.to_child("Audio")) {
      r.audio_format = at.get_attribute_int("Format", -1);
      r.audio_channels = at.get_attribute_int("Channel", -1);
      r.audio_sample_rate = at.get_attribute_int("Sample", -1);
    }
    at = doc;
    if (at.to_child("ContinuousTime")) r.continuous_time = at.get_int64(-1);
    at = doc;
    if (at.to_child("Basetime")) r.base_time = at.get_int64(-1);
  }
  stream = r;
  // Dropped before the call: a repeated answer reaches nobody.
  open_callback_t cb = take(open_callback);
  cb(r, static_cast<int>(header.status));
}

void playback_command_t::on_frame(const net::net_port_header_t& header,
                                  const retained<buffer*>& body) {
  play_state = k_running;
  // A message without body on a link without frame headers still gets a
  // built header: a record of the header alone.
  retained<buffer*> bytes = body;
  if (!bytes && header.sequence == 0) bytes = retained<buffer*>::adopt(buffer::create_empty());
  const frame_origin_t origin{frame_source::playback, static_cast<uint16_t>(channel), 1,
                              stream.audio_format};
  proto_frame_t frame(header, bytes.get(), origin);
  if (!frame.usable()) return;
  frame_callback(false, frame.get(), 0);
}
