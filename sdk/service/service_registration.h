// Registration of the platform client's components, made when the program
// loads and repeated by the SDK's initialisation (the registry keeps the
// first registration of a uid).
#pragma once

void register_service_interfaces();
