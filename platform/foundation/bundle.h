// The application bundle: a folder with an Info.plist and resources.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/plist.h"

class NSBundle {
 public:
  static NSBundle& mainBundle();
  const std::string& bundlePath() const { return path_; }
  // Info.plist with the start-up overrides applied.
  const PlistValue& infoDictionary() const { return info_; }
  const PlistValue& objectForInfoDictionaryKey(const std::string& key) const { return info_[key]; }
  // The resource's path, or "" when it is missing or would resolve outside
  // the bundle.
  std::string pathForResource(const std::string& name, const std::string& type) const;
  // The text for `key` in the strings file `table` ("Localizable" when
  // empty): lines of "key" = "text"; with \" and \n escapes. `value` when
  // the key or the file is missing.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table) const;

 private:
  NSBundle() = default;
  std::string path_;
  PlistValue info_;
};

namespace platform_test {
// Where the main bundle lives; read again on the next mainBundle() after a
// reset.
void setBundlePath(const std::string& path);
// Info keys that replace the bundle's own (e.g. the platform address).
void setInfoOverride(const std::string& key, const PlistValue& value);
void clearInfoOverrides();
}  // namespace platform_test
