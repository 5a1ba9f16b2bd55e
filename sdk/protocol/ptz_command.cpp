/*
 * Builds a PTZ order's body from the request's channel, direction, speed and name, sends it under
 * the PTZ command code, and turns the one answer it gets into a single status for on_result before
 * the command releases itself.
 */
#include "sdk/protocol/ptz_command.h"

ptz_command_t* ptz_command_t::create(const PROTO_PTZ_REQ_& request,
                                     const bas::callback<void(int)>& on_result) {
  return bio_new<ptz_command_t>(request, on_result);
}

ptz_command_t::ptz_command_t(const PROTO_PTZ_REQ_& request,
                             const bas::callback<void(int)>& on_result)
    : one_shot_command_tt(on_result) {
  const std::string name = net::field_text(request.name);
  command_body_builder b;
  b.add_int("Channel", request.channel)
      .add_int("Dir", request.direction)
      .add_int("Speed", request.speed)
      .add_text("Name", name.c_str());
  doc = b.doc();
  net::set_request(*this, net::NET_CMD_PTZ, b.finish());
}

void ptz_command_t::f_parse_response(net::net_port_header_t header, retained<buffer*>) {
  // An answer that comes after the result was already reported changes nothing.
  if (answered()) return;
  // A link failure closes the command before reporting it; a PTZ answer is reported first, then
  // closed.
  if (net::is_failure_status(header.status)) {
    close();
    report(header.status);
  } else if (net::command_code(header.command) == net::NET_CMD_PTZ) {
    report(header.status);
    close();
  } else {
    // Another command's answer says nothing about this order, but the
    // caller must not wait for ever.
    close();
    report(NET_ERR_UNEXPECTED_ANSWER);
  }
  // Every path that reports ends here, dropping the reference the command keeps on itself.
  drop_own_reference();
}
