// The strand a caller-driven command lives on.
//
// Live video and audio consumers and talk commands are driven from the
// caller's thread (start, stop, send, close) while their answers arrive on
// the session's strand. So that no field or callback of theirs is touched
// from two threads, every caller-side operation is handed over to that
// strand, where it runs in the order it was called. The strand is given to
// the command once, before it is handed to the session.
#pragma once
#include <utility>

#include "sdk/protocol/net_port_command.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/strand.h"

class command_home_t {
 public:
  command_home_t() = default;
  ~command_home_t() { set(strand_r()); }
  command_home_t(const command_home_t&) = delete;
  command_home_t& operator=(const command_home_t&) = delete;

  // Keeps one reference to s (an empty handle drops the held one).
  void set(strand_r s) {
    if (s == strand_) return;
    if (!s.empty()) s.retain();
    strand_r old = strand_;
    strand_ = s;
    if (!old.empty()) old.release();
  }
  strand_r get() const { return strand_; }
  bool empty() const { return strand_.empty(); }

  // Runs fn(obj) on the home strand later, keeping obj alive until then.
  // False, and nothing queued, when the command has no home yet.
  template <class T, class F>
  bool post(T* obj, F fn) const {
    if (strand_.empty()) return false;
    bas::callback<void()> cb(
        [self = retained<T*>(obj), fn = std::move(fn)]() mutable { fn(self.get()); });
    cb.set_strand(strand_);
    cb();
    return true;
  }

 private:
  strand_r strand_;
};

// Closes a command on its home strand: as net_port_command_tt::close, but
// the close callback (its link's or its port's, both on this strand) runs
// at once, so no queued call outlives a command whose last reference the
// link drops.
inline void close_at_home(net::net_port_command_t* c) {
  if (!c->is_open) return;  // closing is final; the link is told once
  c->is_open = false;
  c->response_callback = nullptr;
  c->send_callback = nullptr;
  c->active_time = net::net_port_command_t::now();
  net::net_port_command_t::close_callback_t cb = c->close_callback;
  cb.i_call(c);
}
