// Relay and value-added service operations.
//
// Not built yet: every operation here completes at once with
// SVC_ERR_NOT_BUILT and sends nothing (see websvc_not_built.h).
#include "sdk/service/websvc_not_built.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::set_vas_detail_record(char const*, char const*, int, int, int, int, char const*,
                                        char const*, char const*, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::get_vas_detail_record(char const*, char const*, char const*, int, int, int,
                                        callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::get_vas_user_info(callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::get_transfer_service_info_ex(callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::get_device_transfer_config(int, callback_m* cb) { complete_not_built(cb, false); }
