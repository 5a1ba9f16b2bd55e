#include "tests/support/spare_threads_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/nat2/pj2/os.h"
#include "tests/support/slow_load_run.h"

namespace qvtest {

namespace {
int pj2_threads_begun_during(const SlowLoad& load, int n) {
  std::atomic<bool> all_started{false};
  std::atomic<int> during{0}, ran{0};
  std::vector<std::unique_ptr<pj2::thread_t>> threads(n);
  for (auto& t : threads)
    EXPECT_EQ(pj2::thread_t::create(
                  "during load",
                  [&] {
                    // dlopen returns well after the hold has ended: the
                    // relocation's own mark decides.
                    if (!load.relocated()) ++during;
                    // Registered on a spare as on a thread of its own.
                    EXPECT_TRUE(pj2::thread_is_registered());
                    EXPECT_STREQ(pj2::thread_name(), "during load");
                    ++ran;
                    while (!all_started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  },
                  0, &t),
              pj2::PJ2_SUCCESS);
  all_started = true;
  for (auto& t : threads) {
    if (t) {
      EXPECT_EQ(t->join(), pj2::PJ2_SUCCESS);
    }
  }
  // Joined: every function has returned.
  EXPECT_EQ(ran.load(), n);
  return during;
}
}  // namespace

int pj2_threads_begun_during_a_load(const std::string& library, int n) {
  SlowLoad load(library, "5000");
  if (!load.waitHolds()) {
    ADD_FAILURE() << "the load was not seen holding thread starts";
    return -1;
  }
  const int during = pj2_threads_begun_during(load, n);
  load.join();
  return during;
}

}  // namespace qvtest
