// What every fuzz target defines, and how it hands bytes to the code under
// test. The bounded loop (fuzz_driver.cpp) and libFuzzer (fuzz_entry.cpp)
// both call the target with its input at the end of a readable page whose
// next page is unmapped: a read past the end faults at once, also inside a
// library built without the sanitizer.
#pragma once
#include <cstddef>
#include <cstdint>

// One input. The target's return value is ignored (libFuzzer's rule).
extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size);

namespace qvfuzz {

// Guarded places: the target's input, and a text made from it.
enum guard_slot { input_slot = 0, text_slot = 1, slot_count = 2 };

// A copy of the bytes ending right before an unmapped page. Valid until the
// next call for the same slot.
const uint8_t* at_page_end(const uint8_t* data, size_t size, guard_slot slot);

// The bytes and a terminating 0 as the last readable byte: text as the SDK
// and the platform layer receive it, with nothing behind its end.
const char* text_at_page_end(const uint8_t* data, size_t size);

}  // namespace qvfuzz
