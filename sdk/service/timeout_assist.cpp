/*
 * Guards each step with a one-shot timer whose wait carries the generation current when it was
 * armed. An expiry whose generation still matches marks a time-out and closes the step's socket.
 */
#include "sdk/service/timeout_assist.h"

timeout_assist_t::timeout_assist_t() { timer_.create(); }

timeout_assist_t::~timeout_assist_t() {
  if (timer_.empty()) return;
  timer_.cancel();
  timer_.release();
}

void timeout_assist_t::start(int ms, socket_r s) {
  timed_out_ = false;
  ++generation_;
  // The generation advances even without a timer, so a flag or an expiry left from an earlier step
  // never counts for this one.
  if (timer_.empty()) return;
  auto cb = bas::make_callback<void()>(this, &timeout_assist_t::on_timeout, generation_,
                                       retained<socket_r>(s));
  cb.set_strand(get_strand());
  timer_.wait(ms, cb);
}

void timeout_assist_t::cancel() {
  ++generation_;
  if (!timer_.empty()) timer_.cancel();
}

void timeout_assist_t::on_timeout(uint64_t generation, const retained<socket_r>& s) {
  if (generation != generation_) return;  // the step already completed
  timed_out_ = true;
  if (!s.empty()) s->close_socket();
}
