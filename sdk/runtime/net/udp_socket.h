// UDP socket ("uid.impl.bas.net.udp_socket").
//
// An active object owning one datagram socket on the shared io_service.
// Transfers start at once on the caller's memory and complete on the
// object's strand:
//   send: (error value, bytes) to the callback, as
//         bas::callback<void (unsigned, unsigned)>, or to the send hook
//         (int, int);
//   receive: (sender address text, error value, bytes) to the callback,
//         bas::callback<void (char*, int, unsigned)>, or to the receive
//         hook (char*, int, int); the receiver frees the text with mem_free.
// Error values: 0, the system's errno (ECANCELED after close_udp, EBADF on
// a closed socket), BIO_ERR_NOT_OPEN (1) for a send on a socket that is not
// open, BIO_ERR_RESOLVE when the destination cannot be resolved. A
// datagram longer than the receive buffer is cut to it.
//
//   udp_socket_r u; u.create(); u.open(strand);
//   u.hook_on_recv(on_datagram.get());
//   u.open_udp("127.0.0.1", 0);
//   u.recv_from(buf, sizeof buf, nullptr);
#pragma once
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/active_ref.h"

struct udp_socket_vtbl_t {
  bio_vtbl_t hdr;
  void (*send_to)(void* h, const char* host, unsigned short port, const void* data, unsigned length,
                  callback_m* cb);
  void (*recv_from)(void* h, void* data, unsigned length, callback_m* cb);
  bool (*set_broadcast)(void* h, const char* local, unsigned port);
  bool (*join_multicast)(void* h, const char* local, unsigned short port, const char* group);
  bool (*leave_multicast)(void* h, const char* group);
  bool (*open_udp)(void* h, const char* local, unsigned short port);
  void (*close_udp)(void* h);
  void (*hook_on_send)(void* h, callback_m* cb);
  void (*hook_on_recv)(void* h, callback_m* cb);
};

class udp_socket_r : public bio_active_ref_tt<udp_socket_r, udp_socket_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.net.udp_socket";
  using bio_active_ref_tt::bio_active_ref_tt;

  // host: a numeric address, sent to at once, or a name, looked up off
  // this thread and sent to from the object's strand (the first IPv4
  // address). The unspecified address is refused with BIO_ERR_RESOLVE.
  void send_to(const char* host, unsigned short port, const void* data, unsigned length,
               callback_m* cb) const {
    vtbl()->send_to(h, host, port, data, length, cb);
  }
  void recv_from(void* data, unsigned length, callback_m* cb) const {
    vtbl()->recv_from(h, data, length, cb);
  }
  // Binds (address text not numeric: every address) with broadcasting on.
  bool set_broadcast(const char* local, unsigned port) const {
    return vtbl()->set_broadcast(h, local, port);
  }
  // Binds with address reuse and joins the group on the default interface.
  bool join_multicast(const char* local, unsigned short port, const char* group) const {
    return vtbl()->join_multicast(h, local, port, group);
  }
  bool leave_multicast(const char* group) const { return vtbl()->leave_multicast(h, group); }
  // Replaces the socket by one bound to local (null: any IPv4 address) and
  // port. A failure is logged and leaves the object without a socket;
  // false then.
  bool open_udp(const char* local, unsigned short port) const {
    return vtbl()->open_udp(h, local, port);
  }
  void close_udp() const { vtbl()->close_udp(h); }
  void hook_on_send(callback_m* cb) const { vtbl()->hook_on_send(h, cb); }
  void hook_on_recv(callback_m* cb) const { vtbl()->hook_on_recv(h, cb); }
};
