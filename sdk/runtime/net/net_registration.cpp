// Registration of the network transport: socket, UDP socket, connector and
// acceptor, in that order.
#include "sdk/runtime/net/acceptor_impl.h"
#include "sdk/runtime/net/connector_impl.h"
#include "sdk/runtime/net/net_registration.h"
#include "sdk/runtime/net/socket_impl.h"
#include "sdk/runtime/net/udp_socket_impl.h"

namespace {
// The acceptor and connector texts equal acceptor_r::uid and connector_r::uid; each of the four is
// passed to bio_fill_and_register together with its chain and implementation type.
const char k_socket_uid[] = "uid.impl.bas.net.socket";
const char k_udp_socket_uid[] = "uid.impl.bas.net.udp_socket";
const char k_connector_uid[] = "uid.impl.bas.net.connector";
const char k_acceptor_uid[] = "uid.impl.bas.net.acceptor";

// One chain per component, each handed to exactly one bio_fill_and_register call; as
// namespace-scope statics they exist for the whole run of the program.
bio_active_chain_t<socket_vtbl_t> s_socket_chain;
bio_active_chain_t<udp_socket_vtbl_t> s_udp_socket_chain;
bio_active_chain_t<connector_vtbl_t> s_connector_chain;
bio_active_chain_t<acceptor_vtbl_t> s_acceptor_chain;

// Turns the opaque handle that every vtable entry receives back into the implementation object;
// nothing is checked, so each binder must be stored only in the vtable of a component whose
// handles point at a T.
template <class T>
T* self(void* h) {
  return static_cast<T*>(h);
}

// Static forwarders that take the handle as first argument, so the vtable can hold plain function
// pointers; each calls the member of the same name and returns its result.
template <class T>
struct _bio_binder_socket_ {
  static int attach_socket(void* h, int fd) { return self<T>(h)->attach_socket(fd); }
  static void close_socket(void* h) { self<T>(h)->close_socket(); }
  static void get_peer_addr(void* h, char* text, size_t capacity, unsigned short* port) {
    self<T>(h)->get_peer_addr(text, capacity, port);
  }
  static void set_no_delay(void* h, bool on) { self<T>(h)->set_no_delay(on); }
  static int set_send_buffer_size(void* h, unsigned size) {
    return self<T>(h)->set_send_buffer_size(size);
  }
  static int set_send_low_watermark(void* h, unsigned size) {
    return self<T>(h)->set_send_low_watermark(size);
  }
  static size_t write(void* h, const void* data, unsigned n) { return self<T>(h)->write(data, n); }
  static unsigned write_buffer(void* h, buffer* b) { return self<T>(h)->write_buffer(b); }
  static size_t read(void* h, void* data, unsigned n) { return self<T>(h)->read(data, n); }
  static unsigned read_buffer(void* h, buffer* b) { return self<T>(h)->read_buffer(b); }
  static size_t read_some(void* h, void* data, unsigned n) { return self<T>(h)->read_some(data, n); }
  static void send(void* h, const void* data, unsigned n, callback_m* cb) {
    self<T>(h)->send(data, n, cb);
  }
  static void send_buffer(void* h, buffer* b, callback_m* cb) { self<T>(h)->send_buffer(b, cb); }
  static void recv(void* h, void* data, unsigned n, callback_m* cb) { self<T>(h)->recv(data, n, cb); }
  static void recv_some(void* h, void* data, unsigned n, callback_m* cb) {
    self<T>(h)->recv_some(data, n, cb);
  }
  // The raw callback_m is wrapped in the typed bas::callback the member expects; the caller must
  // have built it with the same signature, (int, int) here and (int) for the error hook, since
  // nothing checks it.
  static void hook_on_send(void* h, callback_m* cb) {
    self<T>(h)->hook_on_send(bas::callback<void(int, int)>(cb));
  }
  static void hook_on_recv(void* h, callback_m* cb) {
    self<T>(h)->hook_on_recv(bas::callback<void(int, int)>(cb));
  }
  static void hook_on_error(void* h, callback_m* cb) {
    self<T>(h)->hook_on_error(bas::callback<void(int)>(cb));
  }
  static bool peer_ended(void* h) { return self<T>(h)->peer_ended(); }
};

// Same forwarding for the UDP socket; send_to takes the destination host and port on every call.
template <class T>
struct _bio_binder_udp_socket_ {
  static void send_to(void* h, const char* host, unsigned short port, const void* data, unsigned n,
                      callback_m* cb) {
    self<T>(h)->send_to(host, port, data, n, cb);
  }
  static void recv_from(void* h, void* data, unsigned n, callback_m* cb) {
    self<T>(h)->recv_from(data, n, cb);
  }
  static bool set_broadcast(void* h, const char* local, unsigned port) {
    return self<T>(h)->set_broadcast(local, port);
  }
  static bool join_multicast(void* h, const char* local, unsigned short port, const char* group) {
    return self<T>(h)->join_multicast(local, port, group);
  }
  static bool leave_multicast(void* h, const char* group) {
    return self<T>(h)->leave_multicast(group);
  }
  static bool open_udp(void* h, const char* local, unsigned short port) {
    return self<T>(h)->open_udp(local, port);
  }
  static void close_udp(void* h) { self<T>(h)->close_udp(); }
  static void hook_on_send(void* h, callback_m* cb) {
    self<T>(h)->hook_on_send(bas::callback<void(int, int)>(cb));
  }
  static void hook_on_recv(void* h, callback_m* cb) {
    // Unlike the TCP socket's, the UDP receive hook carries a char* data argument before its two
    // ints.
    self<T>(h)->hook_on_recv(bas::callback<void(char*, int, int)>(cb));
  }
};

template <class T>
struct _bio_binder_connector_ {
  // connect passes the callback_m through unwrapped: connector_t::connect builds the
  // bas::callback<void(int, socket_r)> itself, so an empty socket or missing host still reaches
  // the caller's callback.
  static void connect(void* h, socket_r& s, const char* host, unsigned short port,
                      callback_m* cb) {
    self<T>(h)->connect(s, host, port, cb);
  }
  static int connect_il(void* h, socket_r& s, const char* host, unsigned short port) {
    return self<T>(h)->connect_il(s, host, port);
  }
};

template <class T>
struct _bio_binder_acceptor_ {
  static bool start(void* h, const char* host, unsigned short port) {
    return self<T>(h)->start(host, port);
  }
  static void stop(void* h) { self<T>(h)->stop(); }
  static void hook_on_accept(void* h, callback_m* cb) {
    // The accept hook takes a bas::callback<void(socket_r)>, matching what acceptor_r documents
    // for its hook.
    self<T>(h)->hook_on_accept(bas::callback<void(socket_r)>(cb));
  }
};
}  // namespace

