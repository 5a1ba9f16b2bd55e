// Result codes of the device connection.
#pragma once
#include <cstdint>

// A path that failed, a login exchange that failed, a reply that cannot be
// used, or a manager kind that does not exist.
constexpr int CONN_ERR_FAILED = 0x40900105;
// A login answer whose status word is not 0.
constexpr int CONN_ERR_REFUSED = 0x40900103;
// A TCP connection attempt, or a login exchange, that ran out of time.
constexpr int CONN_ERR_TIMEOUT = 0x40900106;
// The NAT-traversal path failed or could not start.
constexpr int NAT_ERR_FAILED = 0x40700001;
