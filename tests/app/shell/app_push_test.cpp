// Push notifications: registration, the push client, the user's
// notification entry and its gateway registration, and received alarms.
#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/qv_device_tab_maker.h"
#include "app/shell/qv_later_pages.h"
#include "app/shell/qv_messages_page.h"
#include "app/shell/qv_pages.h"
#include "app/shell/qv_setting_controller.h"
#include "platform/device/uidevice.h"
#include "platform/foundation/files.h"
#include "platform/ui/tab_bar.h"
#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/shell/push_fixture.h"

namespace app_test {
namespace {

// 2015-01-01 10:00:00 in Shanghai.
constexpr const char* kStartSeconds = "1420077600";
constexpr const char* kTokenHex = "ab12cd34";
const std::vector<uint8_t> kTokenBytes = {0xab, 0x12, 0xcd, 0x34};

using PushTest = SignedInTest;

// On the default system version the app registers once through notification settings rather than
// by types: types 7 with one "ACTIONABLE" category of two actions, each activated with mode 1,
// neither destructive nor needing authentication.
TEST_F(PushTest, RegistrationAndTheClientAtLaunchAndInTheLifeCycle) {
  app = launch();
  auto& ui = UIApplication::sharedApplication();
  EXPECT_EQ(ui.remoteRegistrations(), 1);
  EXPECT_TRUE(ui.remoteNotificationTypes().empty());
  ASSERT_EQ(ui.notificationSettings().size(), 1u);
  const PlistValue s = ui.notificationSettings()[0];
  EXPECT_EQ(s["types"].asInteger(), 7);
  const PlistValue& category = s["categories"].at(0);
  EXPECT_EQ(category["identifier"].asString(), "ACTIONABLE");
  ASSERT_EQ(category["actions"].count(), 2u);
  EXPECT_EQ(category["actions"].at(0)["identifier"].asString(), "ACTION_ONE");
  EXPECT_EQ(category["actions"].at(0)["title"].asString(), "取消");
  EXPECT_EQ(category["actions"].at(1)["identifier"].asString(), "ACTION_TWO");
  EXPECT_EQ(category["actions"].at(1)["title"].asString(), "回复");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(category["actions"].at(i)["activationMode"].asInteger(), 1);
    EXPECT_FALSE(category["actions"].at(i)["destructive"].asBool());
    EXPECT_FALSE(category["actions"].at(i)["authenticationRequired"].asBool());
  }
  // Started at launch and again as the app became active, with the
  // placeholder credentials of the bundle.
  auto starts = PushClient::starts();
  // Two starts so far, one at launch and one when the app became active; going to the foreground
  // and becoming active again below makes it three.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].appId, kPushAppIdPlaceholder);
  EXPECT_EQ(starts[1].appSecret, kPushAppSecretPlaceholder);
  EXPECT_EQ(app->appKey(), kPushAppKeyPlaceholder);
  EXPECT_TRUE(PushClient::backgroundEnabled());
  EXPECT_TRUE(PushClient::locationEnabled() && PushClient::locationUserVerify());
  h.resignActive();
  h.enterBackground();
  EXPECT_EQ(PushClient::backgrounds(), 1);
  h.enterForeground();
  h.becomeActive();
  EXPECT_EQ(PushClient::starts().size(), 3u);
  // A background fetch reports new data and resumes the push client once.
  EXPECT_EQ(platform_test::performBackgroundFetch(), UIBackgroundFetchResultNewData);
  EXPECT_EQ(PushClient::resumes(), 1);
  // The credentials never reach the log.
  for (const auto& line : h.log())
    EXPECT_EQ(line.find(kPushAppSecretPlaceholder), std::string::npos);
}

// Setting version 7.1 before launch takes the older path: a types registration of 7, with no
// settings and no remote registration.
TEST_F(PushTest, OlderSystemsRegisterTypesSeven) {
  platform_test::setSystemVersion("7.1");
  app = launch();
  auto& ui = UIApplication::sharedApplication();
  EXPECT_EQ(ui.remoteNotificationTypes(), std::vector<int64_t>{7});
  EXPECT_EQ(ui.remoteRegistrations(), 0);
  EXPECT_TRUE(ui.notificationSettings().empty());
}

// An id in the bundle's info replaces the placeholder that the client is started with.
TEST_F(PushTest, CredentialsFromTheBundle) {
  h.setInfo("QVPushAppId", PlistValue::string("AAAAAAAAAAAAAAAAAAAAAA"));
  app = launch();
  EXPECT_EQ(PushClient::starts().back().appId, "AAAAAAAAAAAAAAAAAAAAAA");
}

// Angle brackets and spaces are dropped wherever they stand, so "< a b >" becomes "ab", and an
// empty or bracket-only description gives an empty token.
TEST_F(PushTest, TokenDescriptionsAreNormalised) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"<ab12 cd34>", "ab12cd34"},
              {"ab12cd34", "ab12cd34"},
              {"<<ab>>", "ab"},
              {"< a b >", "ab"},
              {"", ""},
              {"<>", ""}};
  for (const auto& r : rows) EXPECT_EQ(QVAppDelegate::normalisedDeviceToken(r.in), r.out) << r.in;
}

