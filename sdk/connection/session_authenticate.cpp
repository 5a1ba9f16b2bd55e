#include "sdk/connection/session_authenticate.h"

retained<session_auth_t*> front_session_auth_t::make() {
  return retained<session_auth_t*>::adopt(bio_new<front_session_auth_t>());
}

front_session_auth_t::~front_session_auth_t() {
  if (front_) front_->release();
}

void front_session_auth_t::connect(const auth_info_t& auth, const connect_info_t& target,
                                   const report_t& report) {
  if (front_) return;  // one login per object
  front_ = authenticate_t::create();
  front_->connect(&auth, &target, report);
}

void front_session_auth_t::cancel() {
  if (front_) front_->cancel();
}

namespace {
// The device sessions' login is this front; installed while the program
// loads, so the protocol layer needs no knowledge of the connection layer.
void (*s_register_fn)() = [] { register_default_session_auth(&front_session_auth_t::make); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
