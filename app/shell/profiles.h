// The shapes of the remembered-state property lists in Documents:
// "curuserfile" (one account), "userprofile" (accounts by user name),
// "notificationfile" (notification settings by user name) and "settingfile"
// (platform addresses). A file or an entry of the wrong shape or item type
// counts as missing. Every write is atomic with mode 0600.
#pragma once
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

// "%@/%@.plist" with the first Documents folder and the name.
std::string profileFilePath(const std::string& name);
