// The interface's handle holders (proxy_obj_t) and their process-wide keep.
//
// A holder owns one reference to the object it holds. Holders are handed to
// the host and never freed: a stale handle must keep answering "empty".
// They are therefore kept in one process-wide list that lives as long as
// the process, which also keeps them reachable for leak checkers.
#pragma once
#include <mutex>

#include "sdk/protocol/proxy_obj.h"
#include "sdk/runtime/bio_base.h"

// A new empty holder, kept for the life of the process.
proxy_obj_t* holder_new();

// Serialises every read and change of a holder, so a call that reads a
// handle on one thread never races the call that empties it on another.
std::mutex& holder_mutex();

// The object a handle's holder holds; null for an empty holder. The caller
// takes no reference: only for objects that no other thread can end.
inline void* holder_object(void* handle) {
  std::lock_guard<std::mutex> l(holder_mutex());
  return static_cast<proxy_obj_t*>(handle)->object;
}

// The object a handle's holder holds, with a reference taken for the caller
// (an empty reference for an empty holder). The object outlives a log-out
// that empties the holder meanwhile, until the caller releases it.
template <class R>
retained<R> holder_retain(void* handle) {
  std::lock_guard<std::mutex> l(holder_mutex());
  R ref;
  ref.h = static_cast<proxy_obj_t*>(handle)->object;
  return retained<R>(ref);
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
