// Result codes of the NAT-traversal component.
#pragma once

// The traversal failed or could not start.
constexpr int NAT2_ERR_FAILED = 0x40700001;
// The traversal succeeded but the caller's socket holder held no socket.
constexpr int NAT2_ERR_NO_SOCKET = 0x40700003;
