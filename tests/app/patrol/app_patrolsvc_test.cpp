// The store-patrol client against the scripted SDK: request bodies byte for
// byte, reply reading and what each operation keeps.
#include <gtest/gtest.h>

#include <functional>

#include "app/shell/page_envelope.h"
#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/patrol/patrol_fixture.h"

namespace app_test {
namespace {

// The namespace EachOperationSendsItsEnvelope sets, so every expected body can be built from it.
constexpr const char* kNs = "urn:test:patrol";

// Builds the exact envelope: the XML declaration, then Envelope with the xsi, xsd and soap
// prefixes, then Body, then the operation element in kNs around lines, each part ending in a
// newline. lines must already end with its own newlines.
std::string expectedBody(const std::string& op, const std::string& lines) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
         "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "<soap:Body>\n<" +
         op + " xmlns=\"" + kNs + "\">\n" + lines + "</" + op +
         ">\n</soap:Body>\n</soap:Envelope>\n";
}

using patrolsvc = PatrolTest;

// Each case makes one call and compares the last common command with the expected operation and
// body.
TEST_F(patrolsvc, EachOperationSendsItsEnvelope) {
  patrol().setServiceNamespace(kNs);
  auto& p = patrol();
  const auto ignore = [](const std::string&) {};
  struct Case {
    std::function<void()> call;
    std::string op, lines;
  };
  // The rights and list queries send an empty operation element. GetPatrolHistory puts its
  // arguments in the order startTime, endTime, pageIndex, SN, followed by an empty patrolTypeIDs.
  // The callback and plain forms of add and remove send identical bodies.
  const std::vector<Case> cases = {
      {[&] { p.isPowerOfPedestrianCounting(); }, "GetPowerValue", ""},
      {[&] { p.checkForShopRound(); }, "CheckShopPatrolPower", ""},
      {[&] { p.patroItems(); }, "GetPatrolTypes", ""},
      {[&] {
         p.getDetailPatrolInfoByStartTime("2015-03-02T00:00:00", "2015-03-09T23:59:59", "SN7", 3);
       },
       "GetPatrolHistory",
       "<startTime>2015-03-02T00:00:00</startTime>\n<endTime>2015-03-09T23:59:59</endTime>\n"
       "<pageIndex>3</pageIndex>\n<SN>SN7</SN>\n<patrolTypeIDs></patrolTypeIDs>\n"},
      {[&] { p.savedPatrolRecordByDeviceID("42", "Front", "1,5", "2015-03-02T10:11:12", "AAEC"); },
       "AddPatrolHistory",
       "<deviceID>42</deviceID>\n<deviceName>Front</deviceName>\n<patrolTypeIDs>1,5</"
       "patrolTypeIDs>\n"
       "<createTime>2015-03-02T10:11:12</createTime>\n<imageFile>AAEC</imageFile>\n"},
      {[&] { p.patrolAnalyticItemsByStartTime("a", "b", ""); }, "GetPatrolAnalytics",
       "<startTime>a</startTime>\n<endTime>b</endTime>\n<SN></SN>\n"},
      {[&] { p.pedestrianCountingsByStartTime("a", "b", "SN1"); }, "GetVcaAnalytics",
       "<startTime>a</startTime>\n<endTime>b</endTime>\n<SN>SN1</SN>\n"},
      {[&] { p.addPatrolItemsByName("门店", ignore); }, "AddPatrolType",
       "<patrolName>门店</patrolName>\n"},
      {[&] { p.addPatrolItemByName("x"); }, "AddPatrolType", "<patrolName>x</patrolName>\n"},
      {[&] { p.removePatrolItemsByName("1,2", ignore); }, "RemovePatrolType",
       "<patrolID>1,2</patrolID>\n"},
      {[&] { p.removePatrolItems("9"); }, "RemovePatrolType", "<patrolID>9</patrolID>\n"},
  };
  for (const auto& c : cases) {
    c.call();
    auto sent = fake->commonCommands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().command, c.op);
    EXPECT_EQ(sent.back().body, expectedBody(c.op, c.lines)) << c.op;
  }
  // The total equals the number of cases, so each call sent exactly one command.
  EXPECT_EQ(fake->commonCommands().size(), cases.size());
}

