// The bounded driver's own target: an input that begins with "stop" ends
// the process at once, as a sanitizer's report does.
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/fuzz_target.h"

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "stop", 4) == 0) std::abort();
  return 0;
}
