// Device contact, push token, privacy and session operations.
//
// Not built yet: every operation here completes at once with
// SVC_ERR_NOT_BUILT and sends nothing (see websvc_not_built.h).
#include "sdk/service/websvc_not_built.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::update_device_config_for_linkman_info(char const*, char const*, int, char const*,
                                                        char const*, char const*, callback_m* cb) {
  complete_not_built(cb, false);
}
void ServiceImpl::save_token(char const*, unsigned short, char const*, int, char const*, int, int,
                             char const*, char const*, char const*, char const*, char const*,
                             char const*, callback_m* cb) {
  complete_not_built(cb, 0);
}
void ServiceImpl::set_privacy(char const*, int, callback_m* cb) { complete_not_built(cb, false); }
void ServiceImpl::get_privacy(char const*, callback_m* cb) { complete_not_built(cb, 0); }
void ServiceImpl::get_session_left_time(callback_m* cb) { complete_not_built(cb, 0); }
void ServiceImpl::get_server_version(callback_m* cb) { complete_not_built(cb, false); }