TEST_F(patrolsvc, TheNamespaceIsTheOneTheOtherPageEnvelopesRead) {
  // The deployment's service namespace, for patrol and the other envelopes
  // alike.
  EXPECT_EQ(patrol().serviceNamespace(), pageServiceNamespace());
  patrol().checkForShopRound();
  // The default namespace is the one written as the operation element's xmlns.
  EXPECT_NE(lastBody().find("<CheckShopPatrolPower xmlns=\"" + pageServiceNamespace() + "\">"),
            std::string::npos)
      << lastBody();
  // A namespace set here wins until it is taken back.
  patrol().setServiceNamespace("urn:own");
  EXPECT_EQ(patrol().serviceNamespace(), "urn:own");
  // nullopt drops the override and brings back the page namespace.
  patrol().setServiceNamespace(std::nullopt);
  EXPECT_EQ(patrol().serviceNamespace(), pageServiceNamespace());
}

TEST_F(patrolsvc, ValuesAndTheNamespaceAreEscaped) {
  patrol().setServiceNamespace("urn:a&b\"c");
  // All five XML special characters are escaped in element text, and the & and double quote are
  // escaped in the attribute.
  patrol().savedPatrolRecordByDeviceID("1", "A&B <\"x'>", "", "t", "");
  const std::string body = lastBody();
  EXPECT_NE(body.find("<AddPatrolHistory xmlns=\"urn:a&amp;b&quot;c\">\n"), std::string::npos)
      << body;
  EXPECT_NE(body.find("<deviceName>A&amp;B &lt;&quot;x&apos;&gt;</deviceName>\n"),
            std::string::npos)
      << body;
  // The empty picture is an empty element.
  EXPECT_NE(body.find("<imageFile></imageFile>\n"), std::string::npos) << body;
}

TEST_F(patrolsvc, PeopleCountingRightIsBitOne) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2", true}, {"3", true}, {"1", false}, {"4", false}, {" +6x", true}, {"", false}};
  for (const auto& [text, granted] : cases) {
    reply("GetPowerValue", "<GetPowerValueResponse><GetPowerValueResult>" + text +
                               "</GetPowerValueResult></GetPowerValueResponse>");
    EXPECT_EQ(patrol().isPowerOfPedestrianCounting(), granted) << text;
    // The result of the check is also kept and can be read through hasPedestrianCountingPower.
    EXPECT_EQ(patrol().hasPedestrianCountingPower(), granted) << text;
  }
}

TEST_F(patrolsvc, PatrolRightIsCodeOneOrTwo) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true}, {"2", true}, {"0", false}, {"3", false}, {"-1", false}, {" 2abc", true}};
  for (const auto& [text, granted] : cases) {
    reply("CheckShopPatrolPower", "<R><Code>" + text + "</Code></R>");
    EXPECT_EQ(patrol().checkForShopRound(), granted) << text;
  }
}

TEST_F(patrolsvc, WithoutASessionTheRightsAreFalseAndNothingIsSent) {
  reply("CheckShopPatrolPower", "<Code>1</Code>");
  ASSERT_TRUE(patrol().checkForShopRound());
  // Resetmyserverid drops the session, after which both rights checks return false without sending
  // anything.
  d->Resetmyserverid();
  EXPECT_FALSE(patrol().checkForShopRound());
  EXPECT_FALSE(patrol().isPowerOfPedestrianCounting());
  EXPECT_EQ(fake->commonCommands().size(), 1u);
  // Other operations still ask; the interface refuses the missing session.
  EXPECT_FALSE(patrol().savedPatrolRecordByDeviceID("1", "n", "", "t", ""));
  EXPECT_EQ(fake->commonCommands().size(), 1u);
  EXPECT_EQ(fake->count("server_common_command"), 2);
}

