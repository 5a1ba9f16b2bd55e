#include "platform/foundation/defaults.h"

#include <memory>

#include "platform/core/log.h"
#include "platform/core/shared.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/strings.h"

namespace {
std::mutex& shared_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::unique_ptr<NSUserDefaults>& shared() {
  static auto* p = new std::unique_ptr<NSUserDefaults>;
  return *p;
}
}  // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  std::lock_guard<std::mutex> l(shared_mutex());
  if (!shared()) {
    shared().reset(new NSUserDefaults);
    std::string id =
        NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier").asString();
    if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') id = "app";
    const std::string dir =
        NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true)[0] +
        "/Preferences";
    shared()->path_ = dir + "/" + id + ".plist";
    NSPropertyListSerialization::removeAtomicWriteLeftovers(shared()->path_);
    {
      std::lock_guard<std::mutex> l2(shared()->m_);
      shared()->load();
    }
    platform_test::addResetHook([] {
      std::lock_guard<std::mutex> l2(shared_mutex());
      shared().reset();
    });
  }
  return *shared();
}

PlistValue NSUserDefaults::objectForKey(const std::string& key) {
  std::lock_guard<std::mutex> l(m_);
  auto it = values_.find(key);
  return it == values_.end() ? PlistValue() : it->second;
}

std::string NSUserDefaults::stringForKey(const std::string& key) {
  const PlistValue v = objectForKey(key);
  switch (v.type()) {
    case PlistValue::Type::String:
      return v.asString();
    case PlistValue::Type::Integer:
      return std::to_string(v.asInteger());
    default:
      return {};
  }
}

int64_t NSUserDefaults::integerForKey(const std::string& key) {
  const PlistValue v = objectForKey(key);
  switch (v.type()) {
    case PlistValue::Type::Integer:
      return v.asInteger();
    case PlistValue::Type::Real:
      return static_cast<int64_t>(v.asReal());
    case PlistValue::Type::Bool:
      return v.asBool() ? 1 : 0;
    case PlistValue::Type::String:
      return integerValue(v.asString());
    default:
      return 0;
  }
}

bool NSUserDefaults::load() {
  const PlistFileRead r = readPlistStore(
      path_, [](const PlistValue& v) { return v.type() == PlistValue::Type::Dictionary; });
  if (r.status == PlistFileRead::Status::Unreadable) return false;
  PlistValue::Dictionary values = r.value.asDictionary();
  for (auto& [key, value] : pending_) {
    if (value.isNone())
      values.erase(key);
    else
      values[key] = value;
  }
  values_ = std::move(values);
  pending_.clear();
  loaded_ = true;
  return true;
}

void NSUserDefaults::setObject(const std::string& key, const PlistValue& value) {
  std::lock_guard<std::mutex> l(m_);
  if (value.isNone())
    values_.erase(key);
  else
    values_[key] = value;
  if (!loaded_) pending_[key] = value;
  save();
}

void NSUserDefaults::removeObjectForKey(const std::string& key) { setObject(key, PlistValue()); }

bool NSUserDefaults::synchronize() {
  std::lock_guard<std::mutex> l(m_);
  return save();
}

bool NSUserDefaults::save() {
  if (!loaded_ && !load()) {
    NSLog("user defaults not saved: %s cannot be read", path_.c_str());
    return false;
  }
  const auto slash = path_.rfind('/');
  NSFileManager::defaultManager().createDirectoryAtPath(path_.substr(0, slash), true);
  const bool ok =
      NSPropertyListSerialization::writeToFile(PlistValue::dictionary(values_), path_, true);
  if (!ok) NSLog("user defaults not saved");
  return ok;
}
