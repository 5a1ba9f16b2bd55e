// The test programs' entry point. A run whose every test skipped (no network
// namespace, no GL) ends with 77, so that CTest reports it as skipped rather
// than passed; a run with any test failing still fails. A harness that ends
// with threads still going fails the test that made it: the threads would
// run on into the next test of the process.
#include <gtest/gtest.h>

#include "platform/harness/harness.h"
#include "platform/harness/temp_folders.h"

#if defined(__SANITIZE_THREAD__)
// The C library's zone set-up (tzset_internal, reached from mktime on SDK
// threads and from ICU's zone set-up on the main thread) frees and copies
// its saved zone name under a lock of the library's own, which
// ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  platform_test::setHarnessEndFailureHandler(
      [](const std::string& what) { ADD_FAILURE() << what; });
  const int rc = RUN_ALL_TESTS();
  // The death tests' children ended without removing their harnesses'.
  platform_test::removeOrphanedHarnessFolders();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (rc == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
    return 77;
  return rc;
}
