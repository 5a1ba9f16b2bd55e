/*
 * Registers the server, web-service and update-service interfaces in that order, and hands that
 * registration to invoke_registration during static initialisation.
 */
#include "sdk/service/service_registration.h"

#include "sdk/runtime/bio.h"
#include "sdk/service/server_component.h"
#include "sdk/service/update_svc.h"
#include "sdk/service/websvc.h"

void register_service_interfaces() {
  register_server_interfaces();
  register_websvc_interfaces();
  register_updatesvc_interfaces();
}

namespace {
void (*s_register_fn)() = [] { register_service_interfaces(); };
// s_registered is never read; it exists only so the call runs when this file's statics are
// initialised.
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
