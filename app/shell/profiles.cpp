#include "app/shell/profiles.h"

#include "platform/core/log.h"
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
std::optional<std::map<std::string, T>> map_from(const P& v, F from) {
  if (v.type() != P::Type::Dictionary) return std::nullopt;
  std::map<std::string, T> out;
  for (auto& [k, item] : v.asDictionary())
    if (auto e = from(item)) out.emplace(k, *e);
  return out;
}

template <class T, class F>
std::optional<std::map<std::string, T>> read_map(const std::string& path, F from) {
  return map_from<T>(NSPropertyListSerialization::propertyListWithContentsOfFile(path), from);
}

std::optional<AddressList> addresses_from(const P& v) {
  if (v.type() != P::Type::Array) return std::nullopt;
  AddressList out;
  for (auto& item : v.asArray()) {
    if (item.type() != P::Type::String) return std::nullopt;
    out.push_back(item.asString());
  }
  return out;
}

// `from` gives the store's value from a property list, nullopt when the list
// is not of the store's shape.
template <class T, class F>
StoreLoad<T> load_store(const std::string& path, F from) {
  StoreLoad<T> out;
  const PlistFileRead r =
      readPlistStore(path, [&](const PlistValue& v) { return from(v).has_value(); });
  switch (r.status) {
    case PlistFileRead::Status::Ok:
      out.state = StoreState::Read;
      out.value = *from(r.value);
      break;
    case PlistFileRead::Status::Unreadable:
      out.state = StoreState::Unreadable;
      break;
    default:
      out.state = StoreState::Missing;
      break;
  }
  return out;
}

template <class T, class Load, class Write>
StoreUpdate<T> update_store(const std::string& path, const std::optional<T>& fallback,
                            const std::function<void(T&)>& change, Load load, Write write) {
  StoreUpdate<T> out;
  StoreLoad<T> now = load(path);
  if (now.state == StoreState::Unreadable) {
    NSLog("%s: not written, it cannot be read", path.c_str());
    if (fallback) out.value = *fallback;
    change(out.value);
    return out;
  }
  if (now.state == StoreState::Missing && !fallback) return out;
  out.value = now.state == StoreState::Read ? std::move(now.value) : *fallback;
  change(out.value);
  out.written = write(path, out.value);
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
  return addresses_from(NSPropertyListSerialization::propertyListWithContentsOfFile(path));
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

StoreLoad<AccountMap> loadUserProfileFile(const std::string& path) {
  return load_store<AccountMap>(
      path, [](const P& v) { return map_from<StoredAccount>(v, storedAccountFrom); });
}

StoreLoad<NotificationMap> loadNotificationFile(const std::string& path) {
  return load_store<NotificationMap>(
      path, [](const P& v) { return map_from<NotificationEntry>(v, notificationEntryFrom); });
}

StoreLoad<AddressList> loadSettingFile(const std::string& path) {
  return load_store<AddressList>(path, addresses_from);
}

StoreUpdate<AccountMap> updateUserProfileFile(const std::string& path,
                                              const std::optional<AccountMap>& fallback,
                                              const std::function<void(AccountMap&)>& change) {
  return update_store(path, fallback, change, loadUserProfileFile, writeUserProfileFile);
}

StoreUpdate<NotificationMap> updateNotificationFile(
    const std::string& path, const std::optional<NotificationMap>& fallback,
    const std::function<void(NotificationMap&)>& change) {
  return update_store(path, fallback, change, loadNotificationFile, writeNotificationFile);
}

StoreUpdate<AddressList> updateSettingFile(const std::string& path,
                                           const std::optional<AddressList>& fallback,
                                           const std::function<void(AddressList&)>& change) {
  return update_store(path, fallback, change, loadSettingFile, writeSettingFile);
}

void removeProfileWriteLeftovers() {
  for (const char* name : {"curuserfile", "userprofile", "notificationfile", "settingfile"})
    NSPropertyListSerialization::removeAtomicWriteLeftovers(profileFilePath(name));
}
