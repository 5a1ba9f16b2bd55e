// Blocking IPv4 name lookup shared by the connector and the UDP socket.
#pragma once
#include <cstddef>

// Writes the numeric text of the first IPv4 address of `host` into text;
// false when the name has no IPv4 address (or host is null or empty).
// Re-entrant: safe on several threads at once.
bool net_lookup_ipv4(const char* host, char* text, size_t capacity);