TEST_F(patrolsvc, FailedRightsChecksKeepTheFlag) {
  reply("CheckShopPatrolPower", "<Code>2</Code>");
  ASSERT_TRUE(patrol().checkForShopRound());
  // A missing reply, or one that cannot be parsed, makes the check return false but leaves the
  // earlier granted flag in place.
  noReply("CheckShopPatrolPower");
  EXPECT_FALSE(patrol().checkForShopRound());
  EXPECT_TRUE(patrol().hasPatrolPower());
  fake->scriptCommonReply("CheckShopPatrolPower", replyBlock("<Code>0</Cod"));
  EXPECT_FALSE(patrol().checkForShopRound());
  EXPECT_TRUE(patrol().hasPatrolPower());
  // A reply without the element changes nothing and gives the flag.
  reply("CheckShopPatrolPower", "<Other>0</Other>");
  EXPECT_TRUE(patrol().checkForShopRound());
}

TEST_F(patrolsvc, PatrolItemsByName) {
  reply("GetPatrolTypes",
        "<R><ShopPatrolItem><ID>1</ID><Name>货架</Name></ShopPatrolItem>"
        "<ShopPatrolItem><Name>收银</Name><ID>2</ID></ShopPatrolItem>"
        "<ShopPatrolItem><ID>3</ID><Name>货架</Name></ShopPatrolItem>"
        "<ShopPatrolItem><ID>4</ID></ShopPatrolItem>"
        "<ShopPatrolItem><Name>无号</Name></ShopPatrolItem>"
        "<ShopPatrolItem><ID></ID><Name>空号</Name></ShopPatrolItem>"
        "<ShopPatrolItem><ID>8</ID><ID>9</ID><Name>两号</Name></ShopPatrolItem></R>");
  auto items = patrol().patroItems();
  ASSERT_TRUE(items);
  // When a name repeats, the last id wins (货架 gets 3). An item with no name or no ID element is
  // dropped. An empty ID is kept as an empty string, and of two IDs the last one counts. Child
  // order does not matter.
  const QVPatrolItemMap expected = {{"货架", "3"}, {"收银", "2"}, {"空号", ""}, {"两号", "9"}};
  EXPECT_EQ(*items, expected);
  // The parsed map is also kept, and patrolItems() returns it.
  EXPECT_EQ(patrol().patrolItems(), expected);
}

TEST_F(patrolsvc, PatrolItemsWithoutAReplyShowAMessage) {
  reply("GetPatrolTypes", "<ShopPatrolItem><ID>1</ID><Name>a</Name></ShopPatrolItem>");
  ASSERT_TRUE(patrol().patroItems());
  noReply("GetPatrolTypes");
  // No reply gives nullopt, clears the kept map and puts kPatrolItemsFailedText on screen.
  EXPECT_FALSE(patrol().patroItems());
  EXPECT_TRUE(patrol().patrolItems().empty());
  h.settle();
  EXPECT_NE(h.screen().find(kPatrolItemsFailedText), std::string::npos) << h.screen();
  // Two seconds pass, so the message is gone before the next check looks for it.
  h.advance(2);

  // A reply that is no XML fails without a message.
  fake->scriptCommonReply("GetPatrolTypes", replyBlock("<a><b></a>"));
  // Malformed XML also fails, but shows no message.
  EXPECT_FALSE(patrol().patroItems());
  h.settle();
  EXPECT_EQ(h.screen().find(kPatrolItemsFailedText), std::string::npos) << h.screen();
  // A reply without items is an empty map.
  reply("GetPatrolTypes", "<Nothing/>");
  auto items = patrol().patroItems();
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
}

