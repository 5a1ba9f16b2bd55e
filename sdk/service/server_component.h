// The message-sender component "uid.impl.server.server": a generic sender
// of ready-made SOAP bodies to the platform's client endpoint, over its own
// request engine (server_impl.h).
//
//   server_r s; s.create();
//   s.set_addr("platform.example", 80);
//   s.send_message("GetTime", body_block, cb.get());   // cb: (unsigned, const char*)
//   s.release();
//
// The completion gets (0, reply body) or (result code, null). A completion
// record with a strand of its own gets the call there, with a copy of the
// text.
#pragma once
#include "sdk/runtime/bio.h"
#include "sdk/runtime/callback.h"

class ServerImpl;

struct server_vtbl_t {
  bio_vtbl_t hdr;
  void (*set_addr)(void* h, char const* host, unsigned short port);
  void (*cancel)(void* h);
  void (*set_keep_time)(void* h, unsigned int seconds);
  // Takes ownership of body (a block of the SDK allocator).
  void (*send_message)(void* h, char const* action, char const* body, callback_m* cb);
};
static_assert(bio_method_count<server_vtbl_t>() == 4);

class server_r : public bio_ref_tt<server_r, server_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.server.server";
  using bio_ref_tt::bio_ref_tt;

  void set_addr(char const* host, unsigned short port) const { vtbl()->set_addr(h, host, port); }
  void cancel() const { vtbl()->cancel(h); }
  void set_keep_time(unsigned int seconds) const { vtbl()->set_keep_time(h, seconds); }
  void send_message(char const* action, char const* body, callback_m* cb) const {
    vtbl()->send_message(h, action, body, cb);
  }
};

class server_t : public bio_base_t<server_t> {
 public:
  server_t();
  virtual ~server_t();

  void set_addr(char const* host, unsigned short port);
  void cancel();
  void set_keep_time(unsigned int seconds);
  void send_message(char const* action, char const* body, callback_m* cb);

  ServerImpl* impl() const { return impl_; }

 private:
  ServerImpl* impl_;
};

// Fills the component's records and registers them; running it again
// changes nothing.
void register_server_interfaces();
