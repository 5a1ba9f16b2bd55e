// Result codes of the device protocol's framing and ports.
#pragma once
#include <cstdint>

// Device statuses: 0 is success; from NET_STATUS_FAILURE_FLOOR up a status
// is a failure of the session or of the link rather than the device's
// answer.
constexpr uint32_t NET_STATUS_FAILURE_FLOOR = 0x40900100u;
// A command closed (or dropped) before its answer came.
constexpr uint32_t NET_ERR_COMMAND_CLOSED = 0x40900101u;
// An answer that carries another command's code.
constexpr uint32_t NET_ERR_UNEXPECTED_ANSWER = 0x40900102u;
// A control request on a command that is not running.
constexpr uint32_t NET_ERR_NOT_RUNNING = 0x40900104u;

// Error value a port reports when a received header is malformed (reserved
// command bits set, or a body longer than the largest allowed).
constexpr unsigned NET_PORT_ERR_MALFORMED = 1;
