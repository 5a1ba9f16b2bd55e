// pu_proxy_tt: the net port a device session binds each authenticated link
// to, plus the link's heartbeat.
//
// From every bind on, a heartbeat_command_t (0x0A01, no body) leaves every
// heartbeat period; an answer with status 0 renews the link. When no good
// answer came for longer than the liveness window, the next tick closes the
// socket, and the port's error path tells the session. A tick on a port that
// is not open sends nothing and stops the timer until the next bind.
//
// The port holds references to itself in bind_hook and heartbeat_tick (and
// a live heartbeat command holds one through its response callback); the
// owner breaks them with x_detach once it is done with the port.
#pragma once
#include <atomic>
#include <cstdint>

#include "sdk/protocol/net_port.h"
#include "sdk/runtime/timer.h"
#include "sdk/runtime/type_counter.h"
#include "sdk/runtime/virtual_clock.h"

// The heartbeat request: command 0x00000A01, length 0, status 0, no body;
// the port stamps the sequence (0 on version 1).
class heartbeat_command_t : public net::net_port_command_t,
                            public type_counter_t<heartbeat_command_t> {
 public:
  heartbeat_command_t() { header.command = net::NET_CMD_HEARTBEAT; }
  ~heartbeat_command_t() override = default;
  static heartbeat_command_t* create() { return bio_new<heartbeat_command_t>(); }
};

template <class P>
class pu_proxy_tt : public net::net_port_tt<P>, public type_counter_t<pu_proxy_tt<P>> {
  using port = net::net_port_tt<P>;

 public:
  // Monotonic milliseconds of the last bind or good heartbeat answer.
  int64_t last_answer_time = 0;
  timer_r heartbeat_timer;
  bas::callback<void()> heartbeat_tick;
  heartbeat_command_t* pending_heartbeat = nullptr;  // one reference
  // Copied from the session settings at construction; the owner may change
  // them before the first bind.
  int heartbeat_period_ms;
  int liveness_ms;
  // The clock of the heartbeat and of the liveness window (null: the
  // monotonic clock); set_clock before the first bind.
  retained<bas::virtual_clock_t*> clock;
  // Set once the owner is done with the port: no heartbeat step runs after.
  std::atomic<bool> detached{false};

  pu_proxy_tt();
  ~pu_proxy_tt() override;

  static pu_proxy_tt* create() { return bio_new<pu_proxy_tt>(); }

  void set_clock(bas::virtual_clock_t* c);

  // Through bind_hook, inline in bind_socket: (re)starts the heartbeat.
  void on_socket_bind();
  // Timer completion (a worker, outside the strand): posts iheartbeat.
  void heartbeat();
  // One heartbeat step, on the strand.
  void iheartbeat();
  void on_heart_response(net::net_port_header_t h, retained<buffer*> body);

  // On the strand: stops the heartbeat, closes the port (it gives up its
  // strand) and drops every reference the port holds on itself and on its
  // owner's callbacks. Nothing of the port runs afterwards, so its last
  // release cannot race with work of its own.
  void x_detach();

 private:
  void close_pending_heartbeat();
  int64_t now_ms() const;
};

extern template class pu_proxy_tt<qv_v1_protocol>;
extern template class pu_proxy_tt<qv_v2_protocol>;
