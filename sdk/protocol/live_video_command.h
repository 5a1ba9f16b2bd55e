// Live video of one device channel.
//
// One consumer per open call of the caller; one device stream per
// (channel, stream type, video type) that the session keeps and links every
// consumer of that triple to. The device sees one 0x0101 stream per triple:
// its open answer is kept and handed to every consumer that starts, every
// 0x0102 frame goes to every started consumer, and 0x0103 goes out when the
// last started consumer stops. 0x0104 asks the device for the stream again.
//
//   auto* c = real_time_video_command_t::create(req, on_open, on_frame);
//   session->post_link_rtv_command(c, req);   // gives c its home strand
//   c->start(waiter_cb, true);                 // open result to waiter_cb
//   ... frames reach on_frame on the session's strand ...
//   c->stop(stop_cb);
//   c->close(); c->release();
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/protocol/live_command.h"

struct PROTO_OPEN_RTV_REQ_ {
  int32_t channel;
  int32_t stream_type;
  int32_t video_type;
};
static_assert(sizeof(PROTO_OPEN_RTV_REQ_) == 12);

// The open result; all zero when the open fails.
struct PROTO_OPEN_RTV_RESP_ {
  int32_t channel;
  int32_t encoding;
  int32_t image_width;
  int32_t image_height;
  int32_t fps;
  int32_t gop_size;
};
static_assert(sizeof(PROTO_OPEN_RTV_RESP_) == 24);
static_assert(offsetof(PROTO_OPEN_RTV_RESP_, gop_size) == 20);

class real_time_video_command_t
    : public net::live_command_tt<real_time_video_command_t, PROTO_OPEN_RTV_RESP_> {
 public:
  using request_callback_t = bas::callback<void(unsigned int)>;

  // state: 0 opening, 1 open / answered, 2 re-requesting, 3 stopping.
  static constexpr int32_t k_stopping = 3;
  static constexpr uint16_t k_open_code = net::NET_CMD_LIVE_VIDEO;
  static constexpr uint16_t k_frame_code = net::NET_CMD_VIDEO_FRAME;

  int32_t stream_type = 0;
  int32_t video_type = 0;
  request_callback_t request_callback;
  bool open_requested = false;  // a start has set open_callback

  static real_time_video_command_t* create(const PROTO_OPEN_RTV_REQ_& req,
                                           const open_callback_t& on_open,
                                           const frame_callback_t& on_frame);
  // A device stream: the same request, no callbacks.
  static real_time_video_command_t* create_stream(const PROTO_OPEN_RTV_REQ_& req);
  bool same_stream(const PROTO_OPEN_RTV_REQ_& req) const {
    return channel == req.channel && stream_type == req.stream_type && video_type == req.video_type;
  }

  // Caller's thread: handed over to the home strand. A consumer without a
  // home (never linked) answers NET_ERR_NO_STREAM at once, one refused at
  // its link NET_ERR_CALLBACK_REFUSED. A start, re-request or stop
  // repeated while the earlier one still waits answers the earlier caller
  // NET_ERR_SUPERSEDED first; `wait` is kept
  // for the caller's form and needs no polling, since the link always runs
  // on the strand before the start.
  void start(const open_callback_t& on_open, bool wait);
  void do_request(const request_callback_t& on_result);
  void stop(const stop_callback_t& on_stop);

  // On the strand (device streams are driven here directly).
  void i_start(const open_callback_t& on_open);
  void i_do_request(const request_callback_t& on_result);
  void i_stop(const stop_callback_t& on_stop);
  // The caller's close: a re-request still waiting is answered st too.
  void answer_waiting(uint32_t st);

  // The link's handler of a consumer's request (0x0101 start, 0x0103
  // stop, 0x0104 re-request). True when the stream must be placed on the
  // connection (it is wanted and not bound).
  static bool handle_consumer_request(real_time_video_command_t* c,
                                      const net::net_port_header_t& h);
  static void on_consumer_stopped(real_time_video_command_t* s, real_time_video_command_t* c);
  static void on_consumer_requested(real_time_video_command_t* s, real_time_video_command_t* c);

  static PROTO_OPEN_RTV_RESP_ parse_open_answer(const char* text);
  frame_origin_t frame_origin() const {
    return {frame_source::live_video, static_cast<uint16_t>(channel),
            static_cast<uint16_t>(stream_type), 0};
  }

  // Request bodies (text and NUL).
  static command_body_t open_body(const PROTO_OPEN_RTV_REQ_& req);
  // A command of this request with no callbacks.
  static real_time_video_command_t* make(const PROTO_OPEN_RTV_REQ_& req);
  static command_body_t request_again_body(int channel, int stream_type);
};