TEST_F(patrolsvc, HistoryRowsKeepChildTextsInOrderAndSkipShortRows) {
  // Each column is one child element's full text in document order, with nested text joined, so
  // a<b>b</b>c gives abc. The second entry has only five children and is skipped.
  reply("GetPatrolHistory",
        "<R><List><ShopPatrolInfo><z>0</z><y>1</y><x>a<b>b</b>c</x><w>http://p/1.jpg</w>"
        "<v>货架</v><u>2015-03-02T10:11:12</u></ShopPatrolInfo>"
        "<ShopPatrolInfo><a>0</a><a>1</a><a>2</a><a>3</a><a>4</a></ShopPatrolInfo></List></R>");
  auto rows = patrol().getDetailPatrolInfoByStartTime("s", "e", "", 1);
  ASSERT_TRUE(rows);
  const QVStringRows expected = {
      {"0", "1", "abc", "http://p/1.jpg", "货架", "2015-03-02T10:11:12"}};
  EXPECT_EQ(*rows, expected);
  noReply("GetPatrolHistory");
  // A failed fetch also clears the kept rows.
  EXPECT_FALSE(patrol().getDetailPatrolInfoByStartTime("s", "e", "", 2));
  EXPECT_TRUE(patrol().detailPatrolItems().empty());
}

TEST_F(patrolsvc, TextsAndCommentsBetweenColumnsAreNoColumns) {
  // Only child elements count as columns. Stray text and comments between them are ignored, and a
  // comment inside an element drops out of its text, so 收<!-- c -->银 reads 收银.
  reply("GetPatrolAnalytics",
        "<R><CountedHistory>junk<a/><!-- c --><b>收<!-- c -->银</b>x<c>7</c></CountedHistory>"
        "<!-- c --><CountedHistory><a/><b>门口</b><c>5</c>tail</CountedHistory></R>");
  auto rows = patrol().patrolAnalyticItemsByStartTime("s", "e", "SN1");
  ASSERT_TRUE(rows);
  const QVStringRows expected = {{"", "收银", "7"}, {"", "门口", "5"}};
  EXPECT_EQ(*rows, expected);
  // The largest count is the maximum taken over column 2.
  EXPECT_EQ(QVShopPatrol::maxPatrolItemCountByPatrolAnalyticItems(rows), 7);
}

TEST_F(patrolsvc, AnalyticsRowsAndTheLargestCount) {
  reply("GetPatrolAnalytics",
        "<R><CountedHistory><a/><b>货架</b><c>3</c></CountedHistory>"
        "<CountedHistory><a/><b>收银</b><c>7</c></CountedHistory>"
        "<CountedHistory><a/><b>x</b></CountedHistory>"
        "<CountedHistory><a/><b>门口</b><c>5</c></CountedHistory></R>");
  auto rows = patrol().patrolAnalyticItemsByStartTime("s", "e", "SN1");
  ASSERT_TRUE(rows);
  // The third entry has no count column and is skipped, which leaves three rows.
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1], (QVStringRow{"", "收银", "7"}));
  EXPECT_EQ(QVShopPatrol::maxPatrolItemCountByPatrolAnalyticItems(rows), 7);
  // An empty list gives 0.
  EXPECT_EQ(QVShopPatrol::maxPatrolItemCountByPatrolAnalyticItems(QVStringRows{}), 0);
  // No list at all gives 1.
  EXPECT_EQ(QVShopPatrol::maxPatrolItemCountByPatrolAnalyticItems(std::nullopt), 1);

  fake->scriptCommonReply("GetPatrolAnalytics", replyBlock("not xml"));
  EXPECT_FALSE(patrol().patrolAnalyticItemsByStartTime("s", "e", ""));
  // A failed read empties the kept analytics rows.
  EXPECT_TRUE(patrol().patrolAnalyticItems().empty());
}

TEST_F(patrolsvc, PeopleCountsKeepTheirRowsOnFailure) {
  reply("GetVcaAnalytics", "<R><CountedVca><t>2015-03-09 10</t><i>4</i><o>2</o></CountedVca></R>");
  auto rows = patrol().pedestrianCountingsByStartTime("s", "e", "");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (QVStringRows{{"2015-03-09 10", "4", "2"}}));
  noReply("GetVcaAnalytics");
  EXPECT_FALSE(patrol().pedestrianCountingsByStartTime("s", "e", ""));
  // Unlike the analytics, a failed people-count fetch keeps the previous rows.
  EXPECT_EQ(patrol().pedestrianCountings().size(), 1u);
  reply("GetVcaAnalytics", "<R/>");
  rows = patrol().pedestrianCountingsByStartTime("s", "e", "");
  ASSERT_TRUE(rows);
  // An empty reply counts as a success with no rows.
  EXPECT_TRUE(rows->empty());
}

