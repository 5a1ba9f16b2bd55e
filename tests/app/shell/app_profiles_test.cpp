// The four profile files, the address split, the MD5 text and byte counts
// for display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>

#include "app/shell/profiles.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/traffic.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/file_writer.h"
#include "platform/foundation/plist.h"
#include "platform/harness/harness.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/support/main_loop_wait.h"

namespace {

using P = PlistValue;

// Compares all four stored fields. Every check of an account read back uses it.
bool operator_eq(const StoredAccount& a, const StoredAccount& b) {
  return a.user == b.user && a.password == b.password && a.remember == b.remember &&
         a.signedIn == b.signedIn;
}

// Returns only the permission bits, or 0 when stat fails, so a missing file fails the 0600 checks
// instead of passing them.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(Profiles, AllFourShapesRoundTrip) {
  platform_test::Harness h{app_test::withEventWaits({})};
  const std::string dir = h.root();
  // b has a non-ASCII user, an empty password and remember off, so the round trip covers those
  // cases too.
  const StoredAccount a{"demo", "secret", true, NSDate::dateWithTimeIntervalSince1970(1420106400)};
  const StoredAccount b{"用户", "", false, NSDate::dateWithTimeIntervalSince1970(1419000000)};

  writeCurUserFile(dir + "/curuserfile.plist", a);
  auto cur = readCurUserFile(dir + "/curuserfile.plist");
  ASSERT_TRUE(cur);
  // Read straight after the write, before the writer has been waited for, and the account already
  // comes back whole.
  EXPECT_TRUE(operator_eq(*cur, a));
  // Stored exactly as six items, by the file's writer.
  platform_test::waitFileWriterIdle(dir + "/curuserfile.plist");
  auto raw =
      NSPropertyListSerialization::propertyListWithContentsOfFile(dir + "/curuserfile.plist");
  // The six items are the user, the password, remember as a boolean, an empty string, the
  // signed-in date and another empty string.
  EXPECT_EQ(raw, P::array({P::string("demo"), P::string("secret"), P::boolean(true), P::string(""),
                           P::date(a.signedIn), P::string("")}));

  ASSERT_TRUE(writeUserProfileFile(dir + "/userprofile.plist", {{"demo", a}, {"用户", b}}));
  auto profiles = readUserProfileFile(dir + "/userprofile.plist");
  ASSERT_TRUE(profiles);
  ASSERT_EQ(profiles->size(), 2u);
  EXPECT_TRUE(operator_eq(profiles->at("用户"), b));

  const NotificationEntry n{"demo", "0", "bell", "1"};
  ASSERT_TRUE(writeNotificationFile(dir + "/notificationfile.plist", {{"demo", n}}));
  auto notes = readNotificationFile(dir + "/notificationfile.plist");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->at("demo").pushes, "0");
  EXPECT_EQ(notes->at("demo").sound, "bell");
  EXPECT_EQ(notes->at("demo").signedIn, "1");
  // An entry made without a sound gets defaultSound.
  EXPECT_EQ(NotificationEntry{}.sound, "defaultSound");

  ASSERT_TRUE(writeSettingFile(dir + "/settingfile.plist", {"a:1", "b"}));
  EXPECT_EQ(readSettingFile(dir + "/settingfile.plist"), (std::vector<std::string>{"a:1", "b"}));

  // Every file is written readable and writable by its owner only.
  for (const char* f : {"curuserfile", "userprofile", "notificationfile", "settingfile"})
    EXPECT_EQ(modeOf(dir + "/" + f + ".plist"), 0600u) << f;
}

