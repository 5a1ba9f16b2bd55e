// Talk-back: the caller's encoded microphone audio to a device's speaker.
//
// One talk is one streaming command (0x0301) on the session. The device
// accepts with a 0x0301 answer; audio frames go out as 0x0302 packets; 0x0303
// ends the talk and the device confirms with a 0x0303 answer.
//
//   talk_command_t* t = talk_command_t::create(req, on_open);
//   session->post_add_talk_command(t);   // gives t its home strand
//   ... on_open(0) ...
//   t->send_data(&frame);                // from the caller's thread
//   t->stop(on_stop);
//   t->close(); t->release();
//
// send_data, stop and close are handed over to the home strand (the
// session's), so the talk's fields and callbacks are only touched there;
// frames are copied before the hand-over and go out in call order.
#pragma once
#include <cstdint>

#include "sdk/interface/xml_doc.h"
#include "sdk/protocol/command_body.h"
#include "sdk/protocol/command_home.h"
#include "sdk/protocol/frame_data.h"
#include "sdk/protocol/net_port_command.h"

struct PROTO_TALK_REQ_ {
  int32_t channel;
  int32_t audio_type;
  int32_t sample_rate;
  int32_t audio_channels;
};
static_assert(sizeof(PROTO_TALK_REQ_) == 16);

namespace net {
constexpr uint16_t NET_CMD_TALK_DATA = 0x0302;
}

class talk_command_t : public net::net_port_command_t {
 public:
  using result_callback_t = bas::callback<void(int)>;

  result_callback_t open_callback;
  result_callback_t stop_callback;
  int32_t talk_phase = 0;  // 0 opening, 1 open, 2 stopping
  xml_doc_t doc;           // the request document
  command_home_t home;

  static talk_command_t* create(const PROTO_TALK_REQ_& req, const result_callback_t& on_open);

  // The response handler: answers matched to the talk and the session's
  // failures. The body is never read.
  void f_parse_response(net::net_port_header_t h, retained<buffer*> body);

  // Caller's thread. Frames without data, and frames for a talk that is
  // closed or not bound, are dropped; so are frames longer than a frame
  // body can carry together with the frame information.
  void send_data(PROTO_FRAME_DATA_* frame);
  // The stop result reaches on_stop: 0, the device's or session's status,
  // NET_ERR_NO_STREAM for a talk that is closed or not bound, or
  // NET_ERR_SUPERSEDED when a later stop came before the answer.
  void stop(const result_callback_t& on_stop);
  void close();

  // On the home strand. frame_block: the 16-byte frame information and
  // then `length` data bytes, owned by the call.
  void i_send_data(uint8_t* frame_block, uint32_t length);
  void i_stop(const result_callback_t& on_stop);
  void i_close() { close_at_home(this); }
  // The caller's close: an open or stop still waiting is answered
  // NET_ERR_NO_STREAM, as no answer reaches a closed talk.
  void i_close_by_caller();
  void adopt_strand(strand_r s) override { home.set(s); }

 private:
  static void deliver(result_callback_t& member, int st);
};
