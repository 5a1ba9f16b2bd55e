// Bounded fuzz run for builds without libFuzzer: feeds the target every
// file of its seed folder, then a fixed number of deterministic mutations
// of them, each from a guarded place (fuzz_target.h). With clang and
// libFuzzer the same targets link against the real fuzzer instead
// (QV_FUZZ=ON).
//
// Each input is written to <QV_TEST_OUTPUT or the working folder>/fuzz/
// <program>.input before it runs, and the file is removed when the run ends
// without a fault: whatever stops a run (a sanitizer's report, a signal, a
// time-out), the input it was running stays there, ready to join the seeds
// as a repro.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
// The seeds in the order of their names: a run meets the same inputs in
// every clone.
std::vector<std::vector<uint8_t>> load_seeds(const char* dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (dir && std::filesystem::is_directory(dir, ec)) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& p : files) {
    std::ifstream f(p, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) seeds.emplace_back();
  return seeds;
}

// The file that holds the input being run. Two system calls per input: the
// bytes over the previous ones, then the length.
class running_input {
 public:
  explicit running_input(const char* program) {
    const char* base = std::getenv("QV_TEST_OUTPUT");
    const std::filesystem::path dir =
        (base ? std::filesystem::path(base) : std::filesystem::current_path()) / "fuzz";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    path_ = (dir / (std::filesystem::path(program).filename().string() + ".input")).string();
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
      std::fprintf(stderr, "fuzz: cannot write %s: a failing input will not be kept\n",
                   path_.c_str());
    else
      std::fprintf(stderr, "fuzz: a run that stops leaves the input it was running in %s\n",
                   path_.c_str());
  }
  running_input(const running_input&) = delete;
  running_input& operator=(const running_input&) = delete;

  void keep(const std::vector<uint8_t>& in) {
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < in.size()) {
      const ssize_t n = ::pwrite(fd_, in.data() + done, in.size() - done, static_cast<off_t>(done));
      if (n <= 0) return fail();
      done += static_cast<size_t>(n);
    }
    if (::ftruncate(fd_, static_cast<off_t>(in.size())) != 0) fail();
  }

  // The run ended without a fault: nothing to keep.
  void drop() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

 private:
  void fail() {
    std::fprintf(stderr, "fuzz: writing %s failed: a failing input will not be kept\n",
                 path_.c_str());
    drop();
  }

  std::string path_;
  int fd_ = -1;
};

void run(running_input& keeper, const std::vector<uint8_t>& input) {
  keeper.keep(input);
  qv_fuzz_one_input(qvfuzz::at_page_end(input.data(), input.size(), qvfuzz::input_slot),
                    input.size());
}
}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : nullptr;
  long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
  running_input keeper(argv[0]);
  auto seeds = load_seeds(dir);
  for (const auto& s : seeds) run(keeper, s);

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
    run(keeper, in);
  }
  keeper.drop();
  std::printf("fuzz: %zu seeds, %ld mutated inputs, no fault\n", seeds.size(), iterations);
  return 0;
}
