// The interface's handle holders (proxy_obj_t) and their process-wide keep.
//
// A holder owns one reference to the object it holds. Holders are handed to
// the host and never freed: a stale handle must keep answering "empty".
// They are carved from process-wide blocks that are never freed (8 bytes a
// holder, nothing else per holder), which also keeps them reachable for
// leak checkers.
#pragma once
#include <mutex>
#include <type_traits>

#include "sdk/protocol/proxy_obj.h"
#include "sdk/runtime/bio_base.h"

// A new empty holder, kept for the life of the process.
proxy_obj_t* holder_new();

// Serialises every read and change of a holder, so a call that reads a
// handle on one thread never races the call that empties it on another.
std::mutex& holder_mutex();

// The object a handle's holder holds, with a reference taken for the caller
// (an empty reference for an empty holder). Every call on a handle holds
// one for its whole duration: a close, logout or release on another thread
// then only empties the holder, and the object outlives the call.
// R: a reference class (websvc_r, ...) or a counted object pointer.
template <class R>
retained<R> holder_retain(void* handle) {
  std::lock_guard<std::mutex> l(holder_mutex());
  void* object = static_cast<proxy_obj_t*>(handle)->object;
  if constexpr (std::is_pointer_v<R>) {
    return retained<R>(static_cast<R>(object));
  } else {
    R ref;
    ref.h = object;
    return retained<R>(ref);
  }
}

// Whether the handle's holder is full now (a close may empty it at once).
inline bool holder_full(void* handle) {
  std::lock_guard<std::mutex> l(holder_mutex());
  return static_cast<proxy_obj_t*>(handle)->object != nullptr;
}

// Stores the caller's reference in the holder; a null object leaves the
// holder unchanged.
template <class R>
void holder_adopt(proxy_obj_t* holder, R ref) {
  std::lock_guard<std::mutex> l(holder_mutex());
  if (ref.h) holder->object = ref.h;
}

// Empties the holder and hands its reference to the caller (an empty
// reference when the holder was empty).
template <class R>
R holder_take(void* handle) {
  std::lock_guard<std::mutex> l(holder_mutex());
  auto* holder = static_cast<proxy_obj_t*>(handle);
  R ref;
  ref.h = holder->object;
  holder->object = nullptr;
  return ref;
}
