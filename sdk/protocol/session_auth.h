// The seam between a device session and the authentication that hands it
// connected, logged-in sockets.
//
// A session starts one authentication at a time: it creates one through the
// installed factory, calls connect with copies of its two records and a
// report callback, and keeps a reference so that closing the session can
// cancel it. The authentication reports through the callback, on a thread
// of its own choosing (possibly inside connect itself):
//   (err, socket, ver, is_auth, ct)
//   err      0 for a connection; PU_ERR_LOGIN_REFUSED (the device's answer
//            carried a status other than 0) or PU_ERR_LOGIN_FAILED (a path,
//            the exchange or the answer failed)
//   socket   the connected socket (one reference travels with the call);
//            empty on failure
//   ver      protocol_version_t of the connection; 0 on failure
//   is_auth  1 while a later report may follow, 0 for the last one
//   ct       path type: 1 direct, 2 NAT traversal, 3 relay
// An authentication that has no path to try reports nothing at all.
//
// Without an installed factory the default login runs: the one the device
// connection registers while the program loads (its connection front).
// Tests install a scripted one where a scripted sequence is the point.
#pragma once
#include <functional>

#include "sdk/protocol/connect_info.h"
#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/socket.h"

class session_auth_t : public bio_base_t<session_auth_t> {
 public:
  using report_t = bas::callback<void(int, retained<socket_r>, int, int, int)>;

  virtual ~session_auth_t() = default;
  // Copies both records and starts; returns at once (after any report made
  // inline).
  virtual void connect(const auth_info_t& auth, const connect_info_t& target,
                       const report_t& report) = 0;
  // Stops the attempts and drops the report callback: the session that
  // owned the authentication is going away.
  virtual void cancel() = 0;
};

using session_auth_factory_t = std::function<retained<session_auth_t*>()>;

// Installs the factory sessions use from now on; returns the previous one.
session_auth_factory_t set_session_auth_factory(session_auth_factory_t factory);
// The default login; the first registration wins (false for a later one,
// or for an empty factory).
bool register_default_session_auth(session_auth_factory_t factory);
// A new authentication from the installed factory, else from the default;
// empty when neither exists (nothing can connect).
retained<session_auth_t*> create_session_auth();
