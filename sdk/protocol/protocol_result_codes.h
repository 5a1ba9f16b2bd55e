// Result codes of the device protocol's framing and ports.
#pragma once
#include <cstdint>

// Error value a port reports when a received header is malformed (reserved
// command bits set, or a body longer than the largest allowed).
constexpr unsigned NET_PORT_ERR_MALFORMED = 1;
