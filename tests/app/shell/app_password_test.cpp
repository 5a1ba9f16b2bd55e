// The password change page: its field and Done rules, the envelope it
// sends, the replies it reads, and what a change leaves behind.
#include <gtest/gtest.h>

#include "app/shell/page_envelope.h"
#include "app/shell/qv_password_modidy_controller.h"
#include "platform/foundation/file_writer.h"
#include "platform/foundation/files.h"
#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/shell/push_fixture.h"

namespace app_test {
namespace {

// The page's toast texts, matched against the screen exactly as they stand. The rows below show
// which check gives which: kChinese comes only from Return, while at Done a Chinese character or a
// length over 15 gives kNewBad, and any other character outside letters and digits, such as an
// underscore, gives kBad.
constexpr const char* kEmpty = "不允许输入为空";
constexpr const char* kChinese = "禁止中文输入。";
constexpr const char* kBad = "密码必须1-15位，不能输入特殊字符";
constexpr const char* kMismatch = "两次输入的新密码不同，请重新输入";
constexpr const char* kWrongOld = "旧密码输入不正确，请重新输入";
constexpr const char* kSame = "新密码和旧密码相同，请重新输入";
constexpr const char* kNewBad = "新密码必须1-15位，不能输入特殊字符";
constexpr const char* kChanged = "修改成功，请重新登录";
constexpr const char* kFailed = "修改失败，可能因为是子账号而没有权限";

// U+4E00, U+4E01, U+9FFE and U+9FFF in UTF-8.
const std::string k4E00 = "\xe4\xb8\x80";
const std::string k4E01 = "\xe4\xb8\x81";
const std::string k9FFE = "\xe9\xbf\xbe";
const std::string k9FFF = "\xe9\xbf\xbf";

// Builds the body the fake SDK hands back for ModifyPassword: a SOAP 1.2 response led by "\r\n",
// with result_xml inside the response element. An empty result_xml gives a well-formed response
// with no result element at all, which is the "missing" row below.
std::string reply(const std::string& result_xml) {
  return "\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
         "<ModifyPasswordResponse xmlns=\"http://platform.invalid/service\">" +
         result_xml + "</ModifyPasswordResponse></soap:Body></soap:Envelope>";
}

// The change page pushed over a signed-in app whose sign-in password is kPushPassword; every send
// is observed through the commands the fake SDK records.
class PasswordTest : public SignedInTest {
 protected:
  // signedIn false launches with no session, as WithoutASessionNothingIsSent needs. The settle
  // lets the animated push finish before any field is typed into.
  void open(bool signedIn = true) {
    launchSignedIn(signedIn);
    page = std::make_shared<QVPasswordModidyController>();
    app->navigationControllerLogin()->pushViewController(page, true);
    h.settle();
  }
  // Types the three values, each ending its editing.
  void fill(const std::string& oldPass, const std::string& newPass, const std::string& confirm) {
    h.type("@textOldPass", oldPass);
    h.type("@textNewPass", newPass);
    h.type("@textNewPassConfirm", confirm);
    h.tap("@backgroundControl");
  }
  void done() { h.tap("@btnDone"); }
  // The platform accepts the change from the account's password to `pass`.
  void changeAcceptedTo(const std::string& pass) {
    // The true result is scripted before the fields are filled, so it is ready when Done sends.
    // The old value is kPushPassword because Done compares it with the sign-in password before
    // anything is sent.
    fake->scriptCommonReply(
        "ModifyPassword",
        FakeSdk::CommonReply{reply("<ModifyPasswordResult>true</ModifyPasswordResult>")});
    fill(kPushPassword, pass, pass);
    done();
    h.settle();
    EXPECT_TRUE(toastShows(kChanged));
  }
  // Counts the commands the page has sent, so a test can show that a refused entry sent nothing
  // and an accepted one sent exactly one.
  int commands() const { return static_cast<int>(fake->commonCommands().size()); }

