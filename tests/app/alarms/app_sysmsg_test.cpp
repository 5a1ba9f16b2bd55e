// System messages against the scripted SDK: the request, the walk of the
// reply and every way a reply can fail.
#include <gtest/gtest.h>

#include "tests/app/alarms/alarm_page_fixture.h"
#include "tests/app/support/fake_sdk.h"

namespace app_test {
namespace {

class sysmsg : public AlarmFakeTest {
 protected:
  // The reply is prefixed with the two-byte lead "\r\n" that the reader skips. Each call queues
  // one reply for GetSystemMsg, and queued replies are handed out one per request.
  void reply(const std::string& xml) {
    fake->scriptCommonReply("GetSystemMsg", FakeSdk::CommonReply{"\r\n" + xml});
  }
  // The id, content and date are inserted as they are, with no escaping.
  static std::string message(const std::string& id, const std::string& content,
                             const std::string& dtime) {
    return "<MessageData><MsgID>" + id + "</MsgID><MsgContent>" + content + "</MsgContent><Dtime>" +
           dtime + "</Dtime></MessageData>";
  }
  static std::vector<std::string> ids(const QVSystemInfoList& list) {
    std::vector<std::string> out;
    for (auto& m : list) out.push_back(m->guid);
    return out;
  }
  // The namespace passed here must appear as the xmlns of the request's GetSystemMsg element.
  std::optional<QVSystemInfoList> fetch(int64_t page = 1) {
    return QVNotificationViewController::systemMessagePage("urn:test-ns", page);
  }
};

TEST_F(sysmsg, RequestIsASoap11EnvelopeWithThePageIndex) {
  reply("<r/>");
  // "<r/>" holds no messages, but it still yields a value: a well-formed reply with nothing in it
  // counts as success.
  ASSERT_TRUE(fetch(3));
  auto sent = fake->commonCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, "GetSystemMsg");
  const std::string& body = sent[0].body;
  // rfind with position 0 can only match at the start, so this checks that the body begins with
  // the XML declaration.
  EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
  EXPECT_NE(body.find("xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""),
            std::string::npos);
  EXPECT_NE(body.find("<GetSystemMsg xmlns=\"urn:test-ns\">"), std::string::npos);
  EXPECT_NE(body.find("<pageIndex>3</pageIndex>"), std::string::npos);
  // Parsing the sent body back checks that the envelope is well-formed XML and not just a string
  // of the right pieces.
  auto doc = XMLDocument::initWithData(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootElement()->name(), "soap:Envelope");
}

TEST_F(sysmsg, MessageDataIsFoundAtAnyDepthInDocumentOrder) {
  // Message 2 sits three elements deeper than messages 1 and 3. The expected order 1, 2, 3 follows
  // the document, not the depth.
  reply("<soap:Envelope><soap:Body><R>" + message("1", "一", "2024-05-06T07:08:09.123") +
        "<A><B><C>" + message("2", "two", "2024-05-05T23:59:59.999") + "</C></B>" +
        message("3", "three", "bad") + "</A></R></soap:Body></soap:Envelope>");
  auto list = fetch();
  ASSERT_TRUE(list);
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ((*list)[0]->content, "一");
  EXPECT_EQ((*list)[0]->date, "今天 07:08:09");
  EXPECT_EQ((*list)[1]->date, "2024-05-05 23:59:59");
  // An unparsable date empties only that message's date text; the fetch still succeeds.
  EXPECT_EQ((*list)[2]->date, "");
  // A root that is itself a message.
  reply(message("9", "root", "2024-05-06T01:00:00.000"));
  list = fetch();
  ASSERT_TRUE(list);
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"9"}));
  // Every reply block the scripted SDK handed out has been released again.
  EXPECT_EQ(fake->liveReplyBlocks(), 0);
}

TEST_F(sysmsg, MissingChildrenGiveEmptyTexts) {
  // The second MessageData has no children at all, yet it still becomes a row.
  reply("<R><MessageData><MsgContent>only text</MsgContent></MessageData><MessageData/></R>");
  auto list = fetch();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->guid, "");
  EXPECT_EQ((*list)[0]->content, "only text");
  EXPECT_EQ((*list)[0]->date, "");
  EXPECT_EQ((*list)[1]->content, "");
}

// Each case must make the fetch yield no list, release its reply block and leave no misuse
// recorded by the fake.
TEST_F(sysmsg, FailedReplies) {
  struct Case {
    const char* what;
    std::optional<FakeSdk::CommonReply> reply;
  } const cases[] = {
      {"no reply", std::nullopt},
      {"empty block", FakeSdk::CommonReply{"", 0}},
      {"one byte", FakeSdk::CommonReply{"\r", 1}},
      {"a length below 2", FakeSdk::CommonReply{"\r\n<r/>", 1}},
      {"only the lead", FakeSdk::CommonReply{"\r\n", 2}},
      {"malformed", FakeSdk::CommonReply{"\r\n<R><MessageData></R>", -1}},
      {"not XML", FakeSdk::CommonReply{"\r\nService unavailable", -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->scriptCommonReply("GetSystemMsg", c.reply);
    EXPECT_FALSE(fetch());
    EXPECT_EQ(fake->liveReplyBlocks(), 0);
  }
  // No SDK call was made in a way the fake flags as misuse across all the failure cases.
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(sysmsg, TheReplyEndsWhereItsLengthSays) {
  // Two bytes past the reported end would break the document.
  const std::string xml = message("7", "seven", "2024-05-06T01:00:00.000");
  // The reported length, xml.size() + 2, covers the "\r\n" lead plus the document. The trailing
  // "<!" lies past the end and must not be parsed.
  fake->scriptCommonReply(
      "GetSystemMsg", FakeSdk::CommonReply{"\r\n" + xml + "<!", static_cast<int>(xml.size()) + 2});
  auto list = fetch();
  ASSERT_TRUE(list);
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"7"}));
}

