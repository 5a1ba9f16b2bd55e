// User defaults, kept in a property list under Library/Preferences and saved
// after every change by the file's writer (see FileWriter): a change is seen
// at once by every reader, none of which waits for the disk, and the file
// ends with the last change. A file that cannot be read is never written
// over: the run goes on with what it sets, and each save reads the file
// again first.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/plist.h"

class NSUserDefaults : public std::enable_shared_from_this<NSUserDefaults> {
 public:
  static NSUserDefaults& standardUserDefaults();
  PlistValue objectForKey(const std::string& key);
  // Text of a string value (a number's decimal text), else "".
  std::string stringForKey(const std::string& key);
  // A number, or a text's integer value; 0 when absent.
  int64_t integerForKey(const std::string& key);
  void setObject(const std::string& key, const PlistValue& value);
  void removeObjectForKey(const std::string& key);
  // Hands a save over; false while the file cannot be read (the save reads
  // it again first).
  bool synchronize();

 private:
  NSUserDefaults() = default;
  // Lock held: lays the changes made while the file could not be read over
  // what it read (`r`); false when it still cannot be read.
  bool take(const PlistFileRead& r);
  PlistFileRead read() const;
  void handSave();
  void save();  // on the file's writer
  std::mutex m_;
  std::string path_;
  PlistValue::Dictionary values_;
  bool loaded_ = false;
  // Changes made, and the last of them the writer has saved.
  uint64_t changes_ = 0;
  uint64_t saved_ = 0;
  // While the file could not be read: the keys set or removed (none) since,
  // to lay over the file's values once it can be.
  PlistValue::Dictionary pending_;
};