  std::shared_ptr<QVPasswordModidyController> page;
};

TEST_F(PasswordTest, ReturnRules) {
  open();
  // One Return in one field. toast is the expected toast, or empty for none; left is the text the
  // field keeps; editing is the field that has the focus afterwards. A refused entry is emptied
  // and keeps the focus, and an accepted one moves the focus on. The confirmation field is the
  // last field, so it keeps the focus either way.
  struct Row {
    const char* what;
    const char* field;
    std::string text;
    const char* toast;  // "" none
    std::string left;   // the field's text afterwards
    const char* editing;
  } rows[] = {
      {"empty", "textOldPass", "", kEmpty, "", "textOldPass"},
      {"U+4E00 is no Chinese character", "textOldPass", "a" + k4E00, kBad, "", "textOldPass"},
      {"U+4E01", "textOldPass", "a" + k4E01, kChinese, "", "textOldPass"},
      {"U+9FFE", "textNewPass", k9FFE, kChinese, "", "textNewPass"},
      {"U+9FFF is no Chinese character", "textNewPass", k9FFF, kBad, "", "textNewPass"},
      {"15 characters", "textOldPass", "abcdefghij12345", "", "abcdefghij12345", "textNewPass"},
      {"16 characters", "textNewPass", "abcdefghij123456", kBad, "", "textNewPass"},
      {"underscore", "textNewPass", "abc_123", kBad, "", "textNewPass"},
      {"new password", "textNewPass", "abc123", "", "abc123", "textNewPassConfirm"},
      {"confirmation differs", "textNewPassConfirm", "abc124", kMismatch, "abc124",
       "textNewPassConfirm"},
      {"confirmation matches", "textNewPassConfirm", "abc123", "", "abc123", "textNewPassConfirm"},
  };
  // The rows run in order on one page: abc123 must already be accepted as the new password before
  // the confirmation rows compare against it.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    h.type(std::string("@") + r.field, r.text);
    h.pressReturn();
    // An overlay is on the screen exactly when a toast is expected, so an accepted entry must show
    // none at all.
    EXPECT_EQ(h.screen().find("overlay") != std::string::npos, *r.toast != 0);
    if (*r.toast) {
      EXPECT_TRUE(toastShows(r.toast));
    }
    EXPECT_EQ(h.outlet<UITextField>(r.field)->text(), r.left);
    EXPECT_EQ(UIView::currentFirstResponder(), h.find(std::string("@") + r.editing));
    // Cleared after each row, so the next row's overlay check sees only its own toast.
    clearToasts();
  }
  // Only a matching confirmation is taken as the new password.
  EXPECT_EQ(page->newPassword(), "abc123");
  // Return only checks the fields; it never sends.
  EXPECT_EQ(commands(), 0);
}

// The rows fix the order of Done's checks: emptiness first, then whether the two new values match,
// then the old value against the sign-in password, then old equal to new, then the new password's
// own rules. The 15-character row ends in an underscore, so it passes the length check and is
// refused for that character. U+4E00 and U+9FFF, at the ends of the range, get kBad rather than
// kNewBad.
TEST_F(PasswordTest, DoneRules) {
  struct Row {
    const char* what;
    std::string oldPass, newPass, confirm;
    const char* toast;
  } rows[] = {
      {"empty", "", "abc123", "abc123", kEmpty},
      {"mismatch", kPushPassword, "abc123", "abc124", kMismatch},
      {"old differs from the sign-in", "other1", "abc123", "abc123", kWrongOld},
      {"old equals new", kPushPassword, kPushPassword, kPushPassword, kSame},
      {"16 characters", kPushPassword, "abcdefghij123456", "abcdefghij123456", kNewBad},
      {"15 characters pass the length", kPushPassword, "abcdefghij1234_", "abcdefghij1234_", kBad},
      {"U+4E00", kPushPassword, "a" + k4E00, "a" + k4E00, kBad},
      {"U+4E01", kPushPassword, "a" + k4E01, "a" + k4E01, kNewBad},
      {"U+9FFE", kPushPassword, "a" + k9FFE, "a" + k9FFE, kNewBad},
      {"U+9FFF", kPushPassword, "a" + k9FFF, "a" + k9FFF, kBad},
      {"underscore", kPushPassword, "abc_123", "abc_123", kBad},
  };
  open();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fill(r.oldPass, r.newPass, r.confirm);
    done();
    EXPECT_TRUE(toastShows(r.toast));
    clearToasts();
  }
  // A Chinese character in the old password is refused too.
  app->setLoginPass("a" + k4E01);
  fill("a" + k4E01, "abc123", "abc123");
  done();
  EXPECT_TRUE(toastShows(kNewBad));
  // No refused case reached the SDK, either as a recorded command or as a server_common_command
  // call.
  EXPECT_EQ(commands(), 0);
  EXPECT_EQ(fake->count("server_common_command"), 0);
}

