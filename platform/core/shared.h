// Process-wide shared instances (the application, defaults, managers) are
// made once per run of the app; the test harness starts a new run by
// dropping them all.
#pragma once
#include <functional>

namespace platform_test {
// Registers how to drop one shared instance.
void addResetHook(std::function<void()> hook);
// Drops every shared instance, newest first.
void resetShared();
}  // namespace platform_test
