// The test programs' entry point. A run whose every test skipped (no network
// namespace, no GL) ends with 77, so that CTest reports it as skipped rather
// than passed; a run with any test failing still fails.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (rc == 0 && run.test_to_run_count() > 0 &&
      run.skipped_test_count() == run.test_to_run_count())
    return 77;
  return rc;
}
