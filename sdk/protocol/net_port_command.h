// Command objects: the base of every device command.
//
// A command carries one request header and body and three callbacks:
//
//                    outgoing command (ours)        incoming command (device's)
//   send_callback    the port's send path           further device requests
//   response_callback answers and data frames       the port's send path
//   close_callback   the port's removal step        the port's removal step
//
// An outgoing command sends with send(); the port delivers every frame it
// matches to response_callback. close() is final: it empties the send and
// response callbacks and tells the port, which drops its list entry.
#pragma once
#include <cstdint>

#include "sdk/protocol/net_port_header.h"
#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/buffer.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/strand.h"
#include "sdk/runtime/times.h"

namespace net {

template <class H>
class net_port_command_tt : public bio_base_t<net_port_command_tt<H>> {
 public:
  using header_type = H;
  using frame_callback = bas::callback<void(H, retained<buffer*>)>;
  using close_callback_t = bas::callback<void(net_port_command_tt*)>;

  H header{};              // request header; the port stamps the sequence
  retained<buffer*> body;  // request body, or empty
  frame_callback send_callback;
  close_callback_t close_callback;
  frame_callback response_callback;
  bool is_open = true;
  uint32_t active_time = now();  // whole seconds of the last activity

  // A plain command, as the port makes for a device's request.
  static net_port_command_tt* create() { return bio_new<net_port_command_tt>(); }

  static uint32_t now() { return static_cast<uint32_t>(times_r::get_local_time()); }

  net_port_command_tt() = default;
  virtual ~net_port_command_tt() {
    response_callback = nullptr;
    close_callback = nullptr;
    send_callback = nullptr;
    body.reset();
  }

  // The session that keeps the command gives it the session's strand, on
  // which its answers are handled; a command driven from its caller's
  // thread hands its caller-side work over to it. Called before the
  // command is shared.
  virtual void adopt_strand(strand_r) {}
  // Not 0: the session refuses the command with this status (its response
  // callback hears it) instead of keeping it.
  virtual uint32_t link_refusal() const { return 0; }
  // False while the command, though kept, needs no connection (a stopped
  // live stream): the session neither places it nor logs in for it.
  virtual bool wants_link() const { return true; }
  // The session that kept the command has logged out, on its strand, after
  // answering it the failure: nothing of the command will be sent again. A
  // command that lives through a lost link (sent again on the next one)
  // closes here, so that its later controls are answered at once.
  virtual void session_ended() {}

  // Stamps the activity time and hands the frame to the send path; nothing
  // leaves while the command is not bound (or closed).
  void send(H h, retained<buffer*> b) {
    active_time = now();
    send_callback(h, std::move(b));
  }

  void close() {
    is_open = false;
    response_callback = nullptr;
    send_callback = nullptr;
    active_time = now();
    // A copy: the port's removal step empties the member.
    close_callback_t cb = close_callback;
    cb(this);
  }
};

using net_port_command_t = net_port_command_tt<net_port_header_t>;

}  // namespace net
