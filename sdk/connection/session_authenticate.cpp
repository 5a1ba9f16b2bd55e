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
