// Owning holder of a NUL-terminated text block from the SDK allocator.
//
// SDK components hand texts to their callers as blocks of mem_zalloc that
// the caller must mem_free. Holding them in a mem_text frees them exactly
// once, whatever path the caller takes; detach() hands the block on to a
// new owner (for example a request engine that takes over a request text).
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

#include "sdk/runtime/mem.h"

class mem_text {
 public:
  mem_text() noexcept = default;
  // Takes over a block of the SDK allocator (or null).
  explicit mem_text(char* block) noexcept : p_(block) {}
  mem_text(const mem_text&) = delete;
  mem_text& operator=(const mem_text&) = delete;
  mem_text(mem_text&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  mem_text& operator=(mem_text&& o) noexcept {
    if (this != &o) reset(o.detach());
    return *this;
  }
  ~mem_text() { mem_free(p_); }

  // Null when no text was handed over; a present text may be "" .
  const char* get() const noexcept { return p_; }
  char* data() noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Length without the terminator; 0 when there is no text.
  size_t size() const noexcept { return p_ ? std::strlen(p_) : 0; }
  std::string_view view() const noexcept { return p_ ? std::string_view(p_) : std::string_view(); }

  // Gives the block to the caller, who then frees it with mem_free.
  char* detach() noexcept {
    char* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(char* block = nullptr) noexcept {
    char* old = p_;
    p_ = block;
    mem_free(old);
  }

 private:
  char* p_ = nullptr;
};