TEST_F(PasswordTest, EnvelopeBytesWithEscapedValues) {
  // Holds each of the five characters XML escapes. The scripted reply is false, so the page stays
  // where it is after sending.
  const std::string oldPass = "a&b<c>\"d'e";
  open();
  app->setLoginPass(oldPass);
  fake->scriptCommonReply(
      "ModifyPassword",
      FakeSdk::CommonReply{reply("<ModifyPasswordResult>false</ModifyPasswordResult>")});
  fill(oldPass, "abc123", "abc123");
  done();
  h.settle();
  ASSERT_EQ(commands(), 1);
  EXPECT_EQ(fake->commonCommands()[0].command, "ModifyPassword");
  // The request is a SOAP 1.1 envelope with one element per line and oldPass before newPass. The
  // expected bytes fix the escapes as &amp;, &lt;, &gt;, &quot; and &apos;.
  EXPECT_EQ(fake->commonCommands()[0].body,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
            "<soap:Body>\n"
            "<ModifyPassword xmlns=\"http://platform.invalid/service\">\n"
            "<oldPass>a&amp;b&lt;c&gt;&quot;d&apos;e</oldPass>\n"
            "<newPass>abc123</newPass>\n"
            "</ModifyPassword>\n"
            "</soap:Body>\n"
            "</soap:Envelope>\n");
  // The envelope is a document that gives the values back as typed.
  auto doc = XMLDocument::initWithXMLString(fake->commonCommands()[0].body);
  ASSERT_NE(doc, nullptr);
  // Root, then Body, then ModifyPassword, then oldPass: its text parses back to the value before
  // escaping.
  EXPECT_EQ(doc->rootElement()->children()[0]->children()[0]->children()[0]->stringValue(),
            oldPass);
}

// Each of these replies counts as a failure: a false, no result, a body that is too short or holds
// only the leading "\r\n", text that is not XML, no reply at all, and a true followed by a nested
// false, where the later element decides.
TEST_F(PasswordTest, RepliesOtherThanTrueFail) {
  struct Row {
    const char* what;
    std::optional<std::string> reply;
  } rows[] = {
      {"false", reply("<ModifyPasswordResult>false</ModifyPasswordResult>")},
      {"missing", reply("")},
      {"short", "x"},
      {"prefix only", "\r\n"},
      {"not XML", "\r\nhello"},
      {"no reply", std::nullopt},
      {"last element wins",
       reply("<ModifyPasswordResult>true</ModifyPasswordResult><x><ModifyPasswordResult>false"
             "</ModifyPasswordResult></x>")},
  };
  open();
  int sent = 0;
  // Every row sends again from the same page, so the sent count rises by one per row. This shows a
  // failure leaves the page ready for another try.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // nullopt makes the fake give no reply body at all.
    if (r.reply)
      fake->scriptCommonReply("ModifyPassword", FakeSdk::CommonReply{*r.reply});
    else
      fake->scriptCommonReply("ModifyPassword", std::nullopt);
    fill(kPushPassword, "abc123", "abc123");
    done();
    h.settle();
    EXPECT_EQ(commands(), ++sent);
    EXPECT_TRUE(toastShows(kFailed));
    EXPECT_FALSE(toastShows(kChanged));
    EXPECT_EQ(app->navigationControllerLogin()->topViewController(), page);
    // A failure leaves the signed-in flag at "1"; only a success writes "0".
    EXPECT_EQ(app->ArrayNotiProfile()->signedIn, "1");
    // No reply handler is left registered after any of these outcomes.
    EXPECT_EQ(fake->liveReplyBlocks(), 0);
    clearToasts();
  }
  // The values stay for another try.
  EXPECT_EQ(page->oldPassword(), kPushPassword);
  EXPECT_EQ(page->newPassword(), "abc123");
}

// A change sent and never answered may have been made: the page never
// says it failed. A refusal still does.
TEST_F(PasswordTest, AChangeNeverAnsweredIsUnknown) {
  const struct {
    int result;
    const char* toast;
  } rows[] = {{SDK_ERR_NO_ANSWER, "结果未知,密码可能已修改"}, {0x700036, kFailed}};
  open();
  int sent = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.toast);
    fake->script("server_common_command", {r.result});
    fill(kPushPassword, "abc123", "abc123");
    done();
    h.settle();
    EXPECT_EQ(commands(), ++sent);
    EXPECT_TRUE(toastShows(r.toast));
    // kFailed appears on the refusal row and never beside the unknown toast.
    EXPECT_EQ(toastShows(kFailed), r.toast == std::string(kFailed));
    EXPECT_FALSE(toastShows(kChanged));
    EXPECT_EQ(app->navigationControllerLogin()->topViewController(), page);
    clearToasts();
  }
}

TEST_F(PasswordTest, WithoutASessionNothingIsSent) {
  // Launched with no session: the page fails at once and sends nothing.
  open(false);
  fill(kPushPassword, "abc123", "abc123");
  done();
  h.settle();
  EXPECT_EQ(commands(), 0);
  EXPECT_TRUE(toastShows(kFailed));
}

