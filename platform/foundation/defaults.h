// User defaults, kept in a property list under Library/Preferences and saved
// on every change. A file that cannot be read is never written over: the run
// goes on with what it sets, and each save reads the file again first.
#pragma once
#include <mutex>
#include <string>

#include "platform/foundation/plist.h"

class NSUserDefaults {
 public:
  static NSUserDefaults& standardUserDefaults();
  PlistValue objectForKey(const std::string& key);
  // Text of a string value (a number's decimal text), else "".
  std::string stringForKey(const std::string& key);
  // A number, or a text's integer value; 0 when absent.
  int64_t integerForKey(const std::string& key);
  void setObject(const std::string& key, const PlistValue& value);
  void removeObjectForKey(const std::string& key);
  bool synchronize();

 private:
  NSUserDefaults() = default;
  // Lock held: reads the file; true once it has been read or found missing
  // (a damaged one is moved aside).
  bool load();
  bool save();  // lock held
  std::mutex m_;
  std::string path_;
  PlistValue::Dictionary values_;
  bool loaded_ = false;
  // While the file could not be read: the keys set or removed (none) since,
  // to lay over the file's values once it can be.
  PlistValue::Dictionary pending_;
};
