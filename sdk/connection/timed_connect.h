// One TCP connection attempt with a deadline, the building block of the
// direct and relay paths (direct_connect_manager, relay_connect_manager).
//
// connect() makes a new socket and connects it through a connector of its
// own; it reports exactly once, through `done`:
//   (0, socket)                      connected
//   (connector's error, no socket)   resolve or connect failed
//   (CONN_ERR_TIMEOUT, no socket)    the deadline came first: the socket is
//                                    closed, which aborts the connect
// The socket handle is valid during the call; a receiver that keeps it
// retains it. The attempt lives until both its completion and its deadline
// have run (or the deadline was cancelled by the completion).
#pragma once
#include <cstdint>
#include <mutex>

#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/connector.h"
#include "sdk/runtime/net/socket.h"
#include "sdk/runtime/timer.h"
#include "sdk/runtime/type_counter.h"

// What a timed connect attempt holds: a connector opened on its own strand
// and a timer for the deadline. Released (timer cancelled, connector
// closed) with the holder.
struct connect_tools_t {
  connector_r connector;
  timer_r timer;

  connect_tools_t();
  ~connect_tools_t();
  connect_tools_t(const connect_tools_t&) = delete;
  connect_tools_t& operator=(const connect_tools_t&) = delete;
  bool ready() const { return !connector.empty() && !timer.empty(); }
};

class timed_connect_t : public bio_base_t<timed_connect_t>, public type_counter_t<timed_connect_t> {
 public:
  using done_t = bas::callback<void(int, socket_r)>;

  static timed_connect_t* create() { return bio_new<timed_connect_t>(); }
  timed_connect_t() = default;
  virtual ~timed_connect_t() = default;

  // At most once per object.
  void connect(const char* host, uint16_t port, int timeout_ms, const done_t& done);
  // The owner gave up: the attempt ends now (its socket is closed, which
  // aborts the connect) and reports nothing. Nothing once it has reported.
  void cancel();

  void i_on_connect(const done_t& done, int error, socket_r s);
  void i_on_timeout(const retained<socket_r>& s, const done_t& done);

 private:
  // True for the first of completion and deadline.
  bool i_take();

  std::mutex lock_;
  bool done_ = false;
  retained<socket_r> sock_;  // the attempt's socket, until it has reported
  connect_tools_t tools_;
};

// Closes the socket on its own strand, where its transfers are started and
// completed, so the close never races with them. The socket is kept alive
// until then.
void close_socket_on_strand(socket_r s);

// The names the two paths know their attempts by.
using direct_connect_manager = timed_connect_t;
using relay_connect_manager = timed_connect_t;
