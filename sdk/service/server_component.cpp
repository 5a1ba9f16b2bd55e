/*
 * Wraps a ServerImpl engine, created with the component and released with it, and forwards each
 * call to it. send_message adapts the caller's completion record: the engine's reply text, valid
 * only during its call, goes straight through, or is copied and posted to the record's strand.
 * register_server_interfaces binds the four methods into the component's record under its uid.
 */
#include "sdk/service/server_component.h"

#include <string>

#include "sdk/runtime/bio_binder.h"
#include "sdk/service/server_impl.h"

server_t::server_t() : impl_(bio_new<ServerImpl>()) {}

server_t::~server_t() { impl_->release(); }

void server_t::set_addr(char const* host, unsigned short port) { impl_->set_addr(host, port); }

void server_t::cancel() { impl_->cancel(); }

void server_t::set_keep_time(unsigned int seconds) { impl_->set_keep_time(seconds); }

void server_t::send_message(char const* action, char const* body, callback_m* cb) {
  bas::callback<void(unsigned int, char const*)> target(cb);
  // The engine hands the text over in place; a record that delivers on a
  // strand of its own gets a copy that lives until its call has run.
  ServerImpl::done_t done([target](unsigned int code, char const* text) {
    // Without a strand of its own, the call runs in place, while the engine's text is still valid.
    if (target.get_strand().empty()) return target.i_call(code, text);
    bas::callback<void()> later(
        [target, code, copy = std::string(text ? text : ""), has_text = text != nullptr] {
          target.i_call(code, has_text ? copy.c_str() : nullptr);
        });
    target.get_strand().post(later.get());
  });
  impl_->send_message(action ? action : "", body, std::move(done), MSG_TYPE_CLIENT);
}

namespace {
const char k_server_uid[] = "uid.impl.server.server";
bio_plain_chain_t<server_vtbl_t> s_server_chain;

}  // namespace

void register_server_interfaces() {
  bio_fill_and_register<server_t>(s_server_chain, k_server_uid, [](server_vtbl_t& v) {
    v.set_addr = bio_method<&server_t::set_addr>;
    v.cancel = bio_method<&server_t::cancel>;
    v.set_keep_time = bio_method<&server_t::set_keep_time>;
    v.send_message = bio_method<&server_t::send_message>;
  });
}
