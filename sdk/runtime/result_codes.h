// Result codes of the base runtime and network transport.
#pragma once
#include <cerrno>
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

// Transfer completions compare against these, never against numbers: the
// values are the platform's errno (ECANCELED is 125 on Linux).
// A pending transfer or connect aborted by closing its socket.
constexpr int BIO_ERR_ABORTED = ECANCELED;
// A transfer on a socket that is closed or was never opened.
constexpr int BIO_ERR_BAD_SOCKET = EBADF;
// attach_socket on a socket that already holds a transport socket: the
// descriptor was not adopted and is still the caller's.
constexpr int BIO_ERR_ALREADY_ATTACHED = EISCONN;
