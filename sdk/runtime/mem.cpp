/*
 * Wraps the C allocator so that a request never returns null: a zero size becomes one byte, and a
 * failure logs the size and aborts. Also gives 64-bit acquire-release atomics and a millisecond
 * sleep.
 */
#include "sdk/runtime/mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
// Callers dereference what they get; a null here would only move the crash
// somewhere harder to read, so running out of memory ends the process.
[[noreturn]] void out_of_memory(uint32_t size) {
  std::fprintf(stderr, "qvsdk: out of memory allocating %u bytes\n", size);
  std::abort();
}
}  // namespace

void* mem_malloc(uint32_t size) {
  // One byte for size 0, so a null result always means the allocation failed.
  void* p = std::malloc(size ? size : 1);
  if (!p) out_of_memory(size);
  return p;
}

void* mem_zalloc(uint32_t size) {
  void* p = std::calloc(1, size ? size : 1);
  if (!p) out_of_memory(size);
  return p;
}

void* mem_realloc(void* p, uint32_t size) {
  void* q = std::realloc(p, size ? size : 1);
  if (!q) out_of_memory(size);
  return q;
}

void mem_free(void* p) { std::free(p); }

char* mem_strdup(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  // n + 1 must fit in uint32_t; a null text yields a zeroed one-byte block, the empty string.
  if (n >= UINT32_MAX) out_of_memory(UINT32_MAX);
  char* p = static_cast<char*>(mem_zalloc(static_cast<uint32_t>(n + 1)));
  if (n) std::memcpy(p, text, n);
  return p;
}

void* mem_copy(void* dst, const void* src, uint32_t len) {
  if (len) std::memmove(dst, src, len);
  return dst;
}

void* mem_zero(void* p, uint32_t len) {
  if (len) std::memset(p, 0, len);
  return p;
}

int64_t atomic_increment(int64_t* word) { return __atomic_add_fetch(word, 1, __ATOMIC_ACQ_REL); }

int64_t atomic_decrement(int64_t* word) { return __atomic_sub_fetch(word, 1, __ATOMIC_ACQ_REL); }

bool atomic_compare_exchange(int64_t* word, int64_t expected, int64_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

void sleep_ms(int ms) {
  if (ms <= 0) return;
  // Example: 1500 ms is 1 s plus 500000000 ns; an interrupted nanosleep leaves the time still left
  // in ts for the next pass.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}
