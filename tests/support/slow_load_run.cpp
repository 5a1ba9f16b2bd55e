#include "tests/support/slow_load_run.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace qvtest {

namespace {
std::string copy_of(const std::string& library) {
  static std::atomic<int> n{0};
  const std::string dir = output_dir("slow_load");
  const std::string path =
      dir + "/slow_load_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".so";
  std::filesystem::copy_file(library, path, std::filesystem::copy_options::overwrite_existing);
  return path;
}
}  // namespace

SlowLoad::SlowLoad(const std::string& library, const char* ms, const char* ctor_ms)
    : path_(copy_of(library)), mark_(path_ + ".constructs"), release_(path_ + ".release") {
  ::unlink(mark_.c_str());
  ::unlink((mark_ + ".ended").c_str());
  ::unlink(release_.c_str());
  ::setenv("QV_SLOW_LOAD_RELEASE", release_.c_str(), 1);
  ::unlink((mark_ + ".relocated").c_str());
  ::unlink((mark_ + ".holds").c_str());
  ::setenv("QV_SLOW_LOAD_MS", ms, 1);
  ::setenv("QV_SLOW_LOAD_CTOR_MS", ctor_ms, 1);
  ::setenv("QV_SLOW_LOAD_CTOR_MARK", mark_.c_str(), 1);
  thread_ = std::thread([this] {
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ended_ = true;
  });
}

SlowLoad::~SlowLoad() {
  if (!thread_.joinable()) return;
  // A test that stopped early still ends the load it holds.
  release();
  thread_.join();
  // Not for a later process's load, which would end at once.
  const char* named = std::getenv("QV_SLOW_LOAD_RELEASE");
  if (named && release_ == named) ::unsetenv("QV_SLOW_LOAD_RELEASE");
}

void SlowLoad::release() { std::ofstream(release_).flush(); }

bool SlowLoad::waitHolds() {
  bool holds = false;
  poll_until(
      [&] {
        // Read before the look, so that a load that ended still gets one.
        const bool ended = ended_;
        // Its relocation has begun: being mapped is not enough, thread
        // starts still go through before that.
        holds = ::access((mark_ + ".holds").c_str(), F_OK) == 0;
        return holds || ended;
      },
      60);
  return holds;
}

bool SlowLoad::waitConstructs() {
  bool constructs = false;
  poll_until(
      [&] {
        const bool ended = ended_;
        constructs = ::access(mark_.c_str(), F_OK) == 0;
        return constructs || ended;
      },
      60);
  return constructs && !ended_;
}

bool SlowLoad::relocated() const { return ::access((mark_ + ".relocated").c_str(), F_OK) == 0; }

bool SlowLoad::constructorEnded() const { return ::access((mark_ + ".ended").c_str(), F_OK) == 0; }

}  // namespace qvtest
