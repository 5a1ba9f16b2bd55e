// Result codes of the device protocol's framing and ports.
#pragma once
#include <cstdint>

// Error value a port reports when a received header is malformed (reserved
// command bits set, or a body longer than the largest allowed).
constexpr unsigned NET_PORT_ERR_MALFORMED = 1;

// Statuses at or above this on a live stream's packets (device failures and
// the session's own failure codes) end the stream instead of answering it.
constexpr uint32_t NET_STREAM_ERROR_MIN = 0x40900100u;
// No stream or talk in progress: the command is not linked, not bound to a
// connection, or already closed.
constexpr uint32_t NET_ERR_NO_STREAM = 0x40900104u;
