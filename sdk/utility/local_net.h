// The phone's own network facts for the LAN search: the IPv4 address and
// mask of the search interface and the default gateway, as dotted-quad
// texts. On Linux they come from the interface list (getifaddrs) and the
// IPv4 routing table of the calling thread's network namespace.
//
// Each look-up hands its text over in a new block of the SDK allocator
// (*out, freed with mem_free) or leaves *out null.
#pragma once
#include <cstdint>
#include <string>

#include "sdk/utility/device_search_records.h"

// The mask of the interface's IPv4 address (the last one it lists). 0, or
// -1 when the interface list cannot be read.
int get_local_mask(const char* ifname, char** out);
// The interface's IPv4 address (the last one it lists). 0, or -1 when the
// interface list cannot be read.
int get_local_ip(const char* ifname, char** out);
// The gateway of the default route (the last one the table lists). 0 when
// one was found, else -1.
int get_gateway(char** out);
// The interface of that default route; empty when there is none.
std::string default_route_interface();

// One default route read from the text of the kernel's IPv4 route table
// (the /proc/net/route format).
struct default_route_t {
  std::string interface_name;
  std::string gateway;
};
// The last default route with a gateway in the table text; false when
// there is none.
bool parse_default_route(const std::string& table, default_route_t* route);

// The directed broadcast address of address/mask, (address AND mask) OR
// NOT mask, as text; empty when either text is not a dotted-quad address.
std::string directed_broadcast(const char* address, const char* mask);

// The facts of the interface the settings name (the default route's when
// they name none): mask, then address, then gateway. 0 with `net` filled,
// or LAN_ERR_NO_NETWORK when one is missing (`net` cleared).
int find_local_net(_LOCAL_NET_INFO* net);
