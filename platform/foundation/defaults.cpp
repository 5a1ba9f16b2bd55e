/*
 * Keeps one shared store of user defaults, backed by a plist at Library/Preferences/<bundle
 * id>.plist. Values are read once at first use; each change updates memory at once and hands a
 * save to the file writer for that path, which copies the latest values and writes them outside
 * the lock. If the first read fails, changes are kept as pending and replayed over the file's
 * contents once a later read succeeds, so keys on disk are not dropped.
 */
#include "platform/foundation/defaults.h"

#include <memory>

#include "platform/core/log.h"
#include "platform/core/shared.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_writer.h"
#include "platform/foundation/files.h"
#include "platform/foundation/strings.h"

namespace {
std::mutex& shared_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Shared with the saves handed over, which may outlive a test's run.
std::shared_ptr<NSUserDefaults>& shared() {
  static auto* p = new std::shared_ptr<NSUserDefaults>;
  return *p;
}
}  // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  std::lock_guard<std::mutex> l(shared_mutex());
  if (!shared()) {
    shared().reset(new NSUserDefaults);
    std::string id =
        NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier").asString();
    // An id that is empty, contains '/' or starts with '.' becomes "app", keeping the file name a
    // single entry inside Preferences.
    if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') id = "app";
    const std::string dir =
        NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true)[0] +
        "/Preferences";
    const std::string path = dir + "/" + id + ".plist";
    shared()->path_ = path;
    // Leftovers of an interrupted atomic write are removed before the first read.
    NSPropertyListSerialization::removeAtomicWriteLeftovers(path);
    {
      std::lock_guard<std::mutex> l2(shared()->m_);
      // An unreadable file leaves loaded_ false; setObject then records pending changes and save
      // retries the read.
      shared()->take(shared()->read());
    }
    platform_test::addResetHook([path] {
      // A new run reads what this one saved.
      platform_test::waitFileWriterIdle(path);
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
      // Integers come back as decimal text; any other non-string type gives "".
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
      // Reals are truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<int64_t>(v.asReal());
    case PlistValue::Type::Bool:
      return v.asBool() ? 1 : 0;
    case PlistValue::Type::String:
      return integerValue(v.asString());
    default:
      return 0;
  }
}

PlistFileRead NSUserDefaults::read() const {
  return readPlistStore(
      path_, [](const PlistValue& v) { return v.type() == PlistValue::Type::Dictionary; });
}

bool NSUserDefaults::take(const PlistFileRead& r) {
  // Unreadable leaves values, pending changes and loaded_ untouched.
  if (r.status == PlistFileRead::Status::Unreadable) return false;
  PlistValue::Dictionary values = r.value.asDictionary();
  // Pending changes win over the file: file {a: 1, c: 3} with pending {a: none, b: 2} gives {b: 2,
  // c: 3}.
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
  {
    std::lock_guard<std::mutex> l(m_);
    if (value.isNone())
      values_.erase(key);
    else
      values_[key] = value;
    // Until the file has been read, each change is also remembered for take to replay; the counter
    // lets save tell whether anything is newer than the last write.
    if (!loaded_) pending_[key] = value;
    ++changes_;
  }
  // The save is handed over after the lock is released.
  handSave();
}

void NSUserDefaults::removeObjectForKey(const std::string& key) { setObject(key, PlistValue()); }

bool NSUserDefaults::synchronize() {
  bool loaded;
  {
    std::lock_guard<std::mutex> l(m_);
    loaded = loaded_;
  }
  handSave();
  // Returns whether the file has been read; a save is handed over either way.
  return loaded;
}

void NSUserDefaults::handSave() {
  // The closure holds a shared_ptr to this store, keeping it alive after a reset drops the global
  // pointer.
  FileWriter::of(path_).hand([self = shared_from_this()] { self->save(); });
}

void NSUserDefaults::save() {
  // The values are taken under the lock and written outside it: no reader
  // waits for the disk. Each save takes the latest values, so the file ends
  // with the last change, and one that finds them saved already writes
  // nothing.
  PlistValue::Dictionary values;
  uint64_t taken = 0;
  {
    std::unique_lock<std::mutex> l(m_);
    // Nothing newer than the last write: return without touching the disk.
    if (loaded_ && saved_ == changes_) return;
    if (!loaded_) {
      // The read runs unlocked so setters are not blocked on the disk; changes made meanwhile land
      // in pending_ and take replays them.
      l.unlock();
      const PlistFileRead r = read();
      l.lock();
      // Unreadable: the write is skipped, so the file is not replaced by values that never saw its
      // contents.
      if (!take(r)) {
        NSLog("user defaults not saved: %s cannot be read", path_.c_str());
        return;
      }
    }
    values = values_;
    taken = changes_;
  }
  const auto slash = path_.rfind('/');
  // The parent folder is created first, as Preferences may not exist yet.
  NSFileManager::defaultManager().createDirectoryAtPath(path_.substr(0, slash), true);
  if (!NSPropertyListSerialization::writeToFile(PlistValue::dictionary(std::move(values)), path_,
                                                true)) {
    NSLog("user defaults not saved");
    return;
  }
  std::lock_guard<std::mutex> l(m_);
  // Only the count taken before writing is marked saved; a change made during the write leaves
  // changes_ ahead, so the next save writes again.
  saved_ = taken;
}