// Nine or more characters keep the first four and the last four around "...", so "012345678" gives
// "0123...5678". Eight or fewer become that many stars, and an empty token stays empty.
TEST(PushTokenMask, OnlyTheEndsOfALongTokenShow) {
  const struct {
    std::string in, out;
  } rows[] = {{"0123456789abcdef", "0123...cdef"},
              {"012345678", "0123...5678"},
              {"01234567", "********"},
              {"abc", "***"},
              {"", ""}};
  for (const auto& r : rows) EXPECT_EQ(QVAppDelegate::maskedDeviceToken(r.in), r.out) << r.in;
}

// Five bytes give a ten-digit lowercase hex token. A failed registration then passes an empty
// token to the client, after the real one.
TEST_F(PushTest, TheTokenGoesToTheClientAndAFailureHandsOverNothing) {
  app = launch();
  platform_test::deliverDeviceToken({0xab, 0x12, 0xcd, 0x34, 0x56});
  EXPECT_EQ(app->deviceToken(), "ab12cd3456");
  // The log shows only the token's ends.
  EXPECT_TRUE(h.logContains("deviceToken:ab12...3456"));
  EXPECT_FALSE(h.logContains("ab12cd3456"));
  platform_test::failRemoteRegistration("no network");
  EXPECT_EQ(PushClient::tokens(), (std::vector<std::string>{"ab12cd3456", ""}));
}

// The token is handed to the client once on delivery and again after the client id arrives, and
// only then is one registration saved. Status 1 goes with a push mode of false here, as in the
// entry table below.
TEST_F(PushTest, AClientIdTriggersTheUpload) {
  launchSignedIn();
  platform_test::deliverDeviceToken(kTokenBytes);
  platform_test::deliverPushClientId("client-7");
  h.settle();
  EXPECT_EQ(app->clientId(), "client-7");
  // The token again, after the client registered.
  EXPECT_EQ(PushClient::tokens(), (std::vector<std::string>{kTokenHex, kTokenHex}));
  EXPECT_EQ(PushClient::pushModes(), std::vector<bool>{false});
  auto saved = fake->savedTokens();
  ASSERT_EQ(saved.size(), 1u);
  // The request expected: the bundle's gateway host on port 80, client type 7, and the key that
  // pushTokenKey gives for this user, token, status 1 and the pinned time stamp.
  PushTokenRequest want;
  want.gatewayHost = "127.0.0.1";
  want.gatewayPort = 80;
  want.user = kPushUser;
  want.clientType = 7;
  want.deviceToken = kTokenHex;
  want.forall = 1;
  want.status = 1;
  want.timestamp = kStartSeconds;
  want.startTime = "2015-01-01T00:00:00";
  want.endTime = "2015-12-31T23:59:59";
  want.sn = "";
  want.key = "951FFBF6CBF9D57B386DB8E0393F8E23";
  want.sound = "defaultSound.mp3";
  // The whole request is compared at once, so any field the app adds or changes fails here.
  EXPECT_EQ(saved[0], want);
  EXPECT_TRUE(h.logContains(std::string("timestamp:") + kStartSeconds));
  // The signature word never reaches the log.
  for (const auto& line : h.log())
    EXPECT_EQ(line.find(kPushSignatureWordPlaceholder), std::string::npos) << line;
}

