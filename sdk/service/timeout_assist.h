// Deadline guard of one asynchronous step on a TCP socket (connect, send,
// receive). When the deadline passes first, the guard marks itself timed
// out and closes the socket, so the pending step completes with an error;
// the step's handler asks is_timeout() and reports a time-out instead of a
// transfer failure.
//
// The guard runs on its owner's strand (set_strand right after creation);
// start, cancel, is_timeout and the expiry all run there. Every start and
// cancel begins a new generation: an expiry that had already fired when
// the step completed and the owner moved on is recognised as stale when it
// finally runs, and neither sets the flag nor closes the socket.
//
//   guard->start(10000, socket);          // right after starting the step
//   ...in the step's handler:
//   guard->cancel();
//   if (guard->is_timeout()) ...time-out...
#pragma once
#include <cstdint>

#include "sdk/runtime/active_object.h"
#include "sdk/runtime/net/socket.h"
#include "sdk/runtime/timer.h"

class timeout_assist_t : public bas::active_object_tt<timeout_assist_t> {
 public:
  timeout_assist_t();
  ~timeout_assist_t();

  // Clears the flag and arms the deadline for a step on s (retained until
  // the wait ends).
  void start(int ms, socket_r s);
  // Disarms the pending deadline; an expiry already on its way is ignored.
  void cancel();
  bool is_timeout() const { return timed_out_; }

  // The expiry step of the wait of generation `generation`.
  void on_timeout(uint64_t generation, const retained<socket_r>& s);
  // The current generation (tests use it to play a stale expiry).
  uint64_t generation() const { return generation_; }

 private:
  timer_r timer_;
  bool timed_out_ = false;
  uint64_t generation_ = 0;
};