TEST_F(PasswordTest, SuccessWritesTheSignedInFlagReplacesTheRememberedPasswordAndPops) {
  open();
  const std::string other = "bob";
  // An entry holds the user, pushes, sound and signed-in flag. Both users start signed in, so the
  // test can show that only the current user's entry changes.
  writeNotificationFile(app->notificationFilePath(), {{kPushUser, {kPushUser, "1", "bell", "1"}},
                                                      {other, {other, "0", "x", "1"}}});
  app->setArrayNotiProfile(NotificationEntry{kPushUser, "1", "bell", "1"});
  const NSDate when = NSDate::dateWithTimeIntervalSince1970(1420000000);
  writeCurUserFile(app->curUserFilePath(), {kPushUser, kPushPassword, true, when});
  writeUserProfileFile(app->userProfileFilePath(),
                       {{kPushUser, {kPushUser, kPushPassword, true, when}},
                        {other, {other, "bob-pass", true, when}}});
  changeAcceptedTo("abc123");
  // A success pops back to the root page.
  EXPECT_EQ(app->navigationControllerLogin()->viewControllers().size(), 1u);
  EXPECT_EQ(app->ArrayNotiProfile()->signedIn, "0");
  auto file = readNotificationFile(app->notificationFilePath());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->at(kPushUser).signedIn, "0");
  EXPECT_EQ(file->at(kPushUser).sound, "bell");
  EXPECT_EQ(file->at(other).signedIn, "1");
  // The push client hears that pushes are off.
  EXPECT_EQ(PushClient::pushModes().back(), true);
  // The remembered password is the new one; nothing else changed.
  EXPECT_EQ(readCurUserFile(app->curUserFilePath())->password, "abc123");
  auto profiles = readUserProfileFile(app->userProfileFilePath());
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->at(kPushUser).password, "abc123");
  // The profile keeps its signed-in date; only the password is replaced.
  EXPECT_TRUE(profiles->at(kPushUser).signedIn == when);
  EXPECT_EQ(profiles->at(other).password, "bob-pass");
  EXPECT_EQ(fake->liveReplyBlocks(), 0);
}

// The current account's password is replaced on the file's writer, after
// a write of it still held there: the change waits for no disk, a read sees
// it at once, and the file ends with it.
TEST_F(PasswordTest, TheCurrentAccountsPasswordIsReplacedAfterAWriteStillQueued) {
  open();
  const std::string cur = app->curUserFilePath();
  // Holds every write of the current-account file, so the first write is still queued when the
  // change arrives.
  HeldWrites held(cur);
  writeCurUserFile(cur, {kPushUser, kPushPassword, true, NSDate::dateWithTimeIntervalSince1970(1)});
  changeAcceptedTo("abc123");
  EXPECT_EQ(held.onMain(), 0) << "written on the main thread";
  EXPECT_EQ(readCurUserFile(cur)->password, "abc123");
  // After the release both queued writes run. Waiting until the writer is idle means the disk is
  // read only after the last of them.
  held.release();
  platform_test::waitFileWriterIdle(cur);
  auto onDisk = storedAccountFrom(NSPropertyListSerialization::propertyListWithContentsOfFile(cur));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->password, "abc123");
}

// With remember off the stored password is empty, and a change keeps it empty instead of storing
// the new one. The user profile gains no entry for the user, whether or not the file exists.
TEST_F(PasswordTest, AnAccountNotRememberedKeepsAnEmptyPassword) {
  open();
  const NSDate when = NSDate::dateWithTimeIntervalSince1970(1420000000);
  writeCurUserFile(app->curUserFilePath(), {kPushUser, "", false, when});
  changeAcceptedTo("abc123");
  EXPECT_EQ(readCurUserFile(app->curUserFilePath())->password, "");
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(app->userProfileFilePath()) &&
               readUserProfileFile(app->userProfileFilePath())->count(kPushUser));
}

TEST_F(PasswordTest, KeyboardLiftsTheViewOverTheFieldOnASmallScreen) {
  // A screen small enough that the confirmation field ends below the keyboard's top, while the
  // old-password field does not.
  h.setScreen(UIScreenMode{640, 960});
  open();
  auto v = page->view();
  // The old-password field ends above the keyboard: nothing moves.
  h.type("@textOldPass", "a");
  EXPECT_EQ(v->frame().y, 0);
  h.tap("@backgroundControl");
  // The confirmation ends 46 points into the keyboard (310 against 264).
  h.type("@textNewPassConfirm", "a");
  // The view rises by the overlap plus kKeyboardLiftGap. The background tap that ends editing puts
  // it back at 0.
  EXPECT_EQ(v->frame().y, -(46 + kKeyboardLiftGap));
  h.tap("@backgroundControl");
  EXPECT_EQ(v->frame().y, 0);
}

}  // namespace
}  // namespace app_test
