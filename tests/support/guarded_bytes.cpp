/*
 * Maps readable pages plus one trailing page with no access, then copies the bytes so that their
 * last byte sits just before that page.
 */
#include "tests/support/guarded_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qvtest {

guarded_bytes::guarded_bytes(std::string_view bytes) : size_(bytes.size()) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t readable = (size_ + page - 1) / page * page;
  // For 5000 bytes on 4096-byte pages: 8192 readable bytes plus a 4096-byte guard, and data_
  // starts at offset 3192. Empty input still maps one readable page.
  map_size_ = (readable ? readable : page) + page;
  void* m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  map_ = m;
  char* guard = static_cast<char*>(m) + (map_size_ - page);
  if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
  data_ = guard - size_;
  if (size_) std::memcpy(data_, bytes.data(), size_);
}

guarded_bytes::~guarded_bytes() { munmap(map_, map_size_); }

}  // namespace qvtest
