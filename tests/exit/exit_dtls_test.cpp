// A thread alive at exit that holds a dynamic TLS block (Mesa's LLVM gives
// the app's display thread one) must not crash the exit-time leak check.
#include <cstdlib>
#include <string>

#include "tests/exit/exit_runs.h"

namespace {

TEST(ExitDtls, LeakCheckSurvivesADynamicTlsBlockAt16BytesIntoAPage) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "only the AddressSanitizer build checks leaks at exit";
#endif
  const char* given = std::getenv("ASAN_OPTIONS");
  // No quarantine: the host's freed chunks are reused at once.
  const std::string options = std::string(given ? given : "") +
                              ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  const exittest::run_t r =
      exittest::run("ASAN_OPTIONS='" + options + "' " + exittest::k_hang_guard + EXIT_HOST);
  EXPECT_EQ(0, r.status) << r.output;
  EXPECT_FALSE(exittest::sanitizer_report(r.output)) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("touched 1")) << r.output;
}

}  // namespace
