// The relay client: reaches a device through the relay server of its
// connect info (or, in a login by address, the device itself).
//
// One connect runs a chain of attempts, one at a time: TCP connect (with
// its deadline), send the login request, read the 12-byte answer header,
// read the body, then either hand the answer up, follow a redirect (its one
// or two endpoints are queued and tried in order, with the same login), or
// fail over to the next queued endpoint. It reports exactly once per
// connect, after the last attempt of the chain, through
// bas::callback<void (int err, socket_r, int type, int need_auth, const char* text)>
// with type 3 and need_auth 0:
//   (0, socket, 3, 0, answer text)          logged in; the text is the answer body
//   (error, no socket, 3, 0, null)          the last attempt failed:
//        the connector's or socket's error, CONN_ERR_TIMEOUT (connect or
//        login deadline), CONN_ERR_REFUSED (answer status not 0),
//        CONN_ERR_FAILED (empty or oversized answer, too many redirects,
//        no login message)
// The socket and the text are valid during the call; a receiver that keeps
// the socket retains it.
//
// Reference counted: each pending step holds a reference, so the owner may
// release its own at any time; the chain then runs to its report, unless
// the owner cancels it.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "sdk/connection/connect_path.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/connection/relay_protocol.h"
#include "sdk/connection/timed_connect.h"
#include "sdk/protocol/connect_info.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/socket.h"
#include "sdk/runtime/timer.h"

// One queued endpoint of the chain.
struct relay_endpoint_t {
  std::string host;
  uint16_t port = 0;
  path_done_t done;
};

class relay_connect_t : public bio_base_t<relay_connect_t> {
 public:
  static relay_connect_t* create() { return bio_new<relay_connect_t>(); }
  relay_connect_t();
  virtual ~relay_connect_t();

  // Starts a chain to host:port. The login record is copied when given; a
  // chain without one logs in with the copy of an earlier connect (an
  // all-empty record the first time). Without a host nothing starts and
  // nothing is reported. The last argument is not used.
  void connect(const char* host, uint16_t port, const path_done_t& done, const auth_info_t* login,
               int unused = 0);

  // The owner gave up: the chain stops now (the running connect or login
  // exchange is aborted, no further endpoint is tried) and reports nothing.
  void cancel();

  // Step handlers (bound with a reference to the client).
  void i_on_connect(const path_done_t& done, int error, socket_r s);
  void i_on_send(const retained<socket_r>& s, const path_done_t& done, unsigned error,
                 unsigned bytes);
  void i_on_recv_header(const retained<socket_r>& s, const path_done_t& done, unsigned error,
                        unsigned bytes);
  void i_on_recv_body(const retained<socket_r>& s, const path_done_t& done, unsigned error,
                      unsigned bytes);
  void i_on_login_timeout(const retained<socket_r>& s, uint32_t attempt);

 private:
  void i_start(const relay_endpoint_t& ep);
  // Ends the running exchange: cancels its deadline. The code to report for
  // a transfer error: CONN_ERR_TIMEOUT when the deadline closed the socket.
  int i_end_exchange(int error);
  // The attempt failed: close its socket, try the next endpoint, else report.
  void i_fail(int code, const retained<socket_r>& s, const path_done_t& done);
  bool i_try_next();
  bool i_cancelled();
  void i_clear_endpoints();
  void i_evaluate(const retained<socket_r>& s, const path_done_t& done);

  auth_info_t login_;
  connection_settings_t settings_;
  login_header_t header_{};
  std::array<char, LOGIN_REPLY_LIMIT> reply_{};
  std::string request_;
  std::deque<relay_endpoint_t> endpoints_;
  int redirects_ = 0;
  timer_r login_timer_;

  // Between the steps, the login deadline and cancel.
  std::mutex lock_;
  uint32_t attempt_ = 0;
  bool exchange_open_ = false;
  bool timed_out_ = false;
  bool cancelled_ = false;
  retained<timed_connect_t*> connecting_;  // the running TCP connect
  retained<socket_r> exchanging_;          // the socket of the running login exchange
};
