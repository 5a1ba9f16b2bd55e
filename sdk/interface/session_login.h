// Pieces of the device session functions shared with the live media calls
// and with tests.
#pragma once
#include <cstdint>
#include <string>

#include "sdk/interface/holder.h"
#include "sdk/protocol/pu_proxy.h"

// A device node's address text, "scheme://host:port". False when the text
// lacks "://" or ":port", or the port is not a decimal number from 0 to
// 65535; the scheme is not checked. The host may come out empty.
bool parse_node_address(const char* uri, std::string* host, uint16_t* port);

// The session a handle's holder holds, retained for the call (a logout on
// another thread meanwhile cannot free it); empty for an empty holder.
inline retained<pu_proxy_t*> session_of(void* handle) {
  return holder_retain<pu_proxy_t*>(handle);
}

// Empties a handle's holder and hands its reference to the caller; null for
// an empty holder.
template <class T>
T* take_object(void* handle) {
  std::lock_guard<std::mutex> l(holder_mutex());
  auto* holder = static_cast<proxy_obj_t*>(handle);
  auto* object = static_cast<T*>(holder->object);
  holder->object = nullptr;
  return object;
}

// A new holder that takes over the caller's reference to object.
inline void* holder_with(void* object) {
  proxy_obj_t* holder = holder_new();
  std::lock_guard<std::mutex> l(holder_mutex());
  holder->object = object;
  return holder;
}
