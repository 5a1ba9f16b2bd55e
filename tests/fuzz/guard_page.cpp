/*
 * Keeps one mapping per slot whose readable pages end against a page with no access, and copies
 * each input flush against that page, so any read past its end faults. end_of reuses a mapping
 * while the input fits and maps a larger one when it does not. at_page_end places raw bytes;
 * text_at_page_end adds a terminating 0.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/fuzz_target.h"

namespace qvfuzz {
namespace {

// One mapping per slot: readable pages, then one without access. Grown
// (mapped anew) when an input does not fit.
struct guarded_t {
  uint8_t* base = nullptr;
  size_t readable = 0;
};

guarded_t& slot_of(guard_slot slot) {
  static guarded_t slots[slot_count];
  return slots[slot];
}

size_t page_size() {
  static const size_t n = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return n;
}

uint8_t* end_of(guarded_t& g, size_t size) {
  if (size > g.readable || g.base == nullptr) {
    const size_t page = page_size();
    // The old mapping is released together with its guard page, which sits right after the
    // readable pages.
    if (g.base) munmap(g.base, g.readable + page);
    // The size is rounded up to whole pages: with 4096-byte pages, 100 bytes get 4096 readable and
    // 4096 bytes get 8192.
    const size_t readable = (size / page + 1) * page;
    void* p =
        mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || mprotect(static_cast<uint8_t*>(p) + readable, page, PROT_NONE) != 0) {
      std::perror("fuzz guard page");
      std::abort();
    }
    g.base = static_cast<uint8_t*>(p);
    g.readable = readable;
  }
  return g.base + g.readable;
}

}  // namespace

const uint8_t* at_page_end(const uint8_t* data, size_t size, guard_slot slot) {
  uint8_t* end = end_of(slot_of(slot), size);
  if (size) std::memmove(end - size, data, size);
  return end - size;
}

const char* text_at_page_end(const uint8_t* data, size_t size) {
  uint8_t* end = end_of(slot_of(text_slot), size + 1);
  if (size) std::memmove(end - size - 1, data, size);
  // The 0 takes the last readable byte, so the text ends right at the guard page.
  end[-1] = 0;
  return reinterpret_cast<const char*>(end - size - 1);
}

}  // namespace qvfuzz
