/*
 * Resolves a host name to the numeric text of its first IPv4 address, using getaddrinfo limited to
 * AF_INET and then inet_ntop. When the text buffer is too small, inet_ntop fails and the result is
 * false.
 */
#include "sdk/runtime/net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool net_lookup_ipv4(const char* host, char* text, size_t capacity) {
  if (!host || !*host) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
  bool ok = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text,
                      static_cast<socklen_t>(capacity)) != nullptr;
  freeaddrinfo(list);
  return ok;
}
