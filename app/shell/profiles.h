// The shapes of the remembered-state property lists in Documents:
// "curuserfile" (one account), "userprofile" (accounts by user name),
// "notificationfile" (notification settings by user name) and "settingfile"
// (platform addresses). A file or an entry of the wrong shape or item type
// counts as missing. Every write is atomic with mode 0600.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/date.h"
#include "platform/foundation/plist.h"

// Six items: user, password ("" when not remembered), remember box,
// "", sign-in date, "".
struct StoredAccount {
  std::string user;
  std::string password;
  bool remember = false;
  NSDate signedIn;
};

// Four texts: user, pushes wanted "1"/"0", ring-tone name, signed in on this
// phone "1"/"0".
struct NotificationEntry {
  std::string user;
  std::string pushes = "1";
  std::string sound = "defaultSound";
  std::string signedIn = "0";
};

PlistValue toPlist(const StoredAccount& a);
std::optional<StoredAccount> storedAccountFrom(const PlistValue& v);
PlistValue toPlist(const NotificationEntry& e);
std::optional<NotificationEntry> notificationEntryFrom(const PlistValue& v);

std::optional<StoredAccount> readCurUserFile(const std::string& path);
bool writeCurUserFile(const std::string& path, const StoredAccount& a);

// Entries of the wrong shape are left out; a file whose top level is not a
// dictionary is missing.
std::optional<std::map<std::string, StoredAccount>> readUserProfileFile(const std::string& path);
bool writeUserProfileFile(const std::string& path, const std::map<std::string, StoredAccount>& m);

std::optional<std::map<std::string, NotificationEntry>> readNotificationFile(
    const std::string& path);
bool writeNotificationFile(const std::string& path,
                           const std::map<std::string, NotificationEntry>& m);

// A list of texts; any other item makes the file missing.
std::optional<std::vector<std::string>> readSettingFile(const std::string& path);
bool writeSettingFile(const std::string& path, const std::vector<std::string>& list);

// Reading a store as the pages do: a file that cannot be read is left as it
// is for the whole run, and one read whole but not of the store's shape is
// moved aside (".damaged") and counts as missing. Both are logged.
enum class StoreState { Read, Missing, Unreadable };
template <class T>
struct StoreLoad {
  StoreState state = StoreState::Missing;
  T value{};  // what was read; empty otherwise
};
using AccountMap = std::map<std::string, StoredAccount>;
using NotificationMap = std::map<std::string, NotificationEntry>;
using AddressList = std::vector<std::string>;

StoreLoad<AccountMap> loadUserProfileFile(const std::string& path);
StoreLoad<NotificationMap> loadNotificationFile(const std::string& path);
StoreLoad<AddressList> loadSettingFile(const std::string& path);

// A change of a store: the file is read again and `change` applied to what
// it holds; when it is missing (or was moved aside) to `fallback`, and when
// there is no fallback nothing is written. A file that cannot be read is
// never written over (logged). The value changed, and whether it was written.
template <class T>
struct StoreUpdate {
  T value{};
  bool written = false;
};
StoreUpdate<AccountMap> updateUserProfileFile(const std::string& path,
                                              const std::optional<AccountMap>& fallback,
                                              const std::function<void(AccountMap&)>& change);
StoreUpdate<NotificationMap> updateNotificationFile(
    const std::string& path, const std::optional<NotificationMap>& fallback,
    const std::function<void(NotificationMap&)>& change);
StoreUpdate<AddressList> updateSettingFile(const std::string& path,
                                           const std::optional<AddressList>& fallback,
                                           const std::function<void(AddressList&)>& change);

// Removes what interrupted atomic writes of the four stores left beside them.
void removeProfileWriteLeftovers();

// "%@/%@.plist" with the first Documents folder and the name.
std::string profileFilePath(const std::string& name);
