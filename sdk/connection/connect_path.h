// What every path of a connection reports.
#pragma once
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/socket.h"

// Path types; 0 marks the multi-path manager's own time-out record.
constexpr int CONNECT_PATH_TYPE_TIMEOUT = 0;
constexpr int CONNECT_PATH_TYPE_DIRECT = 1;
constexpr int CONNECT_PATH_TYPE_NAT = 2;
constexpr int CONNECT_PATH_TYPE_RELAY = 3;

// The result of one path: (error, socket, path type, need_auth, text).
// need_auth 1: the login must still run on the socket; 0: the path has
// exchanged it and text holds the answer.
using path_done_t = bas::callback<void(int, socket_r, int, int, const char*)>;

// Reports through done: inline when done has no strand, else posted to its
// strand with the socket kept alive and the text copied until it has run.
void report_path(const path_done_t& done, int error, socket_r s, int type, int need_auth,
                 const char* text);
