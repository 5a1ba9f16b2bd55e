#include "platform/foundation/exception.h"

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/core/shared.h"

namespace {

std::vector<std::string> call_stack() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  std::vector<std::string> out;
  char** symbols = backtrace_symbols(frames, n);
  if (!symbols) return out;
  for (int i = 0; i < n; ++i) out.emplace_back(symbols[i]);
  std::free(symbols);
  return out;
}

std::atomic<NSUncaughtExceptionHandler> g_handler{nullptr};

[[noreturn]] void on_terminate() {
  if (auto e = std::current_exception()) platform_test::deliverUncaughtException(e);
  std::abort();
}

}  // namespace

void NSException::raise() const { throw NSException(name_, reason_, call_stack()); }

void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler handler) {
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(on_terminate); });
  g_handler = handler;
  // A new run of the app starts without a handler.
  platform_test::addResetHook([] { g_handler = nullptr; });
}

NSUncaughtExceptionHandler NSGetUncaughtExceptionHandler() { return g_handler; }

namespace platform_test {

bool deliverUncaughtException(std::exception_ptr e) {
  NSUncaughtExceptionHandler h = g_handler;
  if (!h || !e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const NSException& ex) {
    h(ex);
  } catch (const std::exception& ex) {
    h(NSException("std::exception", ex.what(), call_stack()));
  } catch (...) {
    h(NSException("unknown", "", call_stack()));
  }
  return true;
}

}  // namespace platform_test
