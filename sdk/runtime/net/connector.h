// TCP connector ("uid.impl.bas.net.connector").
//
// connect picks one address of the host (the last IPv6 address the
// resolver lists, else the last IPv4 one) and starts connecting the
// caller's socket object to it. A numeric text is used at once; a name is
// looked up off the caller's thread and its answer handled on the
// connector's strand, so a slow resolver holds up no worker. The
// completion, bas::callback<void (int, socket_r)>, gets:
//   (0, socket)               connected, TCP_NODELAY set
//   (BIO_ERR_RESOLVE, empty)  the host cannot be resolved, or stands only
//                             for the unspecified address (0.0.0.0, ::),
//                             which would reach this machine; handed over
//                             before connect returns when no lookup was
//                             needed
//   (errno, socket)           open or connect failed (ECONNREFUSED, ...)
//   (ECANCELED, socket)       close_socket on the socket while pending,
//                             the lookup included
// Nothing times out here: a caller gives up by closing the socket.
//
//   connector_r c; c.create(); c.open(c.get_strand());
//   socket_r s; s.create();
//   c.connect(s, "127.0.0.1", port, cb.get());
#pragma once
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/active_ref.h"
#include "sdk/runtime/net/socket.h"

struct connector_vtbl_t {
  bio_vtbl_t hdr;
  void (*connect)(void* h, socket_r& s, const char* host, unsigned short port, callback_m* cb);
  int (*connect_il)(void* h, socket_r& s, const char* host, unsigned short port);
};

class connector_r : public bio_active_ref_tt<connector_r, connector_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.net.connector";
  using bio_active_ref_tt::bio_active_ref_tt;

  void connect(socket_r& s, const char* host, unsigned short port, callback_m* cb) const {
    vtbl()->connect(h, s, host, port, cb);
  }
  // Blocking connect on the calling thread: 0, BIO_ERR_RESOLVE, or the
  // system's error.
  int connect_il(socket_r& s, const char* host, unsigned short port) const {
    return vtbl()->connect_il(h, s, host, port);
  }
};
