// Live audio (listening) of one device channel.
//
// As live video, with one device stream per channel: 0x0201 opens it once
// however many consumers listen, 0x0202 frames go to every started
// consumer, 0x0203 goes out when the last started consumer stops. A
// consumer is started from its creation, and linking it answers it: at once
// from the stream's kept answer, or when the device answers.
//
//   auto* c = real_time_audio_command_t::create(req, on_open, on_frame);
//   session->post_link_rta_command(c, req);   // open result to on_open
//   ... frames reach on_frame on the session's strand ...
//   c->stop(stop_cb); c->start();
//   c->close(); c->release();
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/protocol/live_command.h"

struct PROTO_OPEN_RTA_REQ_ {
  int32_t channel;
};
static_assert(sizeof(PROTO_OPEN_RTA_REQ_) == 4);

// The open result; all zero when the open fails.
struct PROTO_OPEN_RTA_RESP_ {
  int32_t channel;
  int32_t audio_type;
  int32_t sample_rate;
  int32_t audio_channels;
};
static_assert(sizeof(PROTO_OPEN_RTA_RESP_) == 16);
static_assert(offsetof(PROTO_OPEN_RTA_RESP_, audio_channels) == 12);

class real_time_audio_command_t
    : public net::live_command_tt<real_time_audio_command_t, PROTO_OPEN_RTA_RESP_> {
 public:
  // state: 0 opening, 1 open / answered, 2 stopping.
  static constexpr int32_t k_stopping = 2;
  static constexpr uint16_t k_open_code = net::NET_CMD_LIVE_AUDIO;
  static constexpr uint16_t k_frame_code = net::NET_CMD_AUDIO_FRAME;

  static real_time_audio_command_t* create(const PROTO_OPEN_RTA_REQ_& req,
                                           const open_callback_t& on_open,
                                           const frame_callback_t& on_frame);
  static real_time_audio_command_t* create_stream(const PROTO_OPEN_RTA_REQ_& req);
  bool same_stream(const PROTO_OPEN_RTA_REQ_& req) const { return channel == req.channel; }

  // Caller's thread: handed over to the home strand. stop on a consumer
  // that was never linked answers NET_ERR_NO_STREAM at once.
  void start();
  void stop(const stop_callback_t& on_stop);

  // On the strand.
  void i_start();
  void i_stop(const stop_callback_t& on_stop);

  // The link's handler of a consumer's request (0x0201 start, 0x0203
  // stop). True when the stream must be placed on the connection.
  static bool handle_consumer_request(real_time_audio_command_t* c,
                                      const net::net_port_header_t& h);
  // Linking a consumer to its stream, after the consumer's callbacks are
  // bound: starts (or re-opens) the stream as needed and answers the
  // consumer when the stream already has its result. True when the
  // stream must be placed on the connection.
  static bool on_linked(real_time_audio_command_t* s, real_time_audio_command_t* c);

  static PROTO_OPEN_RTA_RESP_ parse_open_answer(const char* text);
  frame_origin_t frame_origin() const {
    return {frame_source::live_audio, static_cast<uint16_t>(channel), 0, 0};
  }

  static command_body_t open_body(const PROTO_OPEN_RTA_REQ_& req);
  // A command of this request with no callbacks.
  static real_time_audio_command_t* make(const PROTO_OPEN_RTA_REQ_& req);
};
