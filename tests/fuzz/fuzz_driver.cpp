// Bounded fuzz run for builds without libFuzzer: feeds the target every
// file of its seed folder, then a fixed number of deterministic mutations
// of them, each from a guarded place (fuzz_target.h). With clang and
// libFuzzer the same targets link against the real fuzzer instead
// (QV_FUZZ=ON).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.h"

namespace {
std::vector<std::vector<uint8_t>> load_seeds(const char* dir) {
  std::vector<std::vector<uint8_t>> seeds;
  std::error_code ec;
  if (dir && std::filesystem::is_directory(dir, ec)) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  return seeds;
}

void run(const std::vector<uint8_t>& input) {
  qv_fuzz_one_input(qvfuzz::at_page_end(input.data(), input.size(), qvfuzz::input_slot),
                    input.size());
}
}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : nullptr;
  long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
  auto seeds = load_seeds(dir);
  for (const auto& s : seeds) run(s);

  std::mt19937 rng(12345);
  for (long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> in = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 6) {
        case 0:  // flip a byte
          if (!in.empty()) in[rng() % in.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:  // random byte
          if (!in.empty()) in[rng() % in.size()] = static_cast<uint8_t>(rng());
          break;
        case 2:  // insert
          in.insert(in.begin() + static_cast<long>(in.empty() ? 0 : rng() % (in.size() + 1)),
                    static_cast<uint8_t>(rng()));
          break;
        case 3:  // erase a run
          if (!in.empty()) {
            size_t at = rng() % in.size();
            size_t n = 1 + rng() % std::min<size_t>(16, in.size() - at);
            in.erase(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
          }
          break;
        case 4:  // truncate
          if (!in.empty()) in.resize(rng() % in.size());
          break;
        case 5: {  // splice part of another seed
          const auto& o = seeds[rng() % seeds.size()];
          if (!o.empty()) {
            size_t at = rng() % o.size();
            size_t n = 1 + rng() % std::min<size_t>(64, o.size() - at);
            size_t pos = in.empty() ? 0 : rng() % (in.size() + 1);
            in.insert(in.begin() + static_cast<long>(pos), o.begin() + static_cast<long>(at),
                      o.begin() + static_cast<long>(at + n));
          }
          break;
        }
      }
    }
    run(in);
  }
  std::printf("fuzz: %zu seeds, %ld mutated inputs, no fault\n", seeds.size(), iterations);
  return 0;
}
