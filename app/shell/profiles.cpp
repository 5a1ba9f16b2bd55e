#include "app/shell/profiles.h"

#include "platform/foundation/files.h"

using P = PlistValue;

PlistValue toPlist(const StoredAccount& a) {
  return P::array({P::string(a.user), P::string(a.password), P::boolean(a.remember), P::string(""),
                   P::date(a.signedIn), P::string("")});
}

std::optional<StoredAccount> storedAccountFrom(const PlistValue& v) {
  if (v.type() != P::Type::Array || v.count() != 6) return std::nullopt;
  for (size_t i : {0u, 1u, 3u, 5u})
    if (v.at(i).type() != P::Type::String) return std::nullopt;
  StoredAccount a;
  // The box is a boolean number: either form reads as an integer.
  switch (v.at(2).type()) {
    case P::Type::Bool:
      a.remember = v.at(2).asBool();
      break;
    case P::Type::Integer:
      a.remember = v.at(2).asInteger() != 0;
      break;
    default:
      return std::nullopt;
  }
  if (v.at(4).type() != P::Type::Date) return std::nullopt;
  a.user = v.at(0).asString();
  a.password = v.at(1).asString();
  a.signedIn = v.at(4).asDate();
  return a;
}

PlistValue toPlist(const NotificationEntry& e) {
  return P::array(
      {P::string(e.user), P::string(e.pushes), P::string(e.sound), P::string(e.signedIn)});
}

std::optional<NotificationEntry> notificationEntryFrom(const PlistValue& v) {
  if (v.type() != P::Type::Array || v.count() != 4) return std::nullopt;
  for (size_t i = 0; i < 4; ++i)
    if (v.at(i).type() != P::Type::String) return std::nullopt;
  return NotificationEntry{v.at(0).asString(), v.at(1).asString(), v.at(2).asString(),
                           v.at(3).asString()};
}

std::optional<StoredAccount> readCurUserFile(const std::string& path) {
  return storedAccountFrom(NSPropertyListSerialization::propertyListWithContentsOfFile(path));
}

bool writeCurUserFile(const std::string& path, const StoredAccount& a) {
  return NSPropertyListSerialization::writeToFile(toPlist(a), path, true);
}

namespace {
template <class T, class F>
std::optional<std::map<std::string, T>> read_map(const std::string& path, F from) {
  const P v = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  if (v.type() != P::Type::Dictionary) return std::nullopt;
  std::map<std::string, T> out;
  for (auto& [k, item] : v.asDictionary())
    if (auto e = from(item)) out.emplace(k, *e);
  return out;
}

template <class T>
bool write_map(const std::string& path, const std::map<std::string, T>& m) {
  P::Dictionary d;
  for (auto& [k, e] : m) d[k] = toPlist(e);
  return NSPropertyListSerialization::writeToFile(P::dictionary(std::move(d)), path, true);
}
}  // namespace

std::optional<std::map<std::string, StoredAccount>> readUserProfileFile(const std::string& path) {
  return read_map<StoredAccount>(path, storedAccountFrom);
}

bool writeUserProfileFile(const std::string& path, const std::map<std::string, StoredAccount>& m) {
  return write_map(path, m);
}

std::optional<std::map<std::string, NotificationEntry>> readNotificationFile(
    const std::string& path) {
  return read_map<NotificationEntry>(path, notificationEntryFrom);
}

bool writeNotificationFile(const std::string& path,
                           const std::map<std::string, NotificationEntry>& m) {
  return write_map(path, m);
}

std::optional<std::vector<std::string>> readSettingFile(const std::string& path) {
  const P v = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  if (v.type() != P::Type::Array) return std::nullopt;
  std::vector<std::string> out;
  for (auto& item : v.asArray()) {
    if (item.type() != P::Type::String) return std::nullopt;
    out.push_back(item.asString());
  }
  return out;
}

bool writeSettingFile(const std::string& path, const std::vector<std::string>& list) {
  P::Array a;
  for (auto& s : list) a.push_back(P::string(s));
  return NSPropertyListSerialization::writeToFile(P::array(std::move(a)), path, true);
}

std::string profileFilePath(const std::string& name) {
  return NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true)[0] + "/" +
         name + ".plist";
}