// The key changes with the time stamp and with the status: one second later gives another key, and
// so does status 0.
TEST_F(PushTest, TheSignatureOnAPinnedClockAndASecondLater) {
  EXPECT_EQ(QVAppDelegate::pushTokenKey(kPushUser, kTokenHex, 1, kStartSeconds),
            "951FFBF6CBF9D57B386DB8E0393F8E23");
  EXPECT_EQ(QVAppDelegate::pushTokenKey(kPushUser, kTokenHex, 1, "1420077601"),
            "B9A2D05F2B936F83602F9F7FE600060F");
  EXPECT_EQ(QVAppDelegate::pushTokenKey(kPushUser, kTokenHex, 0, kStartSeconds),
            "68688095B46CF9ECC1BE2374285F550C");
  // Through the upload: one second later, another time stamp and key.
  launchSignedIn();
  platform_test::deliverDeviceToken(kTokenBytes);
  app->uploadNotificationInfo();
  h.settle();
  // Moving the pinned clock by one second makes the second upload's time stamp kStartSeconds plus
  // one, which is 1420077601.
  h.advance(1);
  app->uploadNotificationInfo();
  h.settle();
  auto saved = fake->savedTokens();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].key, "951FFBF6CBF9D57B386DB8E0393F8E23");
  EXPECT_EQ(saved[1].timestamp, "1420077601");
  EXPECT_EQ(saved[1].key, "B9A2D05F2B936F83602F9F7FE600060F");
}

// Where the file has an entry for the user, that entry decides status and sound. Status is 1 only
// when its pushes and signed-in fields are both "1", and the sound gets ".mp3" appended. With no
// entry in memory nothing is sent, whatever the file holds.
TEST_F(PushTest, EntriesDecideStatusModeAndSound) {
  struct Row {
    const char* what;
    std::optional<NotificationEntry> inFile;
    std::optional<NotificationEntry> inMemory;
    int sent;  // registrations
    int status;
    std::string sound;
    std::vector<bool> modes;
  } rows[] = {
      {"pushes off",
       NotificationEntry{kPushUser, "0", "bell", "1"},
       NotificationEntry{kPushUser, "1", "defaultSound", "1"},
       1,
       0,
       "bell.mp3",
       {true}},
      {"signed out on the phone",
       NotificationEntry{kPushUser, "1", "bell", "0"},
       NotificationEntry{kPushUser, "1", "bell", "1"},
       1,
       0,
       "bell.mp3",
       {true}},
      {"both on",
       NotificationEntry{kPushUser, "1", "bell", "1"},
       NotificationEntry{kPushUser, "0", "x", "0"},
       1,
       1,
       "bell.mp3",
       {false}},
      {"no entry in the file: the one in memory",
       std::nullopt,
       NotificationEntry{kPushUser, "1", "ring", "1"},
       1,
       1,
       "ring.mp3",
       {false}},
      {"neither", NotificationEntry{kPushUser, "1", "bell", "1"}, std::nullopt, 0, 0, "", {}},
  };
  launchSignedIn();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // An entry for another user stays in the file in every row, so the row's entry has to be found
    // by user.
    std::map<std::string, NotificationEntry> file{{"other", {"other", "1", "o", "1"}}};
    if (r.inFile) file[kPushUser] = *r.inFile;
    writeNotificationFile(app->notificationFilePath(), file);
    app->setArrayNotiProfile(r.inMemory);
    // Counts are taken before each upload because saved tokens and push modes pile up across rows.
    const size_t before = fake->savedTokens().size();
    const size_t modesBefore = PushClient::pushModes().size();
    app->uploadNotificationInfo();
    h.settle();
    auto saved = fake->savedTokens();
    ASSERT_EQ(saved.size(), before + r.sent);
    auto modes = PushClient::pushModes();
    EXPECT_EQ(std::vector<bool>(modes.begin() + modesBefore, modes.end()), r.modes);
    if (!r.sent) continue;
    EXPECT_EQ(saved.back().status, r.status);
    EXPECT_EQ(saved.back().sound, r.sound);
    EXPECT_EQ(saved.back().user, kPushUser);
  }
}

