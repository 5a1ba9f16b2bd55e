// The app's system-log messages. All of them pass through one sink so that
// tests and the main job can capture them.
#pragma once
#include <functional>
#include <string>

void NSLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace platform_test {
using LogSink = std::function<void(const std::string&)>;
// Replaces the sink (empty: standard error); returns the previous one.
LogSink setLogSink(LogSink sink);
}  // namespace platform_test