// A stored account needs exactly six items, a string password, a remember that is a boolean or a
// number but not a string, and a date in fifth place; a dictionary or a bare string is no account.
// A notification entry needs four items, all strings.
TEST(Profiles, WrongShapesCountAsMissing) {
  const P date = P::date(NSDate::dateWithTimeIntervalSince1970(1));
  const P good =
      P::array({P::string("u"), P::string("p"), P::integer(1), P::string(""), date, P::string("")});
  EXPECT_TRUE(storedAccountFrom(good));
  EXPECT_TRUE(storedAccountFrom(good)->remember);  // a number reads as the box
  const P bad[] = {
      P::array({P::string("u"), P::string("p"), P::integer(1), P::string(""), date}),  // five items
      P::array({P::string("u"), P::integer(7), P::integer(1), P::string(""), date, P::string("")}),
      P::array(
          {P::string("u"), P::string("p"), P::string("1"), P::string(""), date, P::string("")}),
      P::array({P::string("u"), P::string("p"), P::integer(1), P::string(""), P::string("x"),
                P::string("")}),
      P::dictionary({{"u", P::string("p")}}),
      P::string("u"),
  };
  for (const auto& v : bad) EXPECT_FALSE(storedAccountFrom(v));
  EXPECT_FALSE(notificationEntryFrom(P::array({P::string("u"), P::string("1"), P::string("s")})));
  EXPECT_FALSE(notificationEntryFrom(
      P::array({P::string("u"), P::boolean(true), P::string("s"), P::string("1")})));

  platform_test::Harness h{app_test::withEventWaits({})};
  const std::string dir = h.root();
  // A bad entry is left out; the others stay.
  NSPropertyListSerialization::writeToFile(P::dictionary({{"ok", good}, {"bad", P::integer(1)}}),
                                           dir + "/userprofile.plist", true);
  auto profiles = readUserProfileFile(dir + "/userprofile.plist");
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->size(), 1u);
  EXPECT_EQ(profiles->count("ok"), 1u);
  // A top level of the wrong kind, or no file, is missing.
  NSPropertyListSerialization::writeToFile(P::array(), dir + "/notificationfile.plist", true);
  EXPECT_FALSE(readNotificationFile(dir + "/notificationfile.plist"));
  EXPECT_FALSE(readUserProfileFile(dir + "/none.plist"));
  // A setting list with one item that is not a string reads as missing as a whole, while the user
  // profile drops only its bad entry.
  NSPropertyListSerialization::writeToFile(P::array({P::string("a"), P::integer(2)}),
                                           dir + "/settingfile.plist", true);
  EXPECT_FALSE(readSettingFile(dir + "/settingfile.plist"));
  // A six-item array at the top level is a current account; a dictionary there is not.
  NSPropertyListSerialization::writeToFile(good, dir + "/curuserfile.plist", true);
  EXPECT_TRUE(readCurUserFile(dir + "/curuserfile.plist"));
  NSPropertyListSerialization::writeToFile(P::dictionary(), dir + "/curuserfile.plist", true);
  EXPECT_FALSE(readCurUserFile(dir + "/curuserfile.plist"));
}

// One row a store of the stores' writer: hands a change adding `tag`, whose
// value on the main thread goes to `onMain`; and what the file holds.
struct WriterRow {
  // Names the store, and also the file under the harness root.
  const char* name;
  std::function<void(const std::string& path, const std::string& tag,
                     std::function<void(std::string)> onMain)>
      hand;
  // Reads the file back as the same text as onMain's, or "none" when it reads as missing.
  std::function<std::string(const std::string& path)> read;
};

// Appends a ';' after each key, so the keys a and b give "a;b;".
template <class Map>
std::string keysOf(const Map& m) {
  std::string out;
  for (auto& [k, v] : m) out += k + ";";
  return out;
}

// Each row hands a change of three parts: the edit that adds the tag, an empty map or list, and
// the main-thread callback that turns the contents into text.
std::vector<WriterRow> writerRows() {
  // The account stored under every tag; only its key is compared.
  const StoredAccount account{"u", "", false, NSDate::dateWithTimeIntervalSince1970(1)};
  return {
      {"userprofile",
       [account](const std::string& path, const std::string& tag, auto onMain) {
         changeUserProfileFile(path, {[tag, account](AccountMap& m) { m[tag] = account; },
                                      AccountMap{},
                                      [onMain](const AccountMap& m) { onMain(keysOf(m)); }});
       },
       [](const std::string& path) {
         const auto m = readUserProfileFile(path);
         return m ? keysOf(*m) : "none";
       }},
      {"notificationfile",
       [](const std::string& path, const std::string& tag, auto onMain) {
         changeNotificationFile(
             path, {[tag](NotificationMap& m) { m[tag] = NotificationEntry{tag}; },
                    NotificationMap{}, [onMain](const NotificationMap& m) { onMain(keysOf(m)); }});
       },
       [](const std::string& path) {
         const auto m = readNotificationFile(path);
         return m ? keysOf(*m) : "none";
       }},
      {"settingfile",
       [](const std::string& path, const std::string& tag, auto onMain) {
         // The setting list is joined in its own order, so the text shows the order in which the
         // tags were appended.
         auto joined = [](const AddressList& l) {
           std::string out;
           for (auto& a : l) out += a + ";";
           return out;
         };
         changeSettingFile(path, {[tag](AddressList& l) { l.push_back(tag); }, AddressList{},
                                  [onMain, joined](const AddressList& l) { onMain(joined(l)); }});
       },
       [](const std::string& path) {
         const auto list = readSettingFile(path);
         if (!list) return std::string("none");
         std::string out;
         for (auto& a : *list) out += a + ";";
         return out;
       }},
  };
}

