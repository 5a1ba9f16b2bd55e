// Exceptions of the platform and the handler for those nobody catches.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace platform_test {
bool deliverUncaughtException(std::exception_ptr e);
}  // namespace platform_test

class NSException : public std::exception {
 public:
  NSException(std::string name, std::string reason, std::vector<std::string> callStack = {});
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  // The lines of the call stack where it was raised. A raise keeps only
  // the addresses: naming them takes the dynamic loader's lock, which a
  // library's load holds for seconds, so they are named on the first read.
  const std::vector<std::string>& callStackSymbols() const;
  const char* what() const noexcept override { return reason_.c_str(); }
  // Throws a copy that carries the call stack of this point.
  [[noreturn]] void raise() const;

  struct CallStack;  // shared by copies: the lines are named once

 private:
  NSException(std::string name, std::string reason, std::shared_ptr<CallStack> stack);
  // The uncaught path makes one for an exception of another kind.
  friend bool platform_test::deliverUncaughtException(std::exception_ptr e);
  // One that carries the addresses of its caller's call stack.
  static NSException here(std::string name, std::string reason);

  std::string name_, reason_;
  std::shared_ptr<CallStack> stack_;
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