// Every registration that does not succeed leaves one line that says how
// it ended: sent and not answered, refused, or never sent (a sign-out's
// "stop pushing" named as such).
TEST_F(PushTest, ARegistrationThatFailsSaysHow) {
  struct Row {
    const char* what;
    int result;
    const char* signedIn;
    const char* line;  // null: none
  } rows[] = {
      {"answered", 0, "1", nullptr},
      {"sent, not answered", SDK_ERR_NO_ANSWER, "1", "push token registration sent, not answered"},
      {"sent, not answered, stop", SDK_ERR_NO_ANSWER, "0",
       "push token registration sent, not answered (stop pushing)"},
      {"refused", SDK_ERR_PLATFORM, "1", "push token registration failed: 7340086"},
      {"never sent", 0x00800001, "1", "not sent, result 8388609: HandleSaveToken"},
      {"never sent, stop", 0x00800001, "0",
       "not sent, result 8388609: HandleSaveToken (stop pushing)"},
  };
  launchSignedIn();
  // Counts log lines showing either ending. Taken before and after each call, it lets each row add
  // exactly one such line, or none when the registration was answered.
  const auto endings = [&] {
    size_t n = 0;
    for (const auto& line : h.log())
      n += line.find("push token registration") != std::string::npos ||
           line.find("not sent, ") != std::string::npos;
    return n;
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The fake answers the next registration with the row's result. The call is recorded even when
    // that result says it was never sent.
    fake->script("server_save_token", {r.result});
    const size_t before = endings();
    const size_t sent = fake->savedTokens().size();
    // A signed-in field of "0" makes this the sign-out's stop, which adds " (stop pushing)" to the
    // line. The never-sent result 0x00800001 is logged in decimal, as 8388609.
    app->HandleSaveToken(NotificationEntry{kPushUser, "1", "bell", r.signedIn});
    h.settle();
    ASSERT_EQ(fake->savedTokens().size(), sent + 1);
    EXPECT_EQ(endings(), before + (r.line ? 1 : 0));
    if (r.line) {
      EXPECT_TRUE(h.logContains(r.line));
    }
  }
}

