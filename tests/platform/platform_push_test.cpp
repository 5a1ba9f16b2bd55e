// The push client's records and deliveries, remote notifications through
// the application, keyboard notifications, the DOM reader and UTF-16 units.
#include <gtest/gtest.h>

#include "platform/core/notification.h"
#include "platform/device/application.h"
#include "platform/device/push_client.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/xml_document.h"
#include "platform/harness/harness.h"
#include "platform/ui/controls.h"

namespace {

using platform_test::Harness;

// One object serves as both the application delegate and the push client delegate, appending each
// callback as a line to events so tests can compare content and order.
struct RecordingDelegate : UIApplicationDelegate, PushClientDelegate {
  std::vector<std::string> events;
  void pushClientDidRegisterClient(const std::string& id) override {
    events.push_back("client " + id);
  }
  void pushClientDidReceivePayload(const std::string& id, const std::string& app) override {
    // The callback carries only the id, and the bytes are looked up by it; "p1" with 'h','i' under
    // app id "id" gives "payload p1 id hi".
    const auto bytes = PushClient::retrivePayloadById(id);
    events.push_back("payload " + id + " " + app + " " + std::string(bytes.begin(), bytes.end()));
  }
  void didRegisterForRemoteNotificationsWithDeviceToken(
      UIApplication&, const std::vector<uint8_t>& token) override {
    // The token is written in dataDescription's grouped hex form, tested further down.
    events.push_back("token " + dataDescription(token));
  }
  void didFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                        const std::string& e) override {
    events.push_back("failed " + e);
  }
  void didReceiveRemoteNotification(UIApplication&, const PlistValue& p) override {
    events.push_back("note " + p["sn"].asString());
  }
};

TEST(Push, ClientRecordsItsCallsAndDeliversToItsDelegate) {
  Harness h;
  auto d = std::make_shared<RecordingDelegate>();
  // Before any start nothing reaches anyone.
  platform_test::deliverPushClientId("early");
  PushClient::startWithAppId("id", "key", "secret", d);
  PushClient::runBackgroundEnable(true);
  PushClient::lbsLocationEnable(true, true);
  PushClient::registerDeviceToken("ab12");
  PushClient::setPushModeForOff(true);
  PushClient::setPushModeForOff(false);
  PushClient::resume();
  PushClient::enterBackground();
  platform_test::deliverPushClientId("cid-1");
  platform_test::deliverPushPayload("p1", {'h', 'i'});
  ASSERT_EQ(PushClient::starts().size(), 1u);
  EXPECT_EQ(PushClient::starts()[0].appSecret, "secret");
  EXPECT_TRUE(PushClient::backgroundEnabled());
  EXPECT_TRUE(PushClient::locationEnabled());
  EXPECT_TRUE(PushClient::locationUserVerify());
  EXPECT_EQ(PushClient::tokens(), std::vector<std::string>{"ab12"});
  // Each setPushModeForOff call is recorded in order, so both values stay.
  EXPECT_EQ(PushClient::pushModes(), (std::vector<bool>{true, false}));
  EXPECT_EQ(PushClient::resumes(), 1);
  EXPECT_EQ(PushClient::backgrounds(), 1);
  EXPECT_EQ(d->events, (std::vector<std::string>{"client cid-1", "payload p1 id hi"}));
  // An unknown id gives an empty byte vector rather than failing.
  EXPECT_EQ(PushClient::retrivePayloadById("unknown"), std::vector<uint8_t>{});
}

TEST(Push, ANewRunStartsWithNothingRecorded) {
  {
    Harness h;
    // The token recorded here belongs to this Harness's run and is gone once a new Harness starts.
    PushClient::registerDeviceToken("x");
  }
  Harness h;
  EXPECT_TRUE(PushClient::tokens().empty());
}

TEST(Push, RemoteNotificationEventsReachTheApplicationDelegate) {
  Harness h;
  auto d = std::make_shared<RecordingDelegate>();
  platform_test::launchApplication(d);
  auto& app = UIApplication::sharedApplication();
  app.registerForRemoteNotificationTypes(7);
  EXPECT_EQ(app.remoteNotificationTypes(), std::vector<int64_t>{7});
  // Five bytes: the first four make one group and the fifth starts a second, giving "<ab12cd34
  // 01>".
  platform_test::deliverDeviceToken({0xab, 0x12, 0xcd, 0x34, 0x01});
  platform_test::failRemoteRegistration("no network");
  platform_test::deliverRemoteNotification(
      PlistValue::dictionary({{"sn", PlistValue::string("SN1")}}));
  // The default completion entry point hands over to the plain one.
  auto r = platform_test::deliverRemoteNotificationWithCompletion(
      PlistValue::dictionary({{"sn", PlistValue::string("SN2")}}));
  EXPECT_EQ(r, UIBackgroundFetchResultNewData);
  // A background fetch also reports new data.
  EXPECT_EQ(platform_test::performBackgroundFetch(), UIBackgroundFetchResultNewData);
  EXPECT_EQ(d->events, (std::vector<std::string>{"token <ab12cd34 01>", "failed no network",
                                                 "note SN1", "note SN2"}));
}

TEST(Push, DataDescriptionGroupsFourBytes) {
  EXPECT_EQ(dataDescription({}), "<>");
  EXPECT_EQ(dataDescription({0x00, 0xff}), "<00ff>");
  // Eight bytes make two groups of four, separated by one space.
  EXPECT_EQ(dataDescription({1, 2, 3, 4, 5, 6, 7, 8}), "<01020304 05060708>");
}

