/*
 * Turns an exception that nobody caught into a mail link and asks the application to open it. The
 * link carries device details from the app-info manager and the exception's name, reason and call
 * stack. setDefaultHandler installs UncaughtExceptionHandler as the process-wide handler.
 * reportLink builds the link and reads the recipient and the maker name for the subject from the
 * bundle's Info dictionary, using the header's constants when those are empty.
 */
#include "app/shell/qv_exception_handle.h"

#include "app/shell/app_infomation_manager.h"
#include "platform/device/application.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/strings.h"

namespace {

// Returns the Info value for key, or the fallback when that value reads as an empty string.
std::string infoOr(const char* key, const char* fallback) {
  const std::string v = NSBundle::mainBundle().objectForInfoDictionaryKey(key).asString();
  return v.empty() ? fallback : v;
}

}  // namespace

void QVExceptionHandle::setDefaultHandler() {
  NSSetUncaughtExceptionHandler(&QVExceptionHandle::UncaughtExceptionHandler);
}

NSUncaughtExceptionHandler QVExceptionHandle::getHandler() {
  return NSGetUncaughtExceptionHandler();
}

std::string QVExceptionHandle::applicationDocumentsDirectory() {
  const auto dirs =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  // Takes the last directory the search returns, or an empty string when it returns none.
  return dirs.empty() ? std::string() : dirs.back();
}

std::string QVExceptionHandle::reportLink(const NSException& exception) {
  const auto info = AppInfomationManager::sharedAppInfo();
  std::string stack;
  // Stack lines are joined with HTML line breaks, with none before the first line.
  for (const auto& line : exception.callStackSymbols())
    stack += (stack.empty() ? "" : "<br>") + line;
  const std::string body =
      "感谢您的配合!<br><br><br>设备相关信息:<br>--------------------------<br>IphoneName=" +
      info->userPhoneName() + "<br>SystemName=" + info->deviceName() +
      "<br>SystemVersion=" + info->phoneVersion() + "<br>Model=" + info->phoneModel() +
      "<br>SoftwareVersion=" + info->bundleCurVersion() +
      "<br>--------------------------<br>错误详情:<br>" + exception.name() +
      "<br>--------------------------<br>" + exception.reason() + "<br>---------------------<br>" +
      stack;
  const std::string link = "mailto://" + infoOr("QVSupportMailbox", kSupportMailboxPlaceholder) +
                           "?subject=" + infoOr("QVMakerName", kMakerNamePlaceholder) +
                           "---Bug报告" + "&body=" + body;
  // The whole link is percent-escaped as UTF-8, so the body's non-ASCII text and markup survive
  // inside a URL.
  return stringByAddingPercentEscapesUsingEncoding(link, NSUTF8StringEncoding);
}

void QVExceptionHandle::UncaughtExceptionHandler(const NSException& exception) {
  UIApplication::sharedApplication().openURL(reportLink(exception));
}
