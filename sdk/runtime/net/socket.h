// TCP stream socket ("uid.impl.bas.net.socket").
//
// An active object owning one transport socket on the shared io_service.
// Asynchronous transfers start at once on the caller's memory (or buffer)
// and complete on the socket's strand with (error value, bytes):
//   0                 success
//   BIO_ERR_EOF (2)   the peer ended the stream; bytes is what arrived first
//   ECANCELED         close_socket aborted the transfer
//   EBADF             the socket is closed or was never connected
//   other errno       the system's error
// A transfer started with its own callback reports there; one started
// without goes to the matching hook; a failure also goes to the error hook.
//
//   socket_r s; s.create();
//   s.set_strand(my_strand);
//   s.recv(buf, 12, bas::callback<void (unsigned, unsigned)>(...).get());
//   ...
//   s.close_socket();   // pending transfers complete with ECANCELED
//   s.release();
#pragma once
#include <cstddef>

#include "sdk/runtime/buffer.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/net/active_ref.h"

// Room for any peer address text: an IPv6 address, "%" and an interface
// name, and the terminating NUL.
constexpr size_t SOCKET_PEER_ADDR_SIZE = 64;

struct socket_vtbl_t {
  bio_vtbl_t hdr;
  int (*attach_socket)(void* h, int fd);
  void (*close_socket)(void* h);
  void (*get_peer_addr)(void* h, char* text, size_t capacity, unsigned short* port);
  void (*set_no_delay)(void* h, bool on);
  int (*set_send_buffer_size)(void* h, unsigned size);
  int (*set_send_low_watermark)(void* h, unsigned size);
  size_t (*write)(void* h, const void* data, unsigned length);
  unsigned (*write_buffer)(void* h, buffer* b);
  size_t (*read)(void* h, void* data, unsigned length);
  unsigned (*read_buffer)(void* h, buffer* b);
  size_t (*read_some)(void* h, void* data, unsigned length);
  void (*send)(void* h, const void* data, unsigned length, callback_m* cb);
  void (*send_buffer)(void* h, buffer* b, callback_m* cb);
  void (*recv)(void* h, void* data, unsigned length, callback_m* cb);
  void (*recv_some)(void* h, void* data, unsigned length, callback_m* cb);
  void (*hook_on_send)(void* h, callback_m* cb);
  void (*hook_on_recv)(void* h, callback_m* cb);
  void (*hook_on_error)(void* h, callback_m* cb);
  bool (*peer_ended)(void* h);
};

class socket_r : public bio_active_ref_tt<socket_r, socket_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.bas.net.socket";
  using bio_active_ref_tt::bio_active_ref_tt;

  // Adopts a connected TCP descriptor when the socket holds no transport
  // socket yet: 0, or the error value when the event loop refuses it. A
  // socket that already holds one changes nothing and answers
  // BIO_ERR_ALREADY_ATTACHED; the descriptor stays the caller's either way
  // unless 0 came back.
  int attach_socket(int fd) const { return vtbl()->attach_socket(h, fd); }
  // Shuts down and closes the transport socket; pending transfers complete
  // with ECANCELED, later ones with EBADF. Errors are ignored.
  void close_socket() const { vtbl()->close_socket(h); }
  // The peer's address text, cut to capacity (NUL included); "0.0.0.0" and
  // port 0 without a peer. port may be null.
  void get_peer_addr(char* text, size_t capacity, unsigned short* port) const {
    vtbl()->get_peer_addr(h, text, capacity, port);
  }
  void set_no_delay(bool on) const { vtbl()->set_no_delay(h, on); }
  // 0, or the system's error value when the option cannot be set.
  int set_send_buffer_size(unsigned size) const { return vtbl()->set_send_buffer_size(h, size); }
  int set_send_low_watermark(unsigned size) const {
    return vtbl()->set_send_low_watermark(h, size);
  }

  // Blocking transfers on the calling thread: the result is the number of
  // bytes moved; a short count means the connection failed or ended.
  size_t write(const void* data, unsigned length) const { return vtbl()->write(h, data, length); }
  unsigned write_buffer(buffer* b) const { return vtbl()->write_buffer(h, b); }
  size_t read(void* data, unsigned length) const { return vtbl()->read(h, data, length); }
  unsigned read_buffer(buffer* b) const { return vtbl()->read_buffer(h, b); }
  size_t read_some(void* data, unsigned length) const { return vtbl()->read_some(h, data, length); }

  // Asynchronous transfers; cb (may be null) gets (error value, bytes) as
  // bas::callback<void (unsigned, unsigned)>. At most one send and one
  // receive are outstanding at a time.
  void send(const void* data, unsigned length, callback_m* cb) const {
    vtbl()->send(h, data, length, cb);
  }
  // The socket keeps a reference on b until the completion has run.
  void send_buffer(buffer* b, callback_m* cb) const { vtbl()->send_buffer(h, b, cb); }
  // Completes after exactly length bytes, or earlier with an error.
  void recv(void* data, unsigned length, callback_m* cb) const {
    vtbl()->recv(h, data, length, cb);
  }
  // Completes with what one receive delivers, at least one byte.
  void recv_some(void* data, unsigned length, callback_m* cb) const {
    vtbl()->recv_some(h, data, length, cb);
  }

  // Hooks (null clears): send and receive (int error, int bytes) for
  // transfers without their own callback; error (int error) for every
  // failed transfer.
  void hook_on_send(callback_m* cb) const { vtbl()->hook_on_send(h, cb); }
  void hook_on_recv(callback_m* cb) const { vtbl()->hook_on_recv(h, cb); }
  void hook_on_error(callback_m* cb) const { vtbl()->hook_on_error(h, cb); }

  // Whether a connection with no transfer under way can no longer carry
  // one: the peer has ended it or reset it, it failed, or bytes that no
  // receive asked for wait in it. A look that reads nothing and never
  // blocks; true too without an open transport socket. A peer that ends
  // the connection just after the look is not seen.
  bool peer_ended() const { return vtbl()->peer_ended(h); }
};

// Options on raw descriptors, for sockets the traversal engine owns.
// -1 when the flags cannot be read, else the result of F_SETFL.
int _jsocket_set_nonblocking(int fd);
// SO_REUSEPORT; the result of setsockopt.
int set_reuse_port(int fd, int value);
// TCP_NODELAY on for value 1, off for any other value; the result of
// setsockopt.
int set_tcp_no_delay(int fd, int value);
