// Result codes of the LAN device search (0x40b0xxxx, beside the local
// files).
#pragma once
#include <cstdint>

// init found no usable local network: no IPv4 address or mask on the search
// interface, or no default gateway.
constexpr int32_t LAN_ERR_NO_NETWORK = 0x40b0000d;
// Answers of the component besides 0: no working object yet (search,
// reset_ip, config_info, uninit) or one already (init).
constexpr int32_t LAN_ERR_STATE = 1;
// The result that travels with a reply record: parsed, or failed: the
// datagram was no readable reply (the record is empty but for the sender)
// or its processing failed part-way (the record holds what was filled
// before).
constexpr int LAN_REPLY_PARSED = 0;
constexpr int LAN_REPLY_FAILED = 1;
