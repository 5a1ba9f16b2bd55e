#include "sdk/protocol/talk_command.h"

#include <cstring>
#include <utility>

#include "sdk/protocol/net_port_header.h"
#include "sdk/protocol/protocol_result_codes.h"
#include "sdk/runtime/mem.h"

using net::net_port_header_t;

namespace {
constexpr uint32_t k_info_size = sizeof(_FRAME_INFO);
constexpr uint32_t k_max_data = net::NET_MAX_BODY_LENGTH - k_info_size;
}  // namespace

talk_command_t* talk_command_t::create(const PROTO_TALK_REQ_& req,
                                       const result_callback_t& on_open) {
  talk_command_t* t = bio_new<talk_command_t>();
  t->response_callback = bas::make_callback<void(net_port_header_t, retained<buffer*>)>(
      t, &talk_command_t::f_parse_response);
  t->open_callback = on_open;
  command_body_builder b;
  b.add_int("Channel", req.channel)
      .add_group("Audio", {{"Type", req.audio_type},
                           {"Sample", req.sample_rate},
                           {"AudioChannel", req.audio_channels}});
  t->doc = b.doc();
  command_body_t body = b.finish();
  const uint32_t n = body.length();
  char* block = body.detach();
  if (block) t->body = retained<buffer*>::adopt(buffer::create(block, static_cast<int>(n)));
  t->header = {net::NET_CMD_TALK, n, 0, 0};
  return t;
}

void talk_command_t::deliver(result_callback_t& member, int st) {
  result_callback_t cb = std::move(member);
  member = nullptr;
  cb(st);
}

void talk_command_t::f_parse_response(net_port_header_t h, retained<buffer*> /*body*/) {
  if (!is_open) return;
  const int st = static_cast<int>(h.status);
  if (h.status != 0) {
    const int32_t phase = talk_phase;
    i_close();
    if (phase == 0)
      deliver(open_callback, st);
    else if (phase == 2)
      deliver(stop_callback, st);
    return;
  }
  const uint16_t code = net::command_code(h.command);
  if (code == net::NET_CMD_TALK) {
    // An open answer that comes after the stop was sent leaves the talk
    // stopping: the stop's own answer, or its failure, is still awaited.
    if (talk_phase == 0) talk_phase = 1;
    deliver(open_callback, 0);
  } else if (code == net::NET_CMD_TALK_STOP) {
    i_close();
    deliver(stop_callback, 0);
  }
}

void talk_command_t::send_data(PROTO_FRAME_DATA_* frame) {
  if (!frame || !frame->data || frame->length == 0 || home.empty()) return;
  // A packet is the frame information and the data: a length that would
  // not fit a frame body (or wrap the sum) is refused before anything is
  // allocated or read.
  if (frame->length > k_max_data) return;
  // The caller's frame is only valid during this call.
  const uint32_t n = frame->length;
  auto* block = static_cast<uint8_t*>(mem_malloc(n + k_info_size));
  std::memcpy(block, &frame->info, k_info_size);
  std::memcpy(block + k_info_size, frame->data, n);
  home.post(this, [block, n](talk_command_t* t) { t->i_send_data(block, n); });
}

void talk_command_t::i_send_data(uint8_t* block, uint32_t length) {
  if (!is_open || send_callback.empty()) {
    mem_free(block);
    return;
  }
  // Version 2 links carry the frame information in front of the data.
  uint32_t n = length + k_info_size;
  if (header.sequence == 0) {
    std::memmove(block, block + k_info_size, length);
    n = length;
  }
  retained<buffer*> b = retained<buffer*>::adopt(buffer::create(block, static_cast<int>(n)));
  send(net_port_header_t{net::NET_CMD_TALK_DATA, n, 0, header.sequence}, std::move(b));
}

void talk_command_t::stop(const result_callback_t& on_stop) {
  if (home.post(this, [on_stop](talk_command_t* t) { t->i_stop(on_stop); })) return;
  on_stop(static_cast<int>(NET_ERR_NO_STREAM));
}

void talk_command_t::i_stop(const result_callback_t& on_stop) {
  // A stop still waiting for its answer is superseded by this one.
  deliver(stop_callback, static_cast<int>(NET_ERR_SUPERSEDED));
  stop_callback = on_stop;
  if (is_open && !send_callback.empty()) {
    talk_phase = 2;
    send(net_port_header_t{net::NET_CMD_TALK_STOP, 0, 0, header.sequence}, {});
    return;
  }
  deliver(stop_callback, static_cast<int>(NET_ERR_NO_STREAM));
}

void talk_command_t::close() {
  if (!home.post(this, [](talk_command_t* t) { t->i_close_by_caller(); })) i_close_by_caller();
}

void talk_command_t::i_close_by_caller() {
  i_close();
  deliver(open_callback, static_cast<int>(NET_ERR_NO_STREAM));
  deliver(stop_callback, static_cast<int>(NET_ERR_NO_STREAM));
}
