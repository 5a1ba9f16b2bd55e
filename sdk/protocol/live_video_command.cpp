/*
 * Builds and drives live-video commands: the text bodies for the open and re-request commands,
 * creation of a consumer or device-stream command from one request, and the caller's start,
 * re-request and stop. The caller's calls hop onto the home strand. The i_ methods run there: they
 * record the callback, answer NET_ERR_NO_STREAM when there is neither a device stream nor a
 * binding, and otherwise route a packet. handle_consumer_request passes a consumer's frame, by
 * command code, to its stream, and parse_open_answer turns the device's open answer into the
 * response struct.
 */
#include "sdk/protocol/live_video_command.h"

#include <utility>

using net::net_port_header_t;
using rtv = real_time_video_command_t;

command_body_t rtv::open_body(const PROTO_OPEN_RTV_REQ_& req) {
  return command_body_builder()
      .add_int("Channel", req.channel)
      .add_int("StreamType", req.stream_type)
      .add_int("VideoType", req.video_type)
      .finish();
}

command_body_t rtv::request_again_body(int channel, int stream_type) {
  return command_body_builder()
      .add_int("Channel", channel)
      .add_int("StreamType", stream_type)
      .finish();
}

rtv* rtv::make(const PROTO_OPEN_RTV_REQ_& req) {
  rtv* c = bio_new<rtv>();
  c->channel = req.channel;
  c->stream_type = req.stream_type;
  c->video_type = req.video_type;
  c->set_request(net::NET_CMD_LIVE_VIDEO, open_body(req));
  return c;
}

rtv* rtv::create(const PROTO_OPEN_RTV_REQ_& req, const open_callback_t& on_open,
                 const frame_callback_t& on_frame) {
  return make_consumer(req, on_open, on_frame);
}

rtv* rtv::create_stream(const PROTO_OPEN_RTV_REQ_& req) { return make_stream(req); }

void rtv::start(const open_callback_t& on_open, bool /*wait*/) {
  // When post returns false the caller is answered at once on its own thread, with the link's
  // refusal code if there is one, else NET_ERR_NO_STREAM.
  if (home.post(this, [on_open](rtv* c) { c->i_start(on_open); })) return;
  const uint32_t refused = link_refusal();
  on_open(PROTO_OPEN_RTV_RESP_{}, static_cast<int>(refused ? refused : NET_ERR_NO_STREAM));
}

void rtv::do_request(const request_callback_t& on_result) {
  if (home.post(this, [on_result](rtv* c) { c->i_do_request(on_result); })) return;
  on_result(NET_ERR_NO_STREAM);
}

void rtv::stop(const stop_callback_t& on_stop) {
  if (home.post(this, [on_stop](rtv* c) { c->i_stop(on_stop); })) return;
  on_stop(NET_ERR_NO_STREAM);
}

void rtv::i_start(const open_callback_t& on_open) {
  // A start still waiting for its open result is answered first.
  if (open_requested && !open_callback.empty())
    deliver_open(this, PROTO_OPEN_RTV_RESP_{}, static_cast<int>(NET_ERR_SUPERSEDED));
  open_requested = true;
  status = 0;
  open_callback = on_open;
  // A device stream needs no binding; a consumer does.
  if (!device_stream && !is_bound()) {
    // Not linked, or closed: nothing to start, and the caller is told.
    deliver_open(this, PROTO_OPEN_RTV_RESP_{}, static_cast<int>(NET_ERR_NO_STREAM));
    return;
  }
  started = 1;
  state = 0;
  // A new start wants a new open result.
  answered = 0;
  // The open packet is routed only when a stream is linked; without one the start only resets the
  // state.
  if (stream) route(packet(net::NET_CMD_LIVE_VIDEO));
}

void rtv::i_do_request(const request_callback_t& on_result) {
  supersede(request_callback);
  request_callback = on_result;
  if (!device_stream && !is_bound()) {
    // The member is moved out and cleared before the call, so a callback that starts a new
    // re-request finds an empty slot instead of itself.
    request_callback_t cb = std::move(request_callback);
    request_callback = nullptr;
    cb(NET_ERR_NO_STREAM);
    return;
  }
  retained<buffer*> b = net::body_buffer(request_again_body(channel, stream_type));
  // State 2 marks a re-request in flight until on_consumer_requested sets 1.
  state = 2;
  route(packet(net::NET_CMD_VIDEO_REQUEST_AGAIN, b), b);
  status = 0;
}

void rtv::i_stop(const stop_callback_t& on_stop) {
  supersede(stop_callback);
  stop_callback = on_stop;
  if (!device_stream && !is_bound()) {
    deliver_stop(this, NET_ERR_NO_STREAM);
    return;
  }
  started = 0;
  drop_reply();
  state = k_stopping;
  // Only a device stream records that it should be reopened after this stop.
  if (device_stream) reopen_wanted = true;
  route(packet(net::NET_CMD_VIDEO_STOP));
}

void rtv::answer_waiting(uint32_t st) {
  live_command_tt::answer_waiting(st);
  // The base answers its waiting callbacks; the re-request callback, which only this class holds,
  // is answered here with the same status.
  request_callback_t cb = std::move(request_callback);
  request_callback = nullptr;
  cb(st);
}

bool rtv::handle_consumer_request(rtv* c, const net_port_header_t& h) {
  rtv* s = c->stream;
  if (!s) return false;
  switch (net::command_code(h.command)) {
    case net::NET_CMD_LIVE_VIDEO: {
      // The placement result is taken before answer_consumer runs, and is returned only after the
      // consumer has been answered.
      const bool place = update_stream(s);
      answer_consumer(s, c);
      return place;
    }
    case net::NET_CMD_VIDEO_STOP:
      on_consumer_stopped(s, c);
      return false;
    case net::NET_CMD_VIDEO_REQUEST_AGAIN:
      // The device stream gets the re-request with no callback of its own, and the consumer is
      // answered in on_consumer_requested.
      s->i_do_request(request_callback_t());
      on_consumer_requested(s, c);
      return false;
    default:
      return false;
  }
}

void rtv::on_consumer_stopped(rtv* s, rtv* c) {
  deliver_stop(c, 0);
  update_stream(s);
}

void rtv::on_consumer_requested(rtv* s, rtv* c) {
  s->state = 1;
  c->state = 1;
  // For example, an open consumer whose stream has lost its binding gets NET_ERR_NO_STREAM; in any
  // other case it gets 0.
  const unsigned result = c->is_open && c->stream && !s->is_bound() ? NET_ERR_NO_STREAM : 0u;
  request_callback_t cb = std::move(c->request_callback);
  c->request_callback = nullptr;
  cb(result);
}

PROTO_OPEN_RTV_RESP_ rtv::parse_open_answer(const char* text) {
  PROTO_OPEN_RTV_RESP_ r{};
  xml_doc_t doc;
  // On a body that does not parse, the result stays all zero, which matches the failed-open form.
  if (!command_body_parse(doc, text)) return r;
  if (auto v = body_child_int(doc, "Channel", 0)) r.channel = *v;
  // Without a Video child only the channel is filled, and any missing attribute reads as 0.
  if (doc.to_child("Video")) {
    r.encoding = doc.get_attribute_int("Encoding", 0);
    r.image_width = doc.get_attribute_int("ImageWidth", 0);
    r.image_height = doc.get_attribute_int("ImageHeight", 0);
    r.fps = doc.get_attribute_int("Fps", 0);
    r.gop_size = doc.get_attribute_int("GopSize", 0);
  }
  return r;
}
