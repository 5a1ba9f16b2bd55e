// Pan-tilt-zoom order to one channel (code 0x0401), a one-shot command.
//
//   PROTO_PTZ_REQ_ req{};            // zero-filled: an empty name
//   req.channel = 1; req.direction = 1; req.speed = 5;
//   auto* cmd = ptz_command_t::create(req, on_result);
//   session->post_add_command(cmd);  // the command releases itself
//
// The answer's status (0, or the device's own) reaches on_result; a status
// from NET_STATUS_FAILURE_FLOOR up is a failure of the link and closes the
// command before it is reported.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/protocol/device_command.h"

#pragma pack(push, 1)
struct PROTO_PTZ_REQ_ {
  int32_t channel;
  int32_t direction;  // PTZ command code, passed through
  int32_t speed;
  char name[1024];
};
#pragma pack(pop)
static_assert(sizeof(PROTO_PTZ_REQ_) == 1036);
static_assert(offsetof(PROTO_PTZ_REQ_, name) == 12);

// PTZ command codes the live page sends.
constexpr int PTZ_UP = 1;
constexpr int PTZ_LEFT = 2;
constexpr int PTZ_DOWN = 3;
constexpr int PTZ_RIGHT = 4;
constexpr int PTZ_STOP = 6;
constexpr int PTZ_ZOOM_IN = 9;
constexpr int PTZ_ZOOM_OUT = 10;
constexpr int PTZ_STOP_ZOOM = 18;

class ptz_command_t : public net::one_shot_command_tt<ptz_command_t> {
 public:
  static ptz_command_t* create(const PROTO_PTZ_REQ_& request,
                               const bas::callback<void(int)>& on_result);

  void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

  ptz_command_t(const PROTO_PTZ_REQ_& request, const bas::callback<void(int)>& on_result);
};
