// A host whose main thread holds a dynamic TLS block starting 16 bytes into
// a page when the process ends, as any thread that touched a dlopen'ed
// library's thread-local data may. With the allocator's quarantine off
// (the test runs it so), a freed chunk is handed out again at once: the
// host frees chunks of the block's size that start there, then touches the
// library, so the block takes one of them. Prints "touched" and returns.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
// The other chunks stay allocated (and reachable) to the end.
std::vector<void*>* const kept = new std::vector<void*>;
}  // namespace

int main() {
  void* lib = dlopen(EXIT_DTLS_MODULE, RTLD_NOW);
  if (!lib) {
    std::printf("dlopen: %s\n", dlerror());
    return 2;
  }
  auto touch = reinterpret_cast<std::int64_t (*)()>(dlsym(lib, "exit_dtls_touch"));
  if (!touch) return 2;
  std::vector<void*> at_16;
  constexpr int k_tries = 200000;
  kept->reserve(k_tries);
  for (int i = 0; i < k_tries && at_16.size() < 4; ++i) {
    void* p = std::malloc(24);
    (reinterpret_cast<std::uintptr_t>(p) % 4096 == 16 ? at_16 : *kept).push_back(p);
  }
  if (at_16.empty()) return 3;
  for (void* p : at_16) std::free(p);
  const std::int64_t n = touch();
  std::printf("touched %lld\n", static_cast<long long>(n));
  return 0;
}
