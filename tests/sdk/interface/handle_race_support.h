// Calls on a handle racing its close on another thread, for the handle
// suites.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "tests/sdk/runtime/async_test_support.h"

namespace handlerace {

using call_fn = std::function<int()>;

// Runs `calls` in turn on one thread until one answers -1 (the holder is
// empty), while `close` runs on another thread from the same moment. Every
// answer must be in `allowed`; the close itself must succeed.
inline void race_calls_with_close(const char* what, const std::vector<call_fn>& calls,
                                  const call_fn& close, const std::set<int>& allowed) {
  std::map<int, int> seen;
  int closed = 1;
  asynctest::race(
      [&] {
        for (size_t i = 0;; ++i) {
          const int r = calls[i % calls.size()]();
          ++seen[r];
          if (r == SDK_ERR_EMPTY_HANDLE) break;
        }
      },
      [&] { closed = close(); });
  EXPECT_EQ(SDK_OK, closed) << what;
  for (const auto& [code, n] : seen)
    EXPECT_EQ(1u, allowed.count(code))
        << what << " answered 0x" << std::hex << code << std::dec << " (" << n << " times)";
}

}  // namespace handlerace
