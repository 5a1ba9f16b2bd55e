// Result codes of the base runtime and network transport.
#pragma once
#include <cstdint>

constexpr int BIO_OK = 0;

// Network and device-protocol family (0x4090xxxx).
constexpr uint32_t BIO_ERR_NET_BASE = 0x40900000u;
// A host name that cannot be resolved (UDP socket, connector).
constexpr uint32_t BIO_ERR_RESOLVE = 0x40900105u;
// Transfer completions: end of stream from the peer.
constexpr int BIO_ERR_EOF = 2;
// UDP send on a socket that is not open.
constexpr int BIO_ERR_NOT_OPEN = 1;
