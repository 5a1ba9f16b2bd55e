// TCP acceptor ("uid.impl.bas.net.acceptor").
//
// Listens on a port and hands every accepted connection, as a socket
// object, to its hook. The SDK itself never listens; simulated peers and
// tests use it, through acceptor_r.
//
//   acceptor_r a; a.create(); a.open(strand_r());
//   a.hook_on_accept(bas::callback<void (socket_r)>(...).get());
//   a.start("127.0.0.1", port);
//   ...
//   a.stop(); a.close(); a.release();
//
// The hook's socket is kept alive until the hook has returned (also when
// the hook is delivered on a strand); a hook that keeps the socket takes
// its own reference. A failed accept (no descriptor free, a connection
// reset on the way in) does not end accepting: the next one starts after a
// short pause. Only stop and close end it.
#pragma once
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/active_ref.h"
#include "sdk/runtime/net/socket.h"

struct acceptor_vtbl_t {
  bio_vtbl_t hdr;
  bool (*start)(void* h, const char* host, unsigned short port);
  void (*stop)(void* h);
  void (*hook_on_accept)(void* h, callback_m* cb);
};

class acceptor_r : public bio_active_ref_tt<acceptor_r, acceptor_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.net.acceptor";
  using bio_active_ref_tt::bio_active_ref_tt;

  // Listens on host (null: every IPv4 interface) and port (0 is refused)
  // and starts accepting; false when it cannot.
  bool start(const char* host, unsigned short port) const { return vtbl()->start(h, host, port); }
  // Cancels the pending accept and closes the listening socket.
  void stop() const { vtbl()->stop(h); }
  // cb is a bas::callback<void (socket_r)>; null clears.
  void hook_on_accept(callback_m* cb) const { vtbl()->hook_on_accept(h, cb); }
};

// Pause before the acceptor tries again after the system ran out of
// descriptors or memory for a new connection (default 100 ms); tests
// shorten it. Returns the value that was in force.
int acceptor_retry_delay_ms();
int set_acceptor_retry_delay_ms(int ms);
