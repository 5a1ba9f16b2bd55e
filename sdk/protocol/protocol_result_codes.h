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

// Statuses at or above this on a live stream's packets (device failures and
// the session's own failure codes) end the stream instead of answering it.
constexpr uint32_t NET_STREAM_ERROR_MIN = 0x40900100u;
// No stream or talk in progress: the command is not linked, not bound to a
// connection, or already closed.
constexpr uint32_t NET_ERR_NO_STREAM = 0x40900104u;

// A request replaced by a newer one of the same kind before its answer
// came (a second stop, start, control or session start while the first
// still waits): the earlier caller is answered with this at once.
constexpr uint32_t NET_ERR_SUPERSEDED = 0x40900201u;

// A consumer whose frame callback is bound to a strand: frames are handed
// by pointer and are valid during the call only, so they must be taken
// inline; such a consumer is refused when it is linked.
constexpr uint32_t NET_ERR_CALLBACK_REFUSED = 0x40900202u;

// Device session results.
// A start answered when no connection was bound within the start deadline.
constexpr int PU_START_DEADLINE = 2;
// A start refused because the session still keeps commands.
constexpr int PU_ERR_START_BUSY = 0x40900103;
// Authentication reports: the device's login answer carried a status other
// than 0; a path, its transfer or the login answer failed.
constexpr int PU_ERR_LOGIN_REFUSED = 0x40900103;
constexpr int PU_ERR_LOGIN_FAILED = 0x40900105;
// Family of the code a lost link is reported with: the port's error value
// plus PU_ERR_LINK_OFFSET, or-ed into PU_ERR_LINK_BASE.
constexpr uint32_t PU_ERR_LINK_BASE = 0x40900000u;
constexpr uint32_t PU_ERR_LINK_OFFSET = 0x105u;

// The status every waiting command receives when its session's port lost
// the link with error value e (a symbolic errno, BIO_ERR_EOF or
// NET_PORT_ERR_MALFORMED); 0 only in the impossible case that the sum
// wraps to 0.
constexpr uint32_t pu_link_error_code(uint32_t e) {
  return e + PU_ERR_LINK_OFFSET == 0 ? 0u : ((e + PU_ERR_LINK_OFFSET) | PU_ERR_LINK_BASE);
}
