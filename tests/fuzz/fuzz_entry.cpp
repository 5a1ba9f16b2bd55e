// libFuzzer's entry: the input goes to the target from a guarded place.
#include "tests/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qv_fuzz_one_input(qvfuzz::at_page_end(data, size, qvfuzz::input_slot), size);
}