TEST(Keyboard, ShowsForTheFirstFieldAndHidesWhenNoneHasIt) {
  Harness h;
  // The screen is 640 x 960 device pixels, twice the 320 x 480 point window.
  h.setScreen(UIScreenMode{640, 960});
  auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  window->makeKeyAndVisible();
  auto a = std::make_shared<UITextField>(CGRect{0, 0, 100, 30});
  auto b = std::make_shared<UITextField>(CGRect{0, 40, 100, 30});
  window->addSubview(a);
  window->addSubview(b);
  std::vector<std::string> seen;
  std::vector<CGRect> frames;
  auto& c = NSNotificationCenter::defaultCenter();
  auto t1 = c.addObserver(UIKeyboardWillShowNotification, [&](const NSNotification& n) {
    seen.push_back("show");
    frames.push_back(keyboardEndFrame(n.userInfo));
  });
  auto t2 = c.addObserver(UIKeyboardWillHideNotification,
                          [&](const NSNotification&) { seen.push_back("hide"); });
  a->becomeFirstResponder();
  b->becomeFirstResponder();  // handed over: the keyboard stays
  b->resignFirstResponder();
  EXPECT_EQ(seen, (std::vector<std::string>{"show", "hide"}));
  ASSERT_EQ(frames.size(), 1u);
  // The keyboard's end frame lies along the bottom of the 480 point window: y is 480 minus
  // kKeyboardHeight, at full width.
  EXPECT_EQ(frames[0], (CGRect{0, 480 - kKeyboardHeight, 320, kKeyboardHeight}));
  // A userInfo without a frame gives the zero rect.
  EXPECT_EQ(keyboardEndFrame(PlistValue()), CGRect{});
  // The observers are removed because their closures refer to locals of this test.
  c.removeObserver(t1);
  c.removeObserver(t2);
}

TEST(Keyboard, ADelegateCanKeepTheKeyboardAway) {
  Harness h;
  struct No : UITextFieldDelegate {
    // Returning false refuses editing, so the field never becomes first responder.
    bool textFieldShouldBeginEditing(UITextField&) override { return false; }
  };
  auto no = std::make_shared<No>();
  auto f = std::make_shared<UITextField>(CGRect{0, 0, 100, 30});
  f->setDelegate(no);
  EXPECT_FALSE(f->becomeFirstResponder());
  EXPECT_FALSE(f->isFirstResponder());
}

TEST(XmlDocument, ElementsChildrenAndTextInOrder) {
  auto doc = XMLDocument::initWithXMLString(
      "<?xml version=\"1.0\"?><a x=\"1\">one<b>two</b><c><d>three</d></c>four</a>");
  ASSERT_NE(doc, nullptr);
  auto root = doc->rootElement();
  EXPECT_EQ(root->name(), "a");
  EXPECT_EQ(root->attributes().at("x"), "1");
  // Text nodes are not counted as children: a has only b and c.
  ASSERT_EQ(root->children().size(), 2u);
  EXPECT_EQ(root->children()[1]->children()[0]->name(), "d");
  // stringValue joins all descendant text in document order, including text inside nested
  // elements.
  EXPECT_EQ(root->stringValue(), "onetwothreefour");
  // The &lt; and &amp; entities are decoded into the characters they name.
  EXPECT_EQ(XMLDocument::initWithXMLString("<a>&lt;&amp;</a>")->rootElement()->stringValue(), "<&");
}

TEST(XmlDocument, RefusesWhatIsNotADocument) {
  struct Row {
    const char* what;
    std::string text;
  } rows[] = {{"empty", ""},
              {"not XML", "hello"},
              {"unclosed", "<a><b></a>"},
              {"NUL byte", std::string("<a>\0</a>", 8)},
              {"too deep", std::string(300 * 3, ' ')}};
  // 300 nested elements.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<e>";
  for (int i = 0; i < 300; ++i) deep += "</e>";
  // The "too deep" row gets 300 nested elements here, replacing the spaces it was declared with.
  rows[4].text = deep;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    NSError e;
    EXPECT_EQ(XMLDocument::initWithXMLString(r.text, &e), nullptr);
    // Each refusal fills the error with the XML parser's domain.
    EXPECT_EQ(e.domain, NSXMLParserErrorDomain);
  }
}

TEST(Strings, Utf16Units) {
  EXPECT_EQ(utf16Units("aZ"), u"aZ");
  // Each three-byte sequence becomes one UTF-16 unit.
  EXPECT_EQ(utf16Units("\xe4\xb8\x80\xe9\xbe\xa5"), std::u16string({0x4E00, 0x9FA5}));
  // Outside the BMP: a surrogate pair, as length() counts it.
  EXPECT_EQ(utf16Units("\xf0\x9f\x98\x80"), std::u16string({0xD83D, 0xDE00}));
  // length() counts UTF-16 units, so this single character counts 2.
  EXPECT_EQ(length("\xf0\x9f\x98\x80"), 2u);
  // Malformed: a stray continuation byte, a cut sequence, an overlong form.
  EXPECT_EQ(utf16Units("\x80"
                       "a"),
            std::u16string({0xFFFD, 'a'}));
  // A sequence cut short becomes one replacement unit.
  EXPECT_EQ(utf16Units("\xe4\xb8"), std::u16string({0xFFFD}));
  // The overlong two-byte form becomes a single replacement unit for both bytes.
  EXPECT_EQ(utf16Units("\xc0\xaf"), std::u16string({0xFFFD}));
}

}  // namespace
