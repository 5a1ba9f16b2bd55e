// The I/O queue: one poll() over every registered socket, and active
// sockets on it (asynchronous connect, send, read and accept whose
// completions run as callbacks inside ioqueue_poll, on the polling thread).
//
// Locks: callbacks run while the queue holds its callback lock (when one
// is set, ioqueue_set_lock), never while it holds its own internal lock.
// Code on other threads that frees what a callback may touch (an active
// socket's user data) takes the callback lock first. An active socket may
// be closed from its own callbacks; the queue then makes no further call
// for it.
#pragma once
#include <netinet/in.h>

#include <cstddef>

#include "sdk/nat2/pj2/os.h"
#include "sdk/nat2/pj2/pj2_status.h"
#include "sdk/nat2/pj2/sock.h"

namespace pj2 {

class ioqueue_t;
class activesock_t;

struct activesock_cb {
  // Received data: the remainder kept from the last call followed by what
  // arrived. Set *remainder to the number of unused bytes at the end: they
  // start the buffer of the next call. status PJ2_EEOF at end of stream, or
  // a system error; reading stops after either. Return false to stop.
  bool (*on_data_read)(activesock_t* asock, void* data, size_t size, status_t status,
                       size_t* remainder) = nullptr;
  // A send that returned PJ2_EPENDING has finished (sent = its size) or
  // failed (status).
  bool (*on_data_sent)(activesock_t* asock, size_t sent, status_t status) = nullptr;
  // A new connection: the callback owns newsock (a blocking socket).
  // Return false to stop accepting.
  bool (*on_accept_complete)(activesock_t* asock, sock_t newsock,
                             const sockaddr_in* from) = nullptr;
  bool (*on_connect_complete)(activesock_t* asock, status_t status) = nullptr;
};

// max_sockets: how many sockets may be registered at once.
status_t ioqueue_create(size_t max_sockets, ioqueue_t** out);
// Closes every active socket still registered.
void ioqueue_destroy(ioqueue_t* ioq);
void ioqueue_set_lock(ioqueue_t* ioq, lock_t* lock);
// Waits up to timeout for events and runs their callbacks. Returns the
// number of sockets that had events, 0 on time-out, or a negative status.
int ioqueue_poll(ioqueue_t* ioq, const time_val& timeout);
size_t ioqueue_registered(ioqueue_t* ioq);
// Makes the current (or the next) ioqueue_poll return at once. Starting an
// operation on an active socket or closing one does this by itself.
void ioqueue_wake(ioqueue_t* ioq);

// Registers sock (made non-blocking) with the queue. On failure the socket
// stays with the caller.
status_t activesock_create(ioqueue_t* ioq, sock_t sock, int sock_type, const activesock_cb* cb,
                           void* user_data, activesock_t** out);
// Unregisters and closes the socket. Pending operations end silently.
status_t activesock_close(activesock_t* asock);
void* activesock_get_user_data(activesock_t* asock);
sock_t activesock_get_sock(activesock_t* asock);
// Always completes through on_connect_complete (PJ2_EPENDING), even when
// the system connects at once; any other status is a failure to start.
status_t activesock_start_connect(activesock_t* asock, const sockaddr_in& remote);
// Reads into a buffer of buff_size bytes until a callback stops it.
status_t activesock_start_read(activesock_t* asock, size_t buff_size);
// PJ2_SUCCESS when all was sent at once; PJ2_EPENDING when the rest (kept
// in a copy) follows, ending in on_data_sent; else the error.
status_t activesock_send(activesock_t* asock, const void* data, size_t size);
status_t activesock_start_accept(activesock_t* asock);

}  // namespace pj2
