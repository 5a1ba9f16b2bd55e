// Device sharing operations.
//
// Not built yet: every operation here completes at once with
// SVC_ERR_NOT_BUILT and sends nothing (see websvc_not_built.h).
#include "sdk/service/websvc_not_built.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::get_share_device(int, char const*, bool, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::cancel_device_share(char const*, callback_m* cb) { complete_not_built(cb); }
void ServiceImpl::update_device_share(void*, int, callback_m* cb) { complete_not_built(cb); }
void ServiceImpl::set_device_share(void*, int, callback_m* cb) { complete_not_built(cb); }
void ServiceImpl::get_device_share_state_by_id(char const*, callback_m* cb) {
  complete_not_built(cb, 0);
}
