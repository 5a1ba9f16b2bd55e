// Exceptions of the platform and the handler for those nobody catches.
#pragma once
#include <exception>
#include <string>
#include <vector>

class NSException : public std::exception {
 public:
  NSException(std::string name, std::string reason, std::vector<std::string> callStack = {})
      : name_(std::move(name)), reason_(std::move(reason)), stack_(std::move(callStack)) {}
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const std::vector<std::string>& callStackSymbols() const { return stack_; }
  const char* what() const noexcept override { return reason_.c_str(); }
  // Throws a copy that carries the call stack of this point.
  [[noreturn]] void raise() const;

 private:
  std::string name_, reason_;
  std::vector<std::string> stack_;
};

using NSUncaughtExceptionHandler = void (*)(const NSException&);
// The handler sees an exception nobody caught before the process stops.
void NSSetUncaughtExceptionHandler(NSUncaughtExceptionHandler handler);
NSUncaughtExceptionHandler NSGetUncaughtExceptionHandler();

namespace platform_test {
// What happens to an exception nobody caught, short of stopping: the
// installed handler is given it (any other exception becomes an
// NSException named by its kind). False when no handler is installed.
bool deliverUncaughtException(std::exception_ptr e);
}  // namespace platform_test
