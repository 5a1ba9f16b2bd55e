// The shapes of the remembered-state property lists in Documents:
// "curuserfile" (one account), "userprofile" (accounts by user name),
// "notificationfile" (notification settings by user name) and "settingfile"
// (platform addresses). A file or an entry of the wrong shape or item type
// counts as missing. Every write is atomic with mode 0600.
#pragma once
#include <functional>
#include <map>
#include <memory>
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

// "curuserfile" has one writer, a thread of its own, to which every thread
// (the main thread too) hands its write or removal without waiting for the
// disk; they reach the file in the order handed over, so it ends with the
// last. A read sees the last one handed over at once.
std::optional<StoredAccount> readCurUserFile(const std::string& path);
void writeCurUserFile(const std::string& path, const StoredAccount& a);
void removeCurUserFile(const std::string& path);
// Edits the property list as it stands (or will once the writes handed over
// are done; none when missing), on the same writer: `edit` gives the list
// to write, or nothing to leave it as it is.
void editCurUserFile(const std::string& path,
                     const std::function<std::optional<PlistValue>(const PlistValue&)>& edit);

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
// moved aside (".damaged") and counts as missing. Both are logged. This and
// the reads above see the changes handed over to the store's writer (below)
// as though they were written.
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

// A store's value after a change, and whether it was written.
template <class T>
struct StoreUpdate {
  T value{};
  bool written = false;
};

// A change of a store ("userprofile", "notificationfile", "settingfile").
// Each store file has one writer, a thread of its own, to which every thread
// (the main thread too) hands its change without waiting for the disk. The
// writer applies the changes one at a time, in the order they were handed
// over, each to what the file holds at that moment: it is read again and
// `change` applied to it; when it is missing (or was moved aside) to
// `fallback`, and when there is no fallback nothing is written. A file that
// cannot be read is never written over (logged). So no change is lost to
// another made meanwhile on another thread. The reads below see the changes
// handed over as though written, without waiting for the writer. Changes
// still queued when the process ends normally are written within the end's
// grace for tracked work.
template <class T>
struct StoreChange {
  // Null: only a missing file is written (the fallback). Readers apply it
  // too, so it depends on its argument alone.
  std::function<void(T&)> change;
  std::optional<T> fallback;
  // Runs on the main thread with the value this change left, unless a later
  // change of the same store with one of these has been handed over by then:
  // an in-memory copy set here ends as the value written last.
  std::function<void(const T&)> latestOnMain;
};

// What became of a change handed over.
template <class T>
class StoreTicket {
 public:
  struct state_t;
  explicit StoreTicket(std::shared_ptr<state_t> s) : s_(std::move(s)) {}
  bool done() const;
  // Parks the calling thread until the writer has applied the change. Never
  // on the main thread, which does not wait for the disk.
  StoreUpdate<T> wait() const;

 private:
  std::shared_ptr<state_t> s_;
};

StoreTicket<AccountMap> changeUserProfileFile(const std::string& path, StoreChange<AccountMap> c);
StoreTicket<NotificationMap> changeNotificationFile(const std::string& path,
                                                    StoreChange<NotificationMap> c);
StoreTicket<AddressList> changeSettingFile(const std::string& path, StoreChange<AddressList> c);

// An edit of the "userprofile" file's property list as it stands (entries of
// other shapes and the unused items kept), on the same writer: `edit` gives
// the list to write, or nothing to leave the file as it is. The value the
// ticket and `latestOnMain` give is the accounts the file then holds, or
// `fallback` when it cannot be read.
StoreTicket<AccountMap> editUserProfilePlist(
    const std::string& path, std::function<std::optional<PlistValue>(const PlistValue&)> edit,
    AccountMap fallback, std::function<void(const AccountMap&)> latestOnMain);

// Removes what interrupted atomic writes of the four stores left beside them.
void removeProfileWriteLeftovers();

// "%@/%@.plist" with the first Documents folder and the name.
std::string profileFilePath(const std::string& name);
