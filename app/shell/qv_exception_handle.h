// A crash report: an exception nobody caught becomes a bug-report e-mail,
// filled with the phone's facts, opened through the mail link. The start-up
// does not install it.
#pragma once
#include <string>

#include "platform/foundation/exception.h"

// The report's recipient and the maker's name in its subject; the bundle's
// Info keys "QVSupportMailbox" and "QVMakerName" replace these.
constexpr const char* kSupportMailboxPlaceholder = "support@example.com";
constexpr const char* kMakerNamePlaceholder = "QV";

class QVExceptionHandle {
 public:
  static void setDefaultHandler();
  static NSUncaughtExceptionHandler getHandler();
  static std::string applicationDocumentsDirectory();
  // The percent-escaped mail link that reports the exception.
  static std::string reportLink(const NSException& exception);
  // The handler: opens the report link.
  static void UncaughtExceptionHandler(const NSException& exception);
};
