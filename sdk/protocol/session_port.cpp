#include "sdk/protocol/session_port.h"

#include "sdk/protocol/session_settings.h"

template <class P>
pu_proxy_tt<P>::pu_proxy_tt() {
  const session_settings_t s = session_settings();
  heartbeat_period_ms = s.heartbeat_period_ms;
  liveness_ms = s.heartbeat_liveness_ms;
  heartbeat_timer.create();
  set_clock(s.clock.get());
  this->bind_hook = [self = retained<pu_proxy_tt*>(this)] { self->on_socket_bind(); };
}

template <class P>
pu_proxy_tt<P>::~pu_proxy_tt() {
  if (!heartbeat_timer.empty()) {
    heartbeat_timer.cancel();
    heartbeat_timer.release();
  }
  close_pending_heartbeat();
  heartbeat_tick = nullptr;
}

template <class P>
void pu_proxy_tt<P>::set_clock(bas::virtual_clock_t* c) {
  clock = c;
  heartbeat_timer.set_clock(c);
}

template <class P>
int64_t pu_proxy_tt<P>::now_ms() const {
  return clock ? clock->now_ms() : bio_steady_ms();
}

template <class P>
void pu_proxy_tt<P>::close_pending_heartbeat() {
  if (!pending_heartbeat) return;
  pending_heartbeat->close();
  pending_heartbeat->release();
  pending_heartbeat = nullptr;
}

template <class P>
void pu_proxy_tt<P>::on_socket_bind() {
  last_answer_time = now_ms();
  heartbeat_tick.clear_functor();
  heartbeat_tick = [self = retained<pu_proxy_tt*>(this)] { self->heartbeat(); };
  // Replaces a wait still pending from an earlier bind.
  heartbeat_timer.wait(heartbeat_period_ms, heartbeat_tick);
}

template <class P>
void pu_proxy_tt<P>::heartbeat() {
  // A tick that fired while the owner detached the port must not give the
  // closed port a new strand.
  if (detached.load(std::memory_order_acquire)) return;
  bas::callback<void()> step([self = retained<pu_proxy_tt*>(this)] { self->iheartbeat(); });
  step.set_strand(this->get_strand());
  step();
}

template <class P>
void pu_proxy_tt<P>::iheartbeat() {
  if (detached.load(std::memory_order_acquire)) return;
  close_pending_heartbeat();
  if (!this->is_open()) {
    heartbeat_timer.cancel();
    return;
  }
  if (now_ms() - last_answer_time > liveness_ms) {
    heartbeat_timer.cancel();
    // The pending read fails and the port's error path reports the loss.
    if (!this->socket.empty()) this->socket.close_socket();
    return;
  }
  heartbeat_command_t* cmd = heartbeat_command_t::create();
  pending_heartbeat = cmd;
  cmd->response_callback = bas::make_callback<void(net::net_port_header_t, retained<buffer*>)>(
      this, &pu_proxy_tt::on_heart_response);
  cmd->response_callback.set_strand(this->get_strand());
  // Registered, then sent, after this step. A port detached meanwhile takes
  // neither: registering would give the closed port a new strand.
  bas::callback<void()> send([self = retained<pu_proxy_tt*>(this),
                              ref = typename port::command_ref(cmd)] {
    if (self->detached.load(std::memory_order_acquire)) return;
    self->i_add_command(ref);
    self->i_send_command_ex(ref);
  });
  send.set_strand(this->get_strand());
  send();
  heartbeat_timer.wait(heartbeat_period_ms, heartbeat_tick);
}

template <class P>
void pu_proxy_tt<P>::on_heart_response(net::net_port_header_t h, retained<buffer*>) {
  if (h.status == 0) last_answer_time = now_ms();
}

template <class P>
void pu_proxy_tt<P>::x_detach() {
  detached.store(true, std::memory_order_release);
  heartbeat_timer.cancel();
  // Closing first empties the close paths of the registered commands, so
  // closing the pending heartbeat below queues nothing for the port.
  this->i_do_close();
  heartbeat_tick.clear_functor();
  heartbeat_tick = nullptr;
  this->bind_hook.clear_functor();
  this->bind_hook = nullptr;
  close_pending_heartbeat();
  this->close_command_callback = nullptr;
  this->error_callback = nullptr;
}

template class pu_proxy_tt<qv_v1_protocol>;
template class pu_proxy_tt<qv_v2_protocol>;