// Either an empty gateway host or a signed-out launch means no registration is sent.
TEST_F(PushTest, NoHostOrSignedOutSendsNothing) {
  struct Row {
    const char* what;
    bool host;
    bool signedIn;
  } rows[] = {{"no host", false, true}, {"signed out", true, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (!r.host) h.setInfo("PushGatewayServiceUrl", PlistValue::string(""));
    launchSignedIn(r.signedIn);
    app->uploadNotificationInfo();
    h.settle();
    EXPECT_EQ(fake->count("server_save_token"), 0);
    // The time stamp and key are still worked out.
    EXPECT_TRUE(h.logContains("timestamp:"));
    // The host is put back at the end of each row so that the next row launches with one.
    h.setInfo("PushGatewayServiceUrl", PlistValue::string("127.0.0.1"));
  }
}

// Signing in keeps an existing entry's pushes and sound but marks it signed in. A new user gets
// pushes "1", "defaultSound" and signed in. An unreadable file still leaves the entry in memory,
// but the file is not rewritten.
TEST_F(PushTest, TheSignInEntryTable) {
  struct Row {
    const char* what;
    std::string file;  // "" none; else a notification file's text
    NotificationEntry entry;
    bool written;
  } rows[] = {
      {"existing", "existing", {"demo", "0", "bell", "1"}, true},
      {"new", "new", {"demo", "1", "defaultSound", "1"}, true},
      {"unreadable", "garbage", {"demo", "1", "defaultSound", "1"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    launchSignedIn();
    const std::string path = app->notificationFilePath();
    if (r.file == "existing")
      writeNotificationFile(path,
                            {{"demo", {"demo", "0", "bell", "0"}}, {"x", {"x", "1", "y", "1"}}});
    else if (r.file == "new")
      writeNotificationFile(path, {{"x", {"x", "1", "y", "1"}}});
    else
      std::ofstream(path, std::ios::trunc) << "not a property list";
    // The sign-in page is the first controller on the login navigation stack.
    auto page = std::dynamic_pointer_cast<QVLoginView>(
        app->navigationControllerLogin()->viewControllers().front());
    ASSERT_NE(page, nullptr);
    const size_t before = fake->savedTokens().size();
    page->storeNotificationInfo("demo");
    // The entry goes to the file's writer; the upload is queued once it is
    // written, not made at once.
    EXPECT_EQ(fake->savedTokens().size(), before);
    h.settle();
    ASSERT_TRUE(app->ArrayNotiProfile());
    EXPECT_EQ(toPlist(*app->ArrayNotiProfile()), toPlist(r.entry));
    auto file = readNotificationFile(path);
    EXPECT_EQ(file.has_value(), r.written);
    if (file) {
      EXPECT_EQ(toPlist(file->at("demo")), toPlist(r.entry));
      // The other user's entry survives the rewrite.
      EXPECT_EQ(file->count("x"), 1u);
    }
    auto saved = fake->savedTokens();
    // The upload follows in every row, the unreadable one included.
    ASSERT_EQ(saved.size(), before + 1);
    EXPECT_EQ(saved.back().user, "demo");
  }
}

// A live page on top.
struct FakePlayer : QVPlayerPage {
  // Built with the player page's name. The two overrides do nothing, so it can sit on top without
  // a real player.
  FakePlayer() : QVPlayerPage("QVPlayerViewController") {}
  void PlayerStopBackground() override {}
  void setShowException(bool) override {}
};

// Each test starts signed in with a tree of one group "Shop" holding device "Door" with serial
// "QV123". The tree handle is set on the app, and a tab bar of device, messages and settings pages
// is pushed and made the top controller.
class AlarmTest : public SignedInTest {
 protected:
  void SetUp() override {
    fake->setTree(group(0, "", {group(1, "Shop", {device(11, "Door", "QV123")})}));
    launchSignedIn();
    void* tree = nullptr;
    fake->server_get_tree(app->Getmyserverid(), &tree);
    app->SetTreeHandle(tree);
    tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({makeDeviceTab(0, {}), makeMessagesPage(0),
                              std::make_shared<QVSettingController>("QVSettingController")});
    app->navigationControllerLogin()->pushViewController(tabs, false);
    app->setMyTopViewController(tabs);
    h.settle();
  }
  // Builds a remote payload whose alert loc-key is the message, on channel 1. Passing a none value
  // leaves "sn" out altogether.
  static PlistValue alarm(const std::string& text, PlistValue sn = PlistValue::string("QV123")) {
    PlistValue::Dictionary d{
        {"aps", PlistValue::dictionary(
                    {{"alert", PlistValue::dictionary({{"loc-key", PlistValue::string(text)}})}})},
        {"channel", PlistValue::integer(1)}};
    if (!sn.isNone()) d["sn"] = sn;
    return PlistValue::dictionary(d);
  }
  // Gives 1 when the current alert view is loaded and its view is on the window, otherwise 0.
  int dialogsShown() const {
    int n = 0;
    for (const auto& v : app->window()->subviews())
      if (app->notificationAlertView() && app->notificationAlertView()->isViewLoaded() &&
          v == app->notificationAlertView()->view())
        ++n;
    return n;
  }
  std::shared_ptr<UITabBarController> tabs;
};

// With the player on top or signed out, the badge stays 0 and nothing shows. Otherwise the badge
// becomes 1 and a dialog shows, unless the serial is not the account's or a page other than the
// tab bar is on top. A payload with no usable serial, or a malformed one, still shows a dialog,
// with an empty message when there is no alert text.
TEST_F(AlarmTest, Payloads) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    PlistValue payload;
    int64_t badge;
    bool dialog;
    std::string message;
  } rows[] = {
      {"player on top", [this] { app->setMyTopViewController(std::make_shared<FakePlayer>()); },
       alarm("motion"), 0, false, ""},
      {"signed out", [this] { app->Resetmyserverid(); }, alarm("motion"), 0, false, ""},
      {"unknown serial", [] {}, alarm("motion", PlistValue::string("NOPE")), 1, false, ""},
      {"account device", [] {}, alarm("motion"), 1, true, "motion"},
      {"another page on top", [this] { app->setMyTopViewController(makeMessagesPage(0)); },
       alarm("motion"), 1, false, ""},
      {"no serial: no lookup", [] {}, alarm("door open", PlistValue()), 1, true, "door open"},
      {"serial of another type", [] {}, alarm("x", PlistValue::integer(5)), 1, true, "x"},
      {"no aps", [] {}, PlistValue::dictionary({{"sn", PlistValue::string("QV123")}}), 1, true, ""},
      {"aps of another type", [] {}, PlistValue::dictionary({{"aps", PlistValue::string("?")}}), 1,
       true, ""},
      {"not a dictionary", [] {}, PlistValue::integer(3), 1, true, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // SetUp runs again for each row so that one row's top controller, sign-out or dialog does not
    // carry into the next.
    SetUp();
    r.arrange();
    platform_test::deliverRemoteNotification(r.payload);
    h.settle();
    EXPECT_EQ(UIApplication::sharedApplication().applicationIconBadgeNumber(), r.badge);
    EXPECT_EQ(dialogsShown(), r.dialog ? 1 : 0);
    if (r.dialog) {
      if (!r.message.empty()) {
        EXPECT_TRUE(screenShows("\"" + r.message + "\""));
      }
      // The dialog puts the message in its title label, carries the notification tag, and has "提示"
      // as its own title.
      ASSERT_NE(app->notificationAlertView()->AlertTitel, nullptr);
      EXPECT_EQ(app->notificationAlertView()->AlertTitel->text(), r.message);
      EXPECT_EQ(app->notificationAlertView()->tag(), kNotificationAlertTag);
      EXPECT_EQ(app->notificationAlertView()->GetQVAlertViewTitel(), "提示");
    }
  }
}

// While signed out, an alarm makes the top page dismiss what it presents, and the badge stays 0.
TEST_F(AlarmTest, SignedOutThePageOnTopDismissesWhatItPresents) {
  auto modal = std::make_shared<UIViewController>("Modal");
  tabs->presentViewController(modal, false);
  h.settle();
  app->Resetmyserverid();
  platform_test::deliverRemoteNotification(alarm("motion"));
  h.settle();
  EXPECT_EQ(tabs->presentedViewController(), nullptr);
  EXPECT_EQ(UIApplication::sharedApplication().applicationIconBadgeNumber(), 0);
}

// The second alarm takes the first dialog's view off the window, and the completion handler
// reports new data.
TEST_F(AlarmTest, TwoInARowLeaveOneDialogAndTheCompletionIsCalled) {
  platform_test::deliverRemoteNotification(alarm("first"));
  auto first = app->notificationAlertView();
  EXPECT_EQ(platform_test::deliverRemoteNotificationWithCompletion(alarm("second")),
            UIBackgroundFetchResultNewData);
  h.settle();
  EXPECT_EQ(dialogsShown(), 1);
  EXPECT_EQ(first->view()->superview(), nullptr);
  // Only the second message is on screen.
  EXPECT_TRUE(screenShows("\"second\""));
  EXPECT_FALSE(screenShows("\"first\""));
}

TEST_F(AlarmTest, ViewSelectsTheMessageTabAndCancelOnlyCloses) {
  platform_test::deliverRemoteNotification(alarm("motion"));
  h.settle();
  // "取消" only closes the dialog; the selected tab and the auto-play device stay as they were.
  h.tap("取消");
  EXPECT_EQ(dialogsShown(), 0);
  EXPECT_EQ(tabs->selectedIndex(), 0);
  EXPECT_EQ(app->autoPlayDevice(), "");
  platform_test::deliverRemoteNotification(alarm("motion"));
  h.settle();
  h.tap("查看");
  EXPECT_EQ(dialogsShown(), 0);
  EXPECT_EQ(tabs->selectedIndex(), 1);
  // Kept as it always was: the dialog's title.
  EXPECT_EQ(app->autoPlayDevice(), "提示");
}

// If the player is on top when "查看" is tapped, the user is told to leave the video first, and the
// tab stays at 0.
TEST_F(AlarmTest, ViewWhileThePlayerIsOnTopOnlyTellsTheUser) {
  platform_test::deliverRemoteNotification(alarm("motion"));
  h.settle();
  app->setMyTopViewController(std::make_shared<FakePlayer>());
  h.tap("查看");
  EXPECT_EQ(dialogsShown(), 0);
  EXPECT_TRUE(screenShows("正在播放视频，请退出后再查看报警信息"));
  EXPECT_EQ(tabs->selectedIndex(), 0);
}

// Even when signed out by the time of the tap, the tap still selects the messages tab.
TEST_F(AlarmTest, ViewWhenSignedOutOnTheTabPageSelectsTheMessageTab) {
  platform_test::deliverRemoteNotification(alarm("motion"));
  h.settle();
  app->Resetmyserverid();
  h.tap("查看");
  EXPECT_EQ(dialogsShown(), 0);
  EXPECT_EQ(tabs->selectedIndex(), 1);
}

// A push that arrives while a re-login (a pull-to-refresh) has no session
// yet is handled once the re-login has stored the next one: as signed in.
TEST_F(AlarmTest, APushDuringAReLoginIsHandledSignedIn) {
  // The scripted login answers 0 after one second of the test clock, so the re-login is still
  // under way when the push arrives.
  constexpr double kSignInSeconds = 1.0;
  fake->script("server_login", {0, kSignInSeconds});
  auto d = app;
  // The re-login runs in the background with the sign-in generation taken at this point.
  performSelectorInBackground(
      "test re-login", [d, signIn = d->signInGeneration()] { d->reconnectToServer(signIn); });
  h.settle();
  ASSERT_TRUE(app->reloginUnderWay());
  platform_test::deliverRemoteNotification(alarm("motion"));
  h.settle();
  // Advancing past the login's second lets the re-login store its session, and only then is the
  // push handled, as signed in.
  h.advance(kSignInSeconds);
  h.settle();
  EXPECT_EQ(UIApplication::sharedApplication().applicationIconBadgeNumber(), 1);
  EXPECT_EQ(dialogsShown(), 1);
  EXPECT_TRUE(screenShows("\"motion\""));
}

}  // namespace
}  // namespace app_test
