// Threads the SDK starts while a large library's load holds thread starts
// (slow_load_run.h): whether they begin during the hold, as they do on the
// SDK's spare threads.
#pragma once
#include <chrono>
#include <functional>

#include "tests/support/slow_load_run.h"

namespace qvtest {

// Waits, within `bound`, until `done` holds; its last look decides.
bool holds_within(const std::function<bool()>& done,
                  std::chrono::seconds bound = std::chrono::seconds(30));

// Starts `n` pj2 threads while `load` holds thread starts and joins them;
// how many began before its relocation ended. Each keeps its thread until
// all were started, so that no spare serves two of them one after the
// other.
int pj2_threads_begun_during(const SlowLoad& load, int n);

}  // namespace qvtest
