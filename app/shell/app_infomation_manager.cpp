/*
 * Builds one process-wide AppInfomationManager on first request, filled from the current device's
 * properties and the main bundle's info dictionary. Model names come from machine identifiers
 * through a fixed table. A test reset hook empties the shared pointer, so the next request builds
 * a fresh instance.
 */
#include "app/shell/app_infomation_manager.h"

#include <map>
#include <mutex>

#include "platform/core/shared.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/bundle.h"

namespace {
std::mutex& shared_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<AppInfomationManager>& shared() {
  static auto* p = new std::shared_ptr<AppInfomationManager>;
  return *p;
}

// Reads one key of the main bundle's info dictionary as text.
std::string info(const char* key) {
  return NSBundle::mainBundle().objectForInfoDictionaryKey(key).asString();
}
}  // namespace

std::shared_ptr<AppInfomationManager> AppInfomationManager::sharedAppInfo() {
  std::lock_guard<std::mutex> l(shared_mutex());
  // Only a call that finds the pointer empty builds the instance and registers the hook, both
  // under the mutex, so concurrent first calls share one instance.
  if (!shared()) {
    shared().reset(new AppInfomationManager);
    // The hook takes the same mutex before clearing, so a reset cannot interleave with a first
    // build. Instances already handed out stay alive through their own shared pointers.
    platform_test::addResetHook([] {
      std::lock_guard<std::mutex> l2(shared_mutex());
      shared().reset();
    });
  }
  return shared();
}

// Every field is read once here, so later changes to the device or bundle are not seen by an
// existing instance.
AppInfomationManager::AppInfomationManager() {
  auto& d = UIDevice::currentDevice();
  phoneVersion_ = d.systemVersion();
  userPhoneName_ = d.name();
  deviceName_ = d.systemName();
  phoneModel_ = d.model();
  localPhoneModel_ = d.localizedModel();
  uuid_ = d.identifierForVendor();
  bundleCurName_ = info("CFBundleDisplayName");
  bundleCurVersion_ = info("CFBundleShortVersionString");
  // Comes from the machine identifier, not from the model string read above.
  phoneType_ = currentPhoneType();
  oemServiceUrl_ = info("OMEServiceUrl");
  netStatusUrl_ = info("NetStatusTestUrl");
  pushGatewayServiceUrl_ = info("PushGatewayServiceUrl");
}

std::string AppInfomationManager::QV_DeviceVersionInfo() { return uname_machine(); }

std::string AppInfomationManager::currentPhoneType() { return phoneTypeOf(QV_DeviceVersionInfo()); }

std::string AppInfomationManager::phoneTypeOf(const std::string& machine) {
  static const std::map<std::string, std::string> table = {
      {"i386", "Simulator"},        {"x86_64", "Simulator"},     {"iPhone1,1", "iPhone 1"},
      {"iPhone1,2", "iPhone 3"},    {"iPhone2,1", "iPhone 3S"},  {"iPhone3,1", "iPhone 4"},
      {"iPhone3,2", "iPhone 4"},    {"iPhone4,1", "iPhone 4S"},  {"iPhone5,1", "iPhone 5"},
      {"iPhone5,2", "iPhone 5"},    {"iPhone5,3", "iPhone 5C"},  {"iPhone5,4", "iPhone 5C"},
      {"iPhone6,1", "iPhone 5S"},   {"iPhone6,2", "iPhone 5S"},  {"iPhone7,2", "iPhone6"},
      {"iPhone7,1", "iPhone6Plus"}, {"iPod1,1", "iPod Touch 1"}, {"iPod2,1", "iPod Touch 2"},
      {"iPod3,1", "iPod Touch 3"},  {"iPod4,1", "iPod Touch 4"}, {"iPod5,1", "iPod Touch 5"},
      {"iPad1,1", "iPad 1"},        {"iPad2,1", "iPad 2"},       {"iPad2,2", "iPad 2"},
      {"iPad2,3", "iPad 2"},        {"iPad2,4", "iPad 2"},       {"iPad2,5", "iPad Mini"},
      {"iPad2,6", "iPad Mini"},     {"iPad2,7", "iPad Mini"},    {"iPad3,1", "iPad 3"},
      {"iPad3,2", "iPad 3"},        {"iPad3,3", "iPad 3"},       {"iPad3,4", "iPad 3"},
      {"iPad3,5", "iPad 3"},        {"iPad3,6", "iPad 3"},
  };
  auto it = table.find(machine);
  // An identifier missing from the table is returned raw rather than as an empty string.
  return it == table.end() ? machine : it->second;
}
