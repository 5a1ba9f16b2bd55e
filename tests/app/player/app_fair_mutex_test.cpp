// The live display's lock: a waiter is served before the holder's next lock.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/player/fair_mutex.h"
#include "tests/app/support/spin_wait.h"

namespace {

// The display loop unlocks and locks again at once; a page's call waiting
// meanwhile must get in between, not after the loop has run dry.
TEST(FairMutex, AWaiterIsServedBeforeTheHoldersNextLock) {
  for (int round = 0; round < 20; ++round) {
    FairMutex m;
    std::string order;  // under m
    m.lock();
    std::thread waiter([&] {
      m.lock();
      order += 'w';
      m.unlock();
    });
    // The waiter blocks at once; a margin of real time for a loaded machine.
    if (!app_test::spinUntil([&] { return m.hasWaiters(); }, 30)) {
      m.unlock();
      waiter.join();
      FAIL() << "the waiter never waited for the lock (round " << round << ")";
    }
    m.unlock();
    m.lock();
    order += 'h';
    m.unlock();
    waiter.join();
    EXPECT_EQ(order, "wh") << "round " << round;
  }
}

}  // namespace
