// Device list and tree filling; group and device management.
//
// Not built yet: every operation here completes at once with
// SVC_ERR_NOT_BUILT and sends nothing (see websvc_not_built.h).
#include "sdk/service/websvc_not_built.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::get_device_info(char const*, device_r*, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::get_device_list(callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::get_group_list(callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::add_group(char const*, char const*, int, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::bind_device(char const*, char const*, callback_m* cb) {
  complete_not_built(cb, 0);
}
void ServiceImpl::change_device_group(int, int, callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::delete_group(int, callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::modify_group(_QVGroupInfo&, callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::move_group(int, int, callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::rename_device(int, char const*, callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::unbind_device(int, callback_m* cb) { complete_not_built(cb, false); }
