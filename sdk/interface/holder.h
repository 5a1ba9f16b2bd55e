// The interface's handle holders (proxy_obj_t) and their process-wide keep.
//
// A holder owns one reference to the object it holds. Holders are handed to
// the host and never freed: a stale handle must keep answering "empty".
// They are therefore kept in one process-wide list that lives as long as
// the process, which also keeps them reachable for leak checkers.
#pragma once
#include "sdk/protocol/proxy_obj.h"

// A new empty holder, kept for the life of the process.
proxy_obj_t* holder_new();

// The object a handle's holder holds; null for an empty holder.
inline void* holder_object(void* handle) { return static_cast<proxy_obj_t*>(handle)->object; }

// Stores the caller's reference in the holder; a null object leaves the
// holder unchanged.
template <class R>
void holder_adopt(proxy_obj_t* holder, R ref) {
  if (ref.h) holder->object = ref.h;
}

// Empties the holder and hands its reference to the caller (an empty
// reference when the holder was empty).
template <class R>
R holder_take(void* handle) {
  auto* holder = static_cast<proxy_obj_t*>(handle);
  R ref;
  ref.h = holder->object;
  holder->object = nullptr;
  return ref;
}
