// The frame pacer used from a frame thread and a display thread while the
// host returns from main: the pacer's shared histories outlive the threads.
#include "tests/exit/exit_runs.h"

namespace {

TEST(ExitPacer, HostReturnsFromMainWhileFramesArePaced) {
  EXPECT_EQ(0, exittest::run_many(EXIT_HOST, "returning from main"))
      << "of " << exittest::runs() << " runs";
}

}  // namespace