TEST_F(patrolsvc, SavingARecord) {
  // The save succeeds only when AddPatrolHistoryResult is 1.
  reply("AddPatrolHistory", "<AddPatrolHistoryResult>1</AddPatrolHistoryResult>");
  EXPECT_TRUE(patrol().savedPatrolRecordByDeviceID("1", "n", "2", "t", "AA=="));
  reply("AddPatrolHistory", "<AddPatrolHistoryResult>0</AddPatrolHistoryResult>");
  EXPECT_FALSE(patrol().savedPatrolRecordByDeviceID("1", "n", "2", "t", "AA=="));
  reply("AddPatrolHistory", "<AddPatrolHistoryResult>1</AddPatrolHistoryResult>");
  ASSERT_TRUE(patrol().savedPatrolRecordByDeviceID("1", "n", "2", "t", "AA=="));
  noReply("AddPatrolHistory");
  // A missing reply returns false, but savePatrolRecord still gives true from the last success.
  EXPECT_FALSE(patrol().savedPatrolRecordByDeviceID("1", "n", "2", "t", "AA=="));
  EXPECT_TRUE(patrol().savePatrolRecord());
}

TEST_F(patrolsvc, RemovalCompletesWithTheCodeItGot) {
  struct Case {
    std::optional<std::string> block;
    std::string expected;
  };
  // Code 1 and Code 5 complete with "0", and Code 0 with "1". No Code element, no reply, or a
  // cut-off block also give "1".
  const std::vector<Case> cases = {
      {soapReply("<Code>1</Code>"), "0"},
      {soapReply("<Code>0</Code>"), "1"},
      {soapReply("<Code>5</Code>"), "0"},
      {soapReply("<Other>1</Other>"), "1"},
      {std::nullopt, "1"},
      {"<Code>1</Co", "1"},
  };
  for (const auto& c : cases) {
    fake->scriptCommonReply("RemovePatrolType",
                            c.block ? std::optional(replyBlock(*c.block)) : std::nullopt);
    std::vector<std::string> got;
    // Each removal must call its completion exactly once.
    patrol().removePatrolItemsByName("1", [&](const std::string& r) { got.push_back(r); });
    EXPECT_EQ(got, std::vector<std::string>{c.expected}) << c.block.value_or("(none)");
  }
}

TEST_F(patrolsvc, AddingCompletesWithFailureOnAFault) {
  struct Case {
    std::optional<std::string> block;
    std::string expected;
  };
  // A well-formed reply with no fault completes with "0". A SOAP fault, no reply or a broken block
  // completes with "1".
  const std::vector<Case> cases = {
      {soapReply("<AddPatrolTypeResponse/>"), "0"},
      {soapReply("<soap:Fault><faultcode>soap:Server</faultcode></soap:Fault>"), "1"},
      {std::nullopt, "1"},
      {"<x>", "1"},
  };
  for (const auto& c : cases) {
    fake->scriptCommonReply("AddPatrolType",
                            c.block ? std::optional(replyBlock(*c.block)) : std::nullopt);
    std::vector<std::string> got;
    patrol().addPatrolItemsByName("n", [&](const std::string& r) { got.push_back(r); });
    EXPECT_EQ(got, std::vector<std::string>{c.expected}) << c.block.value_or("(none)");
  }
}