// Nine rows on the first page end the list, while ten ask for more. Three replies are queued: the
// first load, the tab button's refresh, and a page-2 reply that only a load-more consumes.
TEST_F(sysmsg, SystemTabListsPagesAndLoadsMoreFromTen) {
  for (int listed : {9, 10}) {
    SCOPED_TRACE(listed);
    std::string xml;
    for (int i = 0; i < listed; ++i)
      xml += message(std::to_string(i), "m" + std::to_string(i), "2024-05-06T09:00:00.000");
    reply("<R>" + xml + "</R>");  // the first load
    reply("<R>" + xml + "</R>");  // the tab button
    reply("<R>" + message("next", "n", "2024-05-01T09:00:00.000") + "</R>");
    const size_t before = fake->commonCommands().size();
    auto page = host.show(d, kAlarmRight);
    h.tap("@btnSystemNoti");
    ASSERT_EQ(page->allSystemInfoList().size(), static_cast<size_t>(listed));
    EXPECT_FALSE(page->systemInfoTableView->isHidden());
    EXPECT_TRUE(page->alarmTableViewBgView->isHidden());
    EXPECT_FALSE(page->btnSystemNoti->isEnabled());
    EXPECT_EQ(page->systemPageNumber(), 2);
    auto rows = page->systemInfoTableView->visibleRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].second->textLabel()->text(), "m0");
    EXPECT_EQ(rows[0].second->detailTextLabel()->text(), "今天 09:00:00");
    host.pull(page->systemRefreshFooter);
    auto sent = fake->commonCommands();
    if (listed < 10) {
      // Only the first load and the tab button were sent, so with nine rows the pull-up asks for
      // nothing.
      EXPECT_EQ(sent.size(), before + 2);
      EXPECT_EQ(page->allSystemInfoList().size(), 9u);
      // The page-2 reply is still queued; fetching here consumes it so it cannot leak into the
      // next iteration.
      ASSERT_TRUE(fetch());  // takes the reply nobody asked for
    } else {
      ASSERT_EQ(sent.size(), before + 3);
      EXPECT_NE(sent.back().body.find("<pageIndex>2</pageIndex>"), std::string::npos);
      // Ten rows plus the one "next" message gives 11, and the page number moves on to 3.
      EXPECT_EQ(page->allSystemInfoList().size(), 11u);
      EXPECT_EQ(page->systemPageNumber(), 3);
    }
    // Whether the pull-up fetched or not, the footer must not stay in its loading state.
    EXPECT_NE(page->systemRefreshFooter->state(), PullToRefreshLoading);
  }
}

// The first load answers after the tab button's refresh did: the list holds
// the refresh's page alone.
TEST_F(sysmsg, AFirstPageOvertakenByARefreshIsDropped) {
  // The first common command, the page's first load, answers a second late. The tab button's
  // refresh answers at once and takes "fresh", so the late load gets "stale".
  fake->script("server_common_command", {0, 1.0});
  reply("<R>" + message("fresh", "f", "2024-05-06T09:00:00.000") + "</R>");
  reply("<R>" + message("stale", "s", "2024-05-06T08:00:00.000") + "</R>");
  auto page = host.show(d, kAlarmRight);
  h.tap("@btnSystemNoti");
  ASSERT_EQ(ids(page->allSystemInfoList()), (std::vector<std::string>{"fresh"}));
  h.advance(1.0);
  h.settle();
  EXPECT_EQ(fake->commonCommands().size(), 2u);
  EXPECT_EQ(ids(page->allSystemInfoList()), (std::vector<std::string>{"fresh"}));
  // The page number reflects only the refresh's page; the dropped late page does not advance it.
  EXPECT_EQ(page->systemPageNumber(), 2);
}

// A pull-up's page answers after a pull-down refreshed the list: it belongs
// to the list the refresh replaced.
TEST_F(sysmsg, APageOfAReplacedListIsDropped) {
  // Ten rows, so the footer's pull-up does send a page-2 request.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += message(std::to_string(i), "m", "2024-05-06T09:00:00.000");
  reply("<R>" + ten + "</R>");  // the first load
  reply("<R>" + ten + "</R>");  // the tab button
  auto page = host.show(d, kAlarmRight);
  h.tap("@btnSystemNoti");
  ASSERT_EQ(page->allSystemInfoList().size(), 10u);
  // From here the first call, the pull-up's page-2 request, answers a second late, while the
  // pull-down after it answers at once with "fresh".
  fake->script("server_common_command", {0, 1.0});
  reply("<R>" + message("fresh", "f", "2024-05-06T09:30:00.000") + "</R>");
  reply("<R>" + message("old-2", "o", "2024-05-01T09:00:00.000") + "</R>");
  host.pull(page->systemRefreshFooter);
  host.pull(page->systemRefreshHeader);
  ASSERT_EQ(ids(page->allSystemInfoList()), (std::vector<std::string>{"fresh"}));
  h.advance(1.0);
  h.settle();
  auto sent = fake->commonCommands();
  // The four commands are the first load, the tab button, the pull-down and then the late pull-up.
  ASSERT_EQ(sent.size(), 4u);
  // The pull-up's request, seen once its second had passed.
  EXPECT_NE(sent[3].body.find("<pageIndex>2</pageIndex>"), std::string::npos);
  EXPECT_EQ(ids(page->allSystemInfoList()), (std::vector<std::string>{"fresh"}));
  // The dropped page 2 did not advance the count: after the refresh's single page the next page is
  // still 2.
  EXPECT_EQ(page->systemPageNumber(), 2);
}

}  // namespace
}  // namespace app_test
