// The result record of one path attempt, as the multi-path manager hands
// it to the connection front.
//
// The manager allocates it with `new` and passes the pointer through the
// front's completion callback; from then on the receiver owns it and
// deletes it. Deleting it drops its socket reference (the socket is not
// closed), its text and its callback.
#pragma once
#include <string>

#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/socket.h"

namespace authenticate {

// The front's report to its client: (err, socket, ver, is_auth, ct).
using result_cb_t = bas::callback<void(int, retained<socket_r>, int, int, int)>;

struct qv_sock_info_t {
  int error = 0;              // 0: the path produced a connected socket
  retained<socket_r> socket;  // empty on failure
  int type = 0;               // path type; 0 marks the manager's time-out record
  int need_auth = 0;          // 1: the login still has to run on the socket
  result_cb_t callback;       // set by the front when the record arrives
  std::string text;           // the login answer a path already received
};

// How a manager delivers records. The receiver takes ownership of each.
using sock_done_t = bas::callback<void(qv_sock_info_t*)>;

// Delivers rec through done; a done without a function deletes it, so a
// record never outlives a receiver that has gone away.
inline void deliver_sock_info(const sock_done_t& done, qv_sock_info_t* rec) {
  if (done.empty()) {
    delete rec;
    return;
  }
  done(rec);
}

}  // namespace authenticate