// A change handed over from another thread whose write is held, then one
// from the main thread: the main thread does not wait, a reader sees both
// at once, both reach the file in that order, and only the value written
// last is given back.
TEST(StoreWriter, ChangesOfTwoThreadsBothSurviveInTheOrderHandedOver) {
  platform_test::Harness h{app_test::withEventWaits({})};
  for (const WriterRow& row : writerRows()) {
    SCOPED_TRACE(row.name);
    const std::string path = h.root() + "/" + row.name + ".plist";
    std::mutex m;
    std::vector<std::string> events;
    auto note = [&](const std::string& e) {
      std::lock_guard<std::mutex> l(m);
      events.push_back(e);
    };
    std::atomic<bool> release{false};
    std::atomic<int> writes{0};
    app_test::WriteHookGuard guard{[&] { release = true; }};
    // Records where each write of this path runs. A write on the main thread is noted as a
    // failure. The first background write is parked until release, so change a stays unwritten
    // while b is handed over.
    platform_test::setPlistWriteHook([&](const std::string& p) {
      if (p != path) return;
      if (NSThread::isMainThread()) {
        note("write on the main thread");
        return;
      }
      note("write " + std::to_string(++writes));
      if (writes == 1) parkThreadUntil([&] { return release.load(); });
    });
    std::vector<std::string> given;
    auto onMain = [&](std::string v) { given.push_back(std::move(v)); };
    // Change a comes from a background thread, and its write parks in the hook; b then comes from
    // the main thread.
    performSelectorInBackground("hand a", [&] { row.hand(path, "a", onMain); });
    h.settle();
    row.hand(path, "b", onMain);
    // Noted after hand returns, so the order of events shows whether the main thread waited for
    // the parked write.
    note("b handed over");
    h.settle();
    // Whoever reads next sees both changes, though neither is written yet.
    EXPECT_EQ(row.read(path), "a;b;");
    release = true;
    wakeParkedThreads();
    h.settle();
    // There are exactly two writes, both off the main thread, and the second comes after b was
    // handed over; the read that follows shows it carries both tags.
    EXPECT_EQ(events, (std::vector<std::string>{"write 1", "b handed over", "write 2"}));
    EXPECT_EQ(row.read(path), "a;b;");
    EXPECT_EQ(given, (std::vector<std::string>{"a;b;"}));
  }
}

// The process's end beside a change still queued: "" when it was written
// within the end's grace, or what went wrong.
std::string end_with_a_change_queued() {
  // Never destroyed: the process ends with the writer waiting for its end.
  auto* h = new platform_test::Harness{app_test::withEventWaits({})};
  const std::string path = h->root() + "/userprofile.plist";
  std::atomic<bool> ending{false};
  // The write begins only once the end has: the end must wait for it.
  platform_test::setPlistWriteHook([&](const std::string& p) {
    if (p == path) parkThreadUntil([&] { return ending.load(); });
  });
  // The callback runs when the end begins. It releases the parked write, so the write can finish
  // only while the end is waiting.
  platform_test::setEndingThreadsGrace(60, [&] {
    ending = true;
    wakeParkedThreads();
  });
  // The ticket reports whether this particular change has been written.
  auto ticket = changeUserProfileFile(
      path, {[](AccountMap& m) { m["late"] = {}; }, AccountMap{}, nullptr});
  // Each check returns its own text, so the child's stderr names the step that failed.
  if (!endThreadsBeforeExit()) return "the end's grace ran out";
  if (!ticket.done()) return "the end did not wait for the writer";
  auto stored = readUserProfileFile(path);
  if (!stored || !stored->count("late")) return "the queued change was lost";
  return "";
}

// The end is for the rest of the process, so it runs in a child.
TEST(StoreWriterDeathTest, AChangeQueuedAtTheEndIsWritten) {
  // In the threadsafe style the block runs in a fresh child process. _Exit ends the child at once
  // with the code, running no destructors or exit handlers, and stderr must contain "written".
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fault = end_with_a_change_queued();
        std::fprintf(stderr, "%s\n", fault.empty() ? "written" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "written");
}