TEST_F(patrolsvc, PlainAddAndRemoveOnlyAskWhetherAReplyCame) {
  // The plain add returns true whenever a reply block came, even one that is not XML, and false
  // when none came.
  fake->scriptCommonReply("AddPatrolType", replyBlock("garbage"));
  EXPECT_TRUE(patrol().addPatrolItemByName("n"));
  noReply("AddPatrolType");
  EXPECT_FALSE(patrol().addPatrolItemByName("n"));
  // A negative length counts as no reply, while an empty block still counts as one.
  fake->scriptCommonReply("RemovePatrolType", FakeSdk::CommonReply{"\r", -1});
  EXPECT_FALSE(patrol().removePatrolItems("1"));
  fake->scriptCommonReply("RemovePatrolType", replyBlock(""));
  EXPECT_TRUE(patrol().removePatrolItems("1"));
}

TEST_F(patrolsvc, TheReplyIsReadFromByteTwoForLengthLessTwo) {
  // Bytes past the reported length are not part of the document.
  const std::string doc = "<Code>1</Code>";
  // The first two bytes are skipped, and length minus two bytes are read. With length
  // doc.size()+2, exactly doc is parsed and <trailing is left out.
  fake->scriptCommonReply("CheckShopPatrolPower",
                          FakeSdk::CommonReply{"XY" + doc + "<trailing", int(doc.size() + 2)});
  EXPECT_TRUE(patrol().checkForShopRound());
  // Shorter than the lead: no reply, and the block is still freed.
  for (int length : {0, 1}) {
    fake->scriptCommonReply("CheckShopPatrolPower",
                            FakeSdk::CommonReply{"\r\n<Code>0</Code>", length});
    EXPECT_FALSE(patrol().checkForShopRound());
    EXPECT_TRUE(patrol().hasPatrolPower());
  }
}

TEST(patrolsvcText, Base64FollowsRfc4648) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors)
    EXPECT_EQ(NSStringAdditions::base64StringFromData({in.begin(), in.end()}, 0), out) << in;
  // The output uses + and /, so these bytes encode with the standard alphabet.
  EXPECT_EQ(NSStringAdditions::base64StringFromData({0xfb, 0xff, 0xfe}, 1), "+//+");
  // 60 bytes make 20 groups of three, which gives exactly 80 characters, so no line breaks are
  // added.
  EXPECT_EQ(NSStringAdditions::base64StringFromData(std::vector<uint8_t>(60, 0), 0).size(), 80u);
}

// A change that went out and got no answer may have been made: the record
// save says so, and the item pages' completions get the unknown result,
// never the failure. It is sent once. Any other failure stays a failure.
TEST_F(patrolsvc, AChangeSentAndNeverAnsweredIsUnknownAndSentOnce) {
  // Each row sends one save, one add and one remove. Only SDK_ERR_NO_ANSWER sets the unanswered
  // flag and gives the unknown result, while every other row reports failure as "1".
  const std::string unknown = QVShopPatrol::kPatrolResultUnknown;
  const struct {
    const char* what;
    int result;
    bool unanswered;
  } rows[] = {
      {"sent, no answer", SDK_ERR_NO_ANSWER, true},
      {"never sent", 0x800001, false},
      {"a platform error", SDK_ERR_PLATFORM, false},
      {"cut, and no session after it", 0x80000F, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const int before = fake->count("server_common_command");
    fake->script("server_common_command", {r.result});
    // The flag starts as the opposite of the expected value, so the check proves that the call
    // wrote it.
    bool unanswered = !r.unanswered;
    EXPECT_FALSE(patrol().savedPatrolRecordByDeviceID("1", "n", "2", "t", "AA==", &unanswered));
    EXPECT_EQ(unanswered, r.unanswered);
    std::vector<std::string> got;
    fake->script("server_common_command", {r.result});
    patrol().addPatrolItemsByName("n", [&](const std::string& c) { got.push_back(c); });
    fake->script("server_common_command", {r.result});
    patrol().removePatrolItemsByName("1", [&](const std::string& c) { got.push_back(c); });
    const std::string expected = r.unanswered ? unknown : "1";
    EXPECT_EQ(got, (std::vector<std::string>{expected, expected}));
    // Exactly three commands go out per row, so nothing is retried.
    EXPECT_EQ(fake->count("server_common_command"), before + 3);
  }
}

}  // namespace
}  // namespace app_test
