/*
 * The live-audio command built on live_command_tt. It builds the channel's open request, hands a
 * caller's start and stop over to the home strand, handles a consumer's start or stop request when
 * it reaches the link, links consumers to the channel's device stream and parses the open answer.
 */
#include "sdk/protocol/live_audio_command.h"

#include <utility>

using net::net_port_header_t;
using rta = real_time_audio_command_t;

command_body_t rta::open_body(const PROTO_OPEN_RTA_REQ_& req) {
  return command_body_builder().add_int("Channel", req.channel).finish();
}

rta* rta::make(const PROTO_OPEN_RTA_REQ_& req) {
  rta* c = bio_new<rta>();
  c->channel = req.channel;
  // A consumer counts as started from creation, so linking it asks for the stream without a
  // separate start.
  c->started = 1;
  c->set_request(net::NET_CMD_LIVE_AUDIO, open_body(req));
  return c;
}

rta* rta::create(const PROTO_OPEN_RTA_REQ_& req, const open_callback_t& on_open,
                 const frame_callback_t& on_frame) {
  return make_consumer(req, on_open, on_frame);
}

rta* rta::create_stream(const PROTO_OPEN_RTA_REQ_& req) { return make_stream(req); }

void rta::start() {
  home.post(this, [](rta* c) { c->i_start(); });
}

void rta::stop(const stop_callback_t& on_stop) {
  // A false post means the work will not run on the strand, so the stop is answered
  // NET_ERR_NO_STREAM here.
  if (home.post(this, [on_stop](rta* c) { c->i_stop(on_stop); })) return;
  on_stop(NET_ERR_NO_STREAM);
}

void rta::i_start() {
  started = 1;
  if (stream) route(packet(net::NET_CMD_LIVE_AUDIO));
}

void rta::i_stop(const stop_callback_t& on_stop) {
  supersede(stop_callback);
  stop_callback = on_stop;
  // A command that is neither a device stream nor bound to a handler has nowhere to send the stop
  // packet, so the stop is answered at once.
  if (!device_stream && !is_bound()) {
    deliver_stop(this, NET_ERR_NO_STREAM);
    return;
  }
  started = 0;
  if (device_stream) reopen_wanted = true;
  if (reply) {
    drop_reply();
    if (!is_bound()) {
      // A stream whose link is gone: nothing to tell the device.
      state = 0;
      i_close();
      return;
    }
  }
  state = k_stopping;
  route(packet(net::NET_CMD_AUDIO_STOP));
}

bool rta::handle_consumer_request(rta* c, const net_port_header_t& h) {
  rta* s = c->stream;
  if (!s) return false;
  // This runs before the switch, so a start can reopen or place the stream, and a stop stops it on
  // the device once no consumer is started.
  const bool place = update_stream(s);
  switch (net::command_code(h.command)) {
    case net::NET_CMD_LIVE_AUDIO:
      answer_consumer(s, c);
      return place;
    case net::NET_CMD_AUDIO_STOP:
      s->state = 0;
      // The consumer's stop is answered with success as soon as its stop request reaches the link;
      // no device answer is awaited.
      deliver_stop(c, 0);
      return false;
    default:
      return false;
  }
}

bool rta::on_linked(rta* s, rta* c) {
  set_stream(c, s);
  const bool place = update_stream(s);
  answer_consumer(s, c);
  return place;
}

PROTO_OPEN_RTA_RESP_ rta::parse_open_answer(const char* text) {
  PROTO_OPEN_RTA_RESP_ r{};
  xml_doc_t doc;
  // A body that fails to parse gives an all-zero result, and absent fields keep their zero.
  if (!command_body_parse(doc, text)) return r;
  if (auto v = body_child_int(doc, "Channel", 0)) r.channel = *v;
  if (doc.to_child("Audio")) {
    r.audio_type = doc.get_attribute_int("Type", 0);
    r.sample_rate = doc.get_attribute_int("Sample", 0);
    r.audio_channels = doc.get_attribute_int("AudioChannel", 0);
  }
  return r;
}
