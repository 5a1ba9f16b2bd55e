// The app's stores when their files cannot be read, are damaged or are
// missing, and the leftovers of interrupted writes.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/profiles.h"
#include "app/shell/qv_drop_down.h"
#include "app/shell/qv_login_view.h"
#include "platform/core/thread.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/file_writer.h"
#include "platform/foundation/files.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/plist_bytes.h"
#include "tests/support/test_support.h"

namespace app_test {
namespace {

using P = PlistValue;

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string xml(const P& v) { return NSPropertyListSerialization::dataWithPropertyList(v); }

P account(const std::string& user) {
  return toPlist(StoredAccount{user, "", false, NSDate::dateWithTimeIntervalSince1970(1e9)});
}

class StoresTest : public ShellTest {
 public:
  ~StoresTest() override { platform_test::setFileReadFailure(nullptr); }

  void start() {
    d = launch();
    d->setServerStr("10.0.0.5:8080");
    fake->setTree(group(0, "", {group(10, "G", {device(101, "cam1", "SN1")})}));
  }
  std::shared_ptr<QVLoginView> page() {
    return std::dynamic_pointer_cast<QVLoginView>(
        d->navigationControllerLogin()->viewControllers().front());
  }
  // A sign-in, and back to the sign-in page.
  void signIn(const std::string& user) {
    h.type("@textName", user);
    h.type("@userPassword", "pw");
    h.tap("登录");
    h.settle();
    ASSERT_NE(d->navigationControllerLogin()->topViewController(), page()) << "not signed in";
    d->navigationControllerLogin()->popViewControllerAnimated(true);
    h.settle();
  }
  void enterAddress(const std::string& address) {
    page()->SetplatformAction(*h.outlet<UIButton>("btnSetPlatform"));
    h.settle();
    h.type("@textPlatform", address);
    h.tap("确定");
  }
  void failReadsOf(const std::string& path) {
    platform_test::setFileReadFailure(
        [path](const std::string& p) { return p == path ? EACCES : 0; });
  }

