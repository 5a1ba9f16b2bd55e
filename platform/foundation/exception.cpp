/*
 * Builds exceptions that record raw return addresses when raised and turn them into symbol lines
 * only when first read, and routes exceptions nobody catches to an installed handler. here() fills
 * a CallStack with backtrace addresses, and that CallStack is shared by every copy of the
 * exception; callStackSymbols names the addresses once, under the CallStack's lock. Setting a
 * handler installs a terminate handler once. That terminate handler passes the current exception
 * to deliverUncaughtException and then aborts. The handler pointer is atomic, so it is read
 * without a lock when an exception is delivered.
 */
#include "platform/foundation/exception.h"

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/core/shared.h"

struct NSException::CallStack {
  // A deeper stack keeps only the 64 frames backtrace returns first, the innermost ones.
  static constexpr int kFrames = 64;
  void* frames[kFrames];
  int count = 0;
  std::mutex lock;
  // Once named is true, lines is final. An exception built from a given list of lines starts
  // named, so backtrace_symbols never overwrites those lines.
  bool named = false;
  std::vector<std::string> lines;
};

namespace {

// backtrace's first call in a process loads the unwinder through the
// loader; made here, before main, it is not the first call of a thread
// that raises while a library loads.
[[maybe_unused]] const int g_unwinder_loaded = [] {
  void* frame[1];
  return backtrace(frame, 1);
}();

std::shared_ptr<NSException::CallStack> call_stack() {
  auto stack = std::make_shared<NSException::CallStack>();
  stack->count = backtrace(stack->frames, NSException::CallStack::kFrames);
  return stack;
}

std::atomic<NSUncaughtExceptionHandler> g_handler{nullptr};

// Runs for every std::terminate once installed. If there is no current exception (terminate was
// called directly) or no handler, it only aborts.
[[noreturn]] void on_terminate() {
  if (auto e = std::current_exception()) platform_test::deliverUncaughtException(e);
  std::abort();
}

}  // namespace

NSException NSException::here(std::string name, std::string reason) {
  return NSException(std::move(name), std::move(reason), call_stack());
}

// An exception built from given lines never captures or names addresses; an empty list gives an
// empty call stack for good.
NSException::NSException(std::string name, std::string reason, std::vector<std::string> callStack)
    : name_(std::move(name)), reason_(std::move(reason)), stack_(std::make_shared<CallStack>()) {
  stack_->named = true;
  stack_->lines = std::move(callStack);
}

NSException::NSException(std::string name, std::string reason, std::shared_ptr<CallStack> stack)
    : name_(std::move(name)), reason_(std::move(reason)), stack_(std::move(stack)) {}

// The lock lets copies on different threads read at the same time while the names are made only
// once. The returned reference stays valid because lines does not change after named is set.
const std::vector<std::string>& NSException::callStackSymbols() const {
  std::lock_guard<std::mutex> g(stack_->lock);
  if (!stack_->named) {
    stack_->named = true;
    // When backtrace_symbols returns null, named is still set, so the stack stays empty and naming
    // is not tried again.
    if (char** symbols = backtrace_symbols(stack_->frames, stack_->count)) {
      for (int i = 0; i < stack_->count; ++i) stack_->lines.emplace_back(symbols[i]);
      std::free(symbols);
    }
  }
  return stack_->lines;
}

// Throws a new exception whose stack is the one at this raise, not the stack this object carries.
void NSException::raise() const { throw here(name_, reason_); }

void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler handler) {
  static std::once_flag once;
  // The terminate handler is installed on the first call even when the handler given is null;
  // later calls only swap the pointer.
  std::call_once(once, [] { std::set_terminate(on_terminate); });
  g_handler = handler;
  // A new run of the app starts without a handler.
  platform_test::addResetHook([] { g_handler = nullptr; });
}

NSUncaughtExceptionHandler NSGetUncaughtExceptionHandler() { return g_handler; }

namespace platform_test {

bool deliverUncaughtException(std::exception_ptr e) {
  // The handler is read once, so a concurrent change cannot split the null check from the call.
  NSUncaughtExceptionHandler h = g_handler;
  if (!h || !e) return false;
  try {
    // The exception is rethrown only to find its kind. An NSException reaches the handler as it
    // is, with its own stack.
    std::rethrow_exception(e);
  } catch (const NSException& ex) {
    h(ex);
  } catch (const std::exception& ex) {
    // The stack captured here is the stack of this delivery, not the stack of the original throw;
    // the reason is the text from what().
    h(NSException::here("std::exception", ex.what()));
  } catch (...) {
    h(NSException::here("unknown", ""));
  }
  return true;
}

}  // namespace platform_test
