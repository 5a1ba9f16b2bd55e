/*
 * Creation sets the count to 1 for the creator. Each retain and release returns the new count, and
 * the release that reaches 0 frees the block.
 */
#include "sdk/runtime/bio_base.h"

void* bio_create_plain_object() {
  auto* count = static_cast<int64_t*>(mem_zalloc(sizeof(int64_t)));
  *count = 1;
  return count;
}

int bio_retain_plain_object(void* h) {
  return static_cast<int>(atomic_increment(static_cast<int64_t*>(h)));
}

int bio_release_plain_object(void* h) {
  int64_t n = atomic_decrement(static_cast<int64_t*>(h));
  if (static_cast<int>(n) == 0) mem_free(h);
  return static_cast<int>(n);
}