  std::shared_ptr<QVAppDelegate> d;
};

// One store: its file, what a valid one and one of the wrong shape hold, a
// write of it later in the run, and what the file holds after each.
struct Store {
  const char* name;
  std::string file;  // below the app root
  P valid;           // holds the entry "old"
  P wrongShape;
  std::function<void(StoresTest&, const std::string& tag)> laterWrite;
  // The file holds the default a start writes.
  std::function<bool(const P&)> isDefault;
  // The file holds the entry "old" and the later write tagged `tag`.
  std::function<bool(const P&, const std::string& tag)> holdsBoth;
};

std::vector<Store> stores() {
  auto keys = [](const P& v) {
    std::vector<std::string> k;
    for (auto& [key, value] : v.asDictionary()) k.push_back(key);
    return k;
  };
  return {
      {"userprofile", "/Documents/userprofile.plist", P::dictionary({{"old", account("old")}}),
       P::array({account("old")}), [](StoresTest& t, const std::string& tag) { t.signIn(tag); },
       [](const P& v) { return v == P::dictionary(); },
       [keys](const P& v, const std::string& tag) {
         return keys(v) == std::vector<std::string>{tag, "old"};
       }},
      {"notificationfile", "/Documents/notificationfile.plist",
       P::dictionary({{"old", toPlist(NotificationEntry{"old", "0", "bell", "0"})}}),
       P::string("old"), [](StoresTest& t, const std::string& tag) { t.signIn(tag); },
       [](const P& v) { return v == P::dictionary(); },
       [keys](const P& v, const std::string& tag) {
         return keys(v) == std::vector<std::string>{tag, "old"} &&
                v["old"] == toPlist(NotificationEntry{"old", "0", "bell", "0"});
       }},
      {"settingfile", "/Documents/settingfile.plist",
       P::array({P::string("old:1"), P::string("old:2")}),
       P::array({P::string("a"), P::integer(2)}),
       [](StoresTest& t, const std::string& tag) { t.enterAddress(tag + ":9"); },
       [](const P& v) { return v == P::array({P::string("127.0.0.1:8080")}); },
       [](const P& v, const std::string& tag) {
         return v == P::array({P::string("old:1"), P::string(tag + ":9")});
       }},
      {"user defaults", "/Library/Preferences/com.example.qvclient.plist",
       P::dictionary({{"PTZSpeed", P::integer(7)}}), P::array({P::integer(7)}),
       [](StoresTest&, const std::string& tag) {
         NSUserDefaults::standardUserDefaults().setObject(tag, P::integer(1));
         // Saved by the file's writer.
         platform_test::waitFileWriterIdle(
             NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true)[0] +
             "/Preferences/com.example.qvclient.plist");
       },
       // The launch sets the record mode when it is absent.
       [](const P& v) {
         return v == P::dictionary({{"remoteRecordModeStatus", P::string("3")}});
       },
       [](const P& v, const std::string& tag) {
         return v["PTZSpeed"] == P::integer(7) && v[tag] == P::integer(1) &&
                v["remoteRecordModeStatus"] == P::string("3");
       }},
  };
}

enum class Damage { Unreadable, Unparsable, WrongShape, Missing };

TEST_F(StoresTest, AFileIsNeverWrittenOverBecauseItCouldNotBeRead) {
  const std::pair<Damage, const char*> damages[] = {{Damage::Unreadable, "unreadable"},
                                                    {Damage::Unparsable, "unparsable"},
                                                    {Damage::WrongShape, "wrong shape"},
                                                    {Damage::Missing, "missing"}};
  for (const Store& s : stores()) {
    for (auto [damage, what] : damages) {
      SCOPED_TRACE(std::string(s.name) + ", " + what);
      const std::string path = h.root() + s.file;
      std::filesystem::remove_all(h.root() + "/Documents");
      std::filesystem::remove_all(h.root() + "/Library");
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::string old;
      switch (damage) {
        case Damage::Unreadable:
          old = xml(s.valid);
          failReadsOf(path);
          break;
        case Damage::Unparsable:
          old = "not a property list\n";
          spit(path + ".damaged", "an earlier one");
          break;
        case Damage::WrongShape:
          old = xml(s.wrongShape);
          break;
        case Damage::Missing:
          break;
      }
      if (damage != Damage::Missing) spit(path, old);
      start();
      switch (damage) {
        case Damage::Unreadable:
          EXPECT_TRUE(h.logContains(path + ": cannot be read (Permission denied)"));
          EXPECT_EQ(qvtest::read_text(path), old);
          s.laterWrite(*this, "new");
          EXPECT_EQ(qvtest::read_text(path), old);
          EXPECT_TRUE(h.logContains(path + ": not written, it cannot be read") ||
                      h.logContains("user defaults not saved: " + path + " cannot be read"));
          // Readable again: the next write keeps what the file held.
          platform_test::setFileReadFailure(nullptr);
          s.laterWrite(*this, "next");
          EXPECT_TRUE(s.holdsBoth(NSPropertyListSerialization::propertyListWithContentsOfFile(path),
                                  "next"))
              << qvtest::read_text(path);
          break;
        case Damage::Unparsable:
        case Damage::WrongShape: {
          const std::string aside =
              path + (damage == Damage::Unparsable ? ".damaged.1" : ".damaged");
          EXPECT_EQ(qvtest::read_text(aside), old);
          EXPECT_TRUE(h.logContains(
              path +
              (damage == Damage::Unparsable ? ": not a property list" : ": not of its shape") +
              "; moved to " + aside));
          if (damage == Damage::Unparsable) {
            EXPECT_EQ(qvtest::read_text(path + ".damaged"), "an earlier one");
          }
          EXPECT_TRUE(
              s.isDefault(NSPropertyListSerialization::propertyListWithContentsOfFile(path)))
              << qvtest::read_text(path);
          break;
        }
        case Damage::Missing:
          EXPECT_TRUE(
              s.isDefault(NSPropertyListSerialization::propertyListWithContentsOfFile(path)))
              << qvtest::read_text(path);
          break;
      }
      platform_test::setFileReadFailure(nullptr);
    }
  }
}

TEST_F(StoresTest, ABinaryProfileIsReadAsItIs) {
  std::filesystem::create_directories(h.documents());
  plist_t root = plist_new_dict();
  plist_t entry = plist_new_array();
  plist_array_append_item(entry, plist_new_string("bin"));
  plist_array_append_item(entry, plist_new_string("secret"));
  plist_array_append_item(entry, plist_new_bool(1));
  plist_array_append_item(entry, plist_new_string(""));
  plist_array_append_item(entry, plist_new_date(0, 0));
  plist_array_append_item(entry, plist_new_string(""));
  plist_dict_set_item(root, "bin", entry);
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(root, &bin, &len);
  plist_free(root);
  ASSERT_NE(bin, nullptr);
  spit(h.documents() + "/userprofile.plist", std::string(bin, len));
  free(bin);
  start();
  ASSERT_EQ(page()->UserListArray().size(), 1u);
  EXPECT_EQ(page()->UserListArray()[0].user, "bin");
  EXPECT_EQ(page()->UserListArray()[0].password, "secret");
  EXPECT_FALSE(std::filesystem::exists(h.documents() + "/userprofile.plist.damaged"));
}

// A crafted profile nested 20,000 levels deep, in either form, is moved
// aside at the start like any damaged one, and the start goes on.
TEST_F(StoresTest, AProfileNestedTooDeepIsMovedAside) {
  constexpr int kLevels = 20000;
  std::string xmlText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
  for (int i = 0; i < kLevels; ++i) xmlText += "<key>k</key><dict>";
  for (int i = 0; i < kLevels; ++i) xmlText += "</dict>";
  xmlText += "</dict></plist>\n";
  plist_t root = plist_new_dict();
  plist_t inner = root;
  for (int level = 0; level < kLevels; ++level) {
    plist_t next = plist_new_dict();
    plist_dict_set_item(inner, "k", next);
    inner = next;
  }
  const std::string binary = qvtest::binary_plist(root);
  ASSERT_FALSE(binary.empty());
  const std::string path = h.documents() + "/userprofile.plist";
  for (const std::string& bytes : {xmlText, binary}) {
    SCOPED_TRACE(bytes.substr(0, 6));
    std::filesystem::remove_all(h.documents());
    std::filesystem::create_directories(h.documents());
    spit(path, bytes);
    start();
    EXPECT_TRUE(page()->UserListArray().empty());
    EXPECT_EQ(qvtest::read_text(path + ".damaged"), bytes);
    EXPECT_TRUE(h.logContains(path + ": not a property list; moved to " + path + ".damaged"));
    signIn("after");
    EXPECT_EQ(page()->UserListArray().size(), 1u);
  }
}

TEST_F(StoresTest, TheLeftoversOfInterruptedWritesGoAtTheNextStart) {
  std::filesystem::create_directories(h.documents());
  std::filesystem::create_directories(h.root() + "/Library/Preferences");
  const std::string docs = h.documents() + "/";
  const std::string left[] = {
      docs + "userprofile.plist.tmp0123456789abcdef",
      docs + "notificationfile.plist.tmp00000000ffffffff",
      docs + "settingfile.plist.tmpa0a0a0a0a0a0a0a0",
      docs + "curuserfile.plist.tmp1111111111111111",
      h.root() + "/Library/Preferences/com.example.qvclient.plist.tmp2222222222222222",
  };
  const std::string kept[] = {
      docs + "userprofile.plist.tmp0123456789abcde",  // 15 digits
      docs + "userprofile.plist.tmpx123456789abcdef",
      docs + "QVdatabase.rdb.tmp0123456789abcdef",  // not a store of these
      docs + "mine.plist.tmp0123456789abcdef",        docs + "userprofile.plist.damaged",
  };
  for (auto& f : left) spit(f, "<plist");
  for (auto& f : kept) spit(f, "keep");
  start();
  for (auto& f : left) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (auto& f : kept) EXPECT_EQ(qvtest::read_text(f), "keep") << f;
}

// The end of a sign-in replaces the profile files, which can wait for a busy
// disk: the main loop goes on turning while those writes are held.
TEST_F(StoresTest, TheMainLoopTurnsWhileTheSignInsProfileWritesAreHeld) {
  start();
  const std::string profiles[] = {d->userProfileFilePath(), d->curUserFilePath(),
                                  d->notificationFilePath()};
  std::atomic<bool> release{false};
  std::atomic<int> held{0}, onMain{0};
  struct HookGuard {
    std::atomic<bool>& release;
    ~HookGuard() {
      platform_test::setPlistWriteHook(nullptr);
      release = true;
      wakeParkedThreads();
    }
  } guard{release};
  platform_test::setPlistWriteHook([&](const std::string& path) {
    if (std::find(std::begin(profiles), std::end(profiles), path) == std::end(profiles)) return;
    if (NSThread::isMainThread()) {
      ++onMain;
      return;
    }
    if (path != profiles[0]) return;
    ++held;
    parkThreadUntil([&] { return release.load(); });
  });
  h.type("@textName", "demo");
  h.type("@userPassword", "pw");
  h.tap("登录");  // settles: every thread but the held writer is done
  EXPECT_EQ(held.load(), 1) << "the account was not written off the main thread";
  EXPECT_EQ(onMain.load(), 0) << "a profile file was written on the main thread";
  auto shade = page()->shadeView();
  ASSERT_NE(shade, nullptr);
  EXPECT_EQ(outlet<UILabel>(*shade, "loadLabel")->text(), "100%");
  // A main-thread step completes meanwhile.
  const bool ticked = page()->checkboxSelected();
  h.tap("@checkboxButton");
  EXPECT_NE(page()->checkboxSelected(), ticked);
  EXPECT_EQ(d->navigationControllerLogin()->topViewController(), page());
  release = true;
  wakeParkedThreads();
  h.settle();
  EXPECT_NE(d->navigationControllerLogin()->topViewController(), page()) << "no tabs";
  auto stored = readUserProfileFile(profiles[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->count("demo"), 1u);
  EXPECT_EQ(d->DicUserProfile().count("demo"), 1u);
  ASSERT_TRUE(d->ArrayNotiProfile());
  EXPECT_EQ(d->ArrayNotiProfile()->user, "demo");
  EXPECT_EQ(held.load(), 1);
  EXPECT_EQ(onMain.load(), 0);
}

// A remembered account forgotten in the drop-down while a sign-in's write
// of the accounts is held, and the other way round. Both changes go to the
// file's one writer, which applies each to what the file then holds, in the
// order they were handed over; the app's copy is the one written last. The
// drop-down's tap hands its change over and does not wait for the disk.
TEST_F(StoresTest, ADeleteInTheDropDownAndASignInBothSurviveInEitherOrder) {
  auto keys = [](const AccountMap& m) {
    std::vector<std::string> k;
    for (auto& [key, value] : m) k.push_back(key);
    return k;
  };
  for (const bool signInFirst : {true, false}) {
    SCOPED_TRACE(signInFirst ? "sign-in first" : "delete first");
    std::filesystem::remove_all(h.root() + "/Documents");
    std::filesystem::create_directories(h.documents());
    const NSDate when = NSDate::dateWithTimeIntervalSince1970(1e9);
    ASSERT_TRUE(writeUserProfileFile(h.documents() + "/userprofile.plist",
                                     {{"alice", {"alice", "pa", true, when}},
                                      {"bob", {"bob", "bob-secret", true, when.dateByAddingTimeInterval(1)}}}));
    start();
    const std::string path = d->userProfileFilePath();
    ASSERT_EQ(keys(d->DicUserProfile()), (std::vector<std::string>{"alice", "bob"}));

    // The first two writes of the accounts are held, each until let go.
    std::mutex m;
    std::vector<std::string> events;
    auto note = [&](const std::string& e) {
      std::lock_guard<std::mutex> l(m);
      events.push_back(e);
    };
    auto seen = [&] {
      std::lock_guard<std::mutex> l(m);
      return events;
    };
    std::atomic<int> writes{0}, released{0};
    WriteHookGuard guard{[&] { released = 1000; }};
    platform_test::setPlistWriteHook([&](const std::string& p) {
      if (p != path) return;
      // The main thread is never held: the test would stop with it.
      if (NSThread::isMainThread()) {
        note("write on the main thread");
        return;
      }
      const int n = ++writes;
      note("write " + std::to_string(n));
      parkThreadUntil([&released, n] { return released.load() >= n; });
    });
    auto release = [&](int n) {
      released = n;
      wakeParkedThreads();
      h.settle();
    };

    auto signIn = [&] {
      h.type("@textName", "demo");
      h.type("@userPassword", "pw");
      h.tap("登录");  // settles: the sign-in waits for its write
    };
    auto forgetBob = [&] {
      h.tap("@dropButton");
      auto list = page()->dropDown();
      ASSERT_NE(list, nullptr);
      const auto& rows = list->tableArray();
      auto bob = std::find_if(rows.begin(), rows.end(), [](auto& a) { return a.user == "bob"; });
      ASSERT_NE(bob, rows.end());
      auto cell = list->mtableView()->cellForRowAtIndexPath({0, bob - rows.begin()});
      ASSERT_NE(cell, nullptr);
      h.tap(outlet<UIButton>(*cell, "deleteButton"));
      note("tap returned");
      // The app's copy forgets at once; the file still holds what the held
      // write found.
      EXPECT_EQ(d->DicUserProfile().count("bob"), 0u);
    };
    if (signInFirst) {
      signIn();
      forgetBob();
    } else {
      forgetBob();
      signIn();
    }
    // The tap returned while the first write was held, and the second has
    // not begun: it waits for the first.
    EXPECT_EQ(seen(), (std::vector<std::string>{"write 1", "tap returned"}));
    EXPECT_EQ(d->navigationControllerLogin()->topViewController(), page());

    release(1);
    // The second write is held now. The first one's value is not the app's:
    // a later change was handed over.
    EXPECT_EQ(seen(), (std::vector<std::string>{"write 1", "tap returned", "write 2"}));
    EXPECT_EQ(d->DicUserProfile().count("bob"), 0u) << "bob came back in memory";

    release(2);
    EXPECT_EQ(seen(), (std::vector<std::string>{"write 1", "tap returned", "write 2"}));
    EXPECT_NE(d->navigationControllerLogin()->topViewController(), page()) << "no tabs";
    auto stored = readUserProfileFile(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(keys(*stored), (std::vector<std::string>{"alice", "demo"}));
    EXPECT_EQ(keys(d->DicUserProfile()), (std::vector<std::string>{"alice", "demo"}));
    EXPECT_EQ(toPlist(d->DicUserProfile().at("demo")), toPlist(stored->at("demo")));
    EXPECT_EQ(qvtest::read_text(path).find("bob-secret"), std::string::npos) << "bob's password came back";
  }
}

}  // namespace
}  // namespace app_test
