// Threads the SDK starts while a large library's load holds thread starts
// (slow_load_run.h): whether they begin during the hold, as they do on the
// SDK's spare threads.
#pragma once
#include <string>

namespace qvtest {

// Loads `library` with a relocation 5 s long and, once it holds thread
// starts, starts `n` pj2 threads and joins them, then waits for the load's
// end: how many began before its relocation ended; -1 when the load was
// not seen holding. Each keeps its thread until all were started, so that
// no spare serves two of them one after the other.
int pj2_threads_begun_during_a_load(const std::string& library, int n);

}  // namespace qvtest
