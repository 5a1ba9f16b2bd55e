// A library loaded with dlopen that has thread-local data: each thread that
// touches it gets a dynamic TLS block, allocated with malloc.
#include <cstdint>

namespace {
struct slot_t {
  std::int64_t a, b, c;  // 24 bytes, as a small library's block may be
};
thread_local slot_t slot;
}  // namespace

extern "C" std::int64_t exit_dtls_touch();
extern "C" std::int64_t exit_dtls_touch() { return ++slot.a; }
