// Work that waits for no other work (a file's writes, the statistics
// database's open, the SDK's start), asked while the GL driver's load holds
// every thread start, with every shared spare taken and more shared work
// waiting for a thread: each begins at once on a spare kept for such work,
// not once the load has ended. The load is the stand-in
// (tests/support/slow_load), held until the test has looked.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/qv_db_manager.h"
#include "app/shell/sdk_port.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/foundation/file_writer.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/loader_busy.h"
#include "tests/support/slow_load_run.h"
#include "tests/support/test_support.h"

namespace app_test {
namespace {

using ReservedWorkDuringALoad = ShellTest;

TEST_F(ReservedWorkDuringALoad, EachKindBeginsWhileSharedWorkWaitsBeyondTheSharedSpares) {
  const std::string file = h.documents() + "/reserved_work_probe";
  // Each kind's work tells `began` as it begins, on its own thread.
  const struct {
    const char* what;
    std::function<void(std::function<void()> began)> ask;
  } kinds[] = {
      {"a file's writes", [&file](auto began) { FileWriter::of(file).hand(std::move(began)); }},
      {"the statistics database's open",
       [](auto began) {
         QVDBManager::setOpenHook([began](const std::string&) { began(); });
         QVDBManager::shareDBManager();
       }},
      {"the SDK's start",
       [this](auto began) {
         fake->onNextCall("sdk_init", std::move(began));
         startSdk();
       }},
  };
  constexpr int kKinds = sizeof kinds / sizeof kinds[0];
  // The open is asked by the first share only.
  QVDBManager::closeShared();
  // Declared before the load, so that it ends after it.
  qvtest::scoped_loader_busy busy;
  // A spare an earlier load held up first comes now.
  ASSERT_TRUE(qvtest::poll_until([] { return platform_test::sparePool().coming == 0; }, 60));
  qvtest::SlowLoad load(QV_SLOW_LOAD_LIB, "-1");  // held until released
  if (!load.waitHolds()) GTEST_SKIP() << "the stand-in did not load";
  // Shared work that waits until released: more than every spare made
  // before the load, so that some waits for a thread the load holds up
  // whoever takes what.
  const auto released = std::make_shared<std::atomic<bool>>(false);
  const platform_test::SparePool pool = platform_test::sparePool();
  for (int i = 0; i < pool.idle_shared + pool.idle_reserved + 1; ++i)
    performSelectorInBackground(
        "holds a spare", [released] { parkThreadUntil([released] { return released->load(); }); });
  const bool filled = qvtest::poll_until(
      [] {
        const platform_test::SparePool now = platform_test::sparePool();
        return now.idle_shared == 0 && now.queued > 0 && now.coming > 0;
      },
      60);
  const auto began = std::make_shared<std::vector<std::atomic<bool>>>(kKinds);
  for (int k = 0; k < kKinds; ++k) kinds[k].ask([began, k] { (*began)[k] = true; });
  qvtest::poll_until(
      [began] {
        for (const auto& b : *began)
          if (!b) return false;
        return true;
      },
      30);
  std::string late;
  for (int k = 0; k < kKinds; ++k)
    if (!(*began)[k]) late += std::string(" [") + kinds[k].what + "]";
  load.release();
  load.join();
  busy.end();
  *released = true;
  wakeParkedThreads();
  // What was asked ends before the harness does.
  awaitSdkStart();
  platform_test::waitFileWriterIdle(file);
  EXPECT_TRUE(QVDBManager::shareDBManager()->waitOpenEnded(60));
  QVDBManager::setOpenHook(nullptr);
  QVDBManager::closeShared();
  EXPECT_TRUE(platform_test::joinAllThreads(60));
  ASSERT_TRUE(filled) << "the shared work never took every shared spare with more waiting";
  EXPECT_TRUE(late.empty()) << "waited for the load's end:" << late;
}

}  // namespace
}  // namespace app_test
