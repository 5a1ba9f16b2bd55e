// Result codes of the sound-wave tone generators.
#pragma once

namespace soundwave {

constexpr int AUDP_OK = 0;
// The frame does not fit the speaker's symbol list, or its length byte cannot
// carry the message; nothing was appended.
constexpr int AUDP_ERR_NO_ROOM = 1;

// Bit FIFO results.
constexpr int BITFIFO_OK = 0;
// Put: the ring has no free byte. Get: the bits ran out.
constexpr int BITFIFO_FULL = 1;
constexpr int BITFIFO_EMPTY = 1;

// fsk_encode's answer for a message it cannot send: no samples, no size.
constexpr int FSK_REFUSED = 0;

}  // namespace soundwave