// The process's end with a user default and a current account still
// queued, their writes begun only once the end has: "" when both were
// written within the end's grace, or what went wrong.
std::string end_with_settings_queued() {
  // Never destroyed: the process ends with the writers waiting for its end.
  auto* h = new platform_test::Harness{app_test::withEventWaits({})};
  const std::string cur = h->root() + "/curuserfile.plist";
  const std::string prefs = h->root() + "/Library/Preferences/app.plist";
  NSUserDefaults::standardUserDefaults();  // read before the hook holds
  std::atomic<bool> ending{false}, on_main{false};
  // Every off-main-thread write of any path parks until the end begins. A main-thread write is
  // only noted, and then the function fails at once.
  platform_test::setPlistWriteHook([&](const std::string&) {
    if (NSThread::isMainThread()) {
      on_main = true;
      return;
    }
    parkThreadUntil([&] { return ending.load(); });
  });
  platform_test::setEndingThreadsGrace(60, [&] {
    ending = true;
    wakeParkedThreads();
  });
  NSUserDefaults::standardUserDefaults().setObject("PTZSpeed", P::integer(7));
  writeCurUserFile(cur, {"bob", "pb", true, NSDate::dateWithTimeIntervalSince1970(1)});
  if (on_main) return "written on the main thread";
  if (!endThreadsBeforeExit()) return "the end's grace ran out";
  // Both values are read straight from their files, so only writes that reached the disk count.
  if (NSPropertyListSerialization::propertyListWithContentsOfFile(prefs)["PTZSpeed"].asInteger() !=
      7)
    return "the user default was lost";
  auto a = storedAccountFrom(NSPropertyListSerialization::propertyListWithContentsOfFile(cur));
  if (!a || a->user != "bob") return "the current account was lost";
  return "";
}

TEST(StoreWriterDeathTest, SettingsQueuedAtTheEndAreWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fault = end_with_settings_queued();
        std::fprintf(stderr, "%s\n", fault.empty() ? "written" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "written");
}

// An address splits at its only colon. With no colon, or more than one, the whole text is the host
// and the port is 80. A port outside 1 to 65535, a negative port or an empty one reads as 0, and
// digits followed by other characters keep the digits.
TEST(HostPort, Splitting) {
  struct {
    const char* address;
    const char* host;
    uint16_t port;
  } const rows[] = {
      {"platform.example:8080", "platform.example", 8080},
      {"platform.example", "platform.example", 80},
      {"a:b:c", "a:b:c", 80},
      {"10.0.0.1:1", "10.0.0.1", 1},
      {"10.0.0.1:65535", "10.0.0.1", 65535},
      {"10.0.0.1:65536", "10.0.0.1", 0},  // would wrap to 0 at 16 bits anyway
      {"10.0.0.1:65617", "10.0.0.1", 0},  // would wrap to 81
      {"10.0.0.1:0", "10.0.0.1", 0},
      {"10.0.0.1:-80", "10.0.0.1", 0},
      {"10.0.0.1:", "10.0.0.1", 0},
      {"10.0.0.1:8080x", "10.0.0.1", 8080},
      {"", "", 80},
      {":9", "", 9},
  };
  for (const auto& r : rows) {
    const HostPort hp = splitHostPort(r.address);
    EXPECT_EQ(hp.host, r.host) << r.address;
    EXPECT_EQ(hp.port, r.port) << r.address;
  }
}

// Every digest is 32 upper-case hexadecimal characters; the last row hashes a non-ASCII text.
TEST(Md5Text, Vectors) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {"中文", "A7BAC2239FCDCB3A067903D8077C4A07"},
  };
  for (auto& [text, hex] : rows) {
    const std::string md = QVAppDelegate::GetStrMD5(text);
    EXPECT_EQ(md, hex) << text;
    EXPECT_EQ(md.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
}

// Below 1024 a count stays in bytes with no decimals, and so do the negative counts shown, down to
// -2147483648. From 1024 it is KB with one decimal, from 1048576 MB with two, and from 1073741824
// GB with three.
TEST(ByteUnits, Table) {
  const std::pair<int64_t, const char*> rows[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1.0KB"},
      {1048575, "1024.0KB"},
      {1048576, "1.00MB"},
      {1073741823, "1024.00MB"},
      {1073741824, "1.000GB"},
      {-5, "-5B"},
      {-2147483648LL, "-2147483648B"},
      {3221225472LL, "3.000GB"},  // past 32 bits
      {5368709120LL, "5.000GB"},
  };
  // The unit is chosen before rounding: 1048575 bytes is 1023.999 KB, which prints as 1024.0KB,
  // not 1.00MB. The last rows are past 32 bits, for example 3221225472 = 3 × 1073741824, which
  // gives 3.000GB.
  for (auto& [n, text] : rows) EXPECT_EQ(bytesToAvaiUnit(n), text) << n;
}

}  // namespace