// Registers the four components in the order socket, UDP socket, connector, acceptor; each lambda
// receives the component's vtbl and sets its entries to the matching binder. For the connector and
// acceptor every entry besides hdr is set; none of the lambdas touches hdr.
void register_bas_net_interfaces() {
  using bas::socket_t;
  bio_fill_and_register<socket_t>(s_socket_chain, k_socket_uid, [](socket_vtbl_t& v) {
    using B = _bio_binder_socket_<socket_t>;
    v.attach_socket = &B::attach_socket;
    v.close_socket = &B::close_socket;
    v.get_peer_addr = &B::get_peer_addr;
    v.set_no_delay = &B::set_no_delay;
    v.set_send_buffer_size = &B::set_send_buffer_size;
    v.set_send_low_watermark = &B::set_send_low_watermark;
    v.write = &B::write;
    v.write_buffer = &B::write_buffer;
    v.read = &B::read;
    v.read_buffer = &B::read_buffer;
    v.read_some = &B::read_some;
    v.send = &B::send;
    v.send_buffer = &B::send_buffer;
    v.recv = &B::recv;
    v.recv_some = &B::recv_some;
    v.hook_on_send = &B::hook_on_send;
    v.hook_on_recv = &B::hook_on_recv;
    v.hook_on_error = &B::hook_on_error;
    // peer_ended is the last socket entry set here; a new member of socket_vtbl_t needs both a
    // binder and its own assignment in this lambda.
    v.peer_ended = &B::peer_ended;
  });
  using bas::udp_socket_t;
  bio_fill_and_register<udp_socket_t>(s_udp_socket_chain, k_udp_socket_uid,
                                      [](udp_socket_vtbl_t& v) {
                                        using B = _bio_binder_udp_socket_<udp_socket_t>;
                                        v.send_to = &B::send_to;
                                        v.recv_from = &B::recv_from;
                                        v.set_broadcast = &B::set_broadcast;
                                        v.join_multicast = &B::join_multicast;
                                        v.leave_multicast = &B::leave_multicast;
                                        v.open_udp = &B::open_udp;
                                        v.close_udp = &B::close_udp;
                                        v.hook_on_send = &B::hook_on_send;
                                        v.hook_on_recv = &B::hook_on_recv;
                                      });
  using bas::connector_t;
  bio_fill_and_register<connector_t>(s_connector_chain, k_connector_uid, [](connector_vtbl_t& v) {
    v.connect = &_bio_binder_connector_<connector_t>::connect;
    v.connect_il = &_bio_binder_connector_<connector_t>::connect_il;
  });
  using bas::acceptor_t;
  bio_fill_and_register<acceptor_t>(s_acceptor_chain, k_acceptor_uid, [](acceptor_vtbl_t& v) {
    v.start = &_bio_binder_acceptor_<acceptor_t>::start;
    v.stop = &_bio_binder_acceptor_<acceptor_t>::stop;
    v.hook_on_accept = &_bio_binder_acceptor_<acceptor_t>::hook_on_accept;
  });
}

namespace {
// A captureless lambda converted to a plain function pointer, stored so that invoke_registration
// can be given its address; the initialiser of s_registered makes that call while this file's
// statics are initialised, and the int is kept only so the call happens.
void (*s_register_fn)() = [] { register_bas_net_interfaces(); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
