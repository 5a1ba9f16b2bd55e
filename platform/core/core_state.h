// The one lock and condition that the clock, the tracked threads and the main
// loop share, so that "everything is parked" can be judged consistently.
#pragma once
#include <condition_variable>
#include <mutex>

namespace platform_detail {

struct CoreState {
  std::mutex m;
  std::condition_variable changed;  // any park, wake, end, post or clock move
};
CoreState& core();

}  // namespace platform_detail
