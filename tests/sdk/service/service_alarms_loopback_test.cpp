// Alarm history, notices, the single alarm, feedback and the account-name
// operations of the platform session against the simulated platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/service/websvc_notices.h"
#include "tests/sdk/service/records_test_support.h"

namespace {

using qvsim::soap_ok;
using namespace servicetest;

// Fixture helpers that turn each asynchronous request into a blocking call. The results are
// compared with pairs such as flag_t(0, true) for success, flag_t(k_http, false) for a fault reply
// and flag_t(k_empty, false) for a reply without the expected response element.
class Records : public RecordsTest {
 protected:
  flag_t history(const char* from, const char* to, int page) {
    return flag_call([&](callback_m* cb) { ws.get_alarm_history(from, to, page, cb); });
  }
  // IDs of the counted alarms, joined by ",".
  std::string history_ids() {
    std::string out;
    auto* list = ws.get_alarm_history_list();
    // The loop stops at get_alarm_history_count, not at the list's size, because the list can keep
    // more records than the last page filled. For example, after a page of five and then a page of
    // two, the list still holds five records but this returns only "a6,a7".
    for (int i = 0; i < ws.get_alarm_history_count(); ++i)
      out += (i ? "," : "") + std::string((*list)[i]->ID);
    return out;
  }
  flag_t notices(const char* from, const char* to) {
    return flag_call([&](callback_m* cb) { ws.get_system_notification_info(from, to, cb); });
  }
  std::string notice_ids(size_t upto) {
    std::string out;
    auto* list = ws.get_sys_noti_info_list();
    // The loop is bounded by both upto and the list size, so a caller can ask for every slot,
    // including slots past the notice count that still hold records from an earlier reply.
    for (size_t i = 0; i < upto && i < list->size(); ++i)
      out += (i ? "," : "") + std::string((*list)[i]->ID);
    return out;
  }
  // Replaces the session by a new one, signed in.
  void fresh_session() {
    // The old strand is drained before it is released, so any completion still queued on it runs
    // while the strand is still held. A new strand is then taken from the new session and
    // retained.
    ws.release();
    servicetest::drain(strand);
    strand.release();
    // An ASSERT failure inside this void helper only returns from the helper; the calling test
    // carries on.
    ASSERT_TRUE(ws.create());
    ws.set_addr("127.0.0.1", platform.port());
    ws.set_plat_info("iPhone", "640*1136", "8.0");
    strand = impl()->server->get_strand();
    strand.retain();
    // Signing in again lets the following notice requests run on a signed-in session, as they did
    // before the swap.
    ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
  }
};

TEST_F(Records, PagesOfFiveTwoAndFourReuseTheSameRecords) {
  ASSERT_EQ(history("", "", 1), flag_t(0, true));
  EXPECT_EQ(history_ids(), "a1,a2,a3,a4,a5");
  EXPECT_NE(last_body().find("<pageIndex>1</pageIndex>"), std::string::npos);
  // The pointers are copied, so the later comparisons check that the very same record objects come
  // back, not just equal contents.
  std::vector<alarm_history_record*> first = *ws.get_alarm_history_list();
  ASSERT_EQ(first.size(), 5u);

  // Page two has two alarms. The count drops to 2, but the list keeps all five records; only the
  // first two are overwritten.
  ASSERT_EQ(history("", "", 2), flag_t(0, true));
  EXPECT_EQ(ws.get_alarm_history_count(), 2);
  EXPECT_EQ(history_ids(), "a6,a7");
  EXPECT_EQ(*ws.get_alarm_history_list(), first) << "no record freed or allocated";
  EXPECT_STREQ(first[2]->ID, "a3") << "records behind the count stay as they were";

  // A filtered first page returns four alarms starting with a2, so slot 0 now holds a2 and slot 1
  // holds a3.
  ASSERT_EQ(history("2024-05-02 00:00:00", "2024-05-05 23:59:59", 1), flag_t(0, true));
  EXPECT_EQ(history_ids(), "a2,a3,a4,a5");
  EXPECT_EQ(*ws.get_alarm_history_list(), first);
  EXPECT_NE(last_body().find("<startTime>2024-05-02 00:00:00</startTime>"), std::string::npos);
  EXPECT_NE(last_body().find("<endTime>2024-05-05 23:59:59</endTime>"), std::string::npos);

  // first[1] is the slot that the filtered page filled with its second alarm, a3.
  const alarm_history_record* a3 = first[1];
  EXPECT_STREQ(a3->ImageUrl, "http://img.example.invalid/a3.jpg");
  EXPECT_STREQ(a3->Content, "Video lost");
  EXPECT_STREQ(a3->SN, "QV0000000002");
  EXPECT_STREQ(a3->DeviceName, "Back yard");
  EXPECT_EQ(int32_t{a3->State}, 0);
  EXPECT_STREQ(a3->Dtime, "2024-05-03 08:00:00");
  // a2 has no ImageUrl: the a2 slot held a3's page-one url before.
  EXPECT_STREQ(first[0]->ImageUrl, "");
  EXPECT_EQ(int32_t{first[0]->State}, 1);

  // An empty page (a negative index is sent with its sign) keeps the
  // records allocated.
  ASSERT_EQ(history(nullptr, nullptr, -3), flag_t(0, true));
  EXPECT_NE(last_body().find("<pageIndex>-3</pageIndex>"), std::string::npos);
  // A null start time is sent as an empty element, not left out.
  EXPECT_NE(last_body().find("<startTime />"), std::string::npos);
  EXPECT_EQ(ws.get_alarm_history_count(), 0);
  // Nothing is freed when a page is empty: the list is unchanged and only the count is 0.
  EXPECT_EQ(*ws.get_alarm_history_list(), first);
}

// Each text field is cut to a fixed byte width. In this reply the 60-character ID keeps 49, the
// 1500-byte Content keeps 1023, the 20-character SN keeps 13, and the 27-character time keeps its
// first 19.
TEST_F(Records, AlarmFieldsAreCutToTheirWidthAndReusedRecordsStartOver) {
  std::string content(1500, 'c');
  // A two-byte character across the cut: bytes count, not characters.
  content.replace(1022, 2, "\xC3\xA9");
  std::string sn = "ABCDEFGHIJKLMNOPQRST";
  answer("GetAlarmHistory",
         el("AlarmHistory", el("ID", std::string(60, 'i')) + el("ImageUrl", "u1") +
                                el("Content", content) + el("SN", sn) + el("State", "") +
                                el("Dtime", "2024-05-01 08:00:00.1234567")) +
             el("AlarmHistory", el("ID", "x2") + el("State", "3")));
  ASSERT_EQ(history("", "", 1), flag_t(0, true));
  auto& list = *ws.get_alarm_history_list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::string(list[0]->ID), std::string(49, 'i'));
  // Content keeps bytes 0 through 1022. Byte 1022 is the first byte of the two-byte character, so
  // the copy ends with that byte alone.
  EXPECT_EQ(std::string(list[0]->Content), content.substr(0, 1023));
  EXPECT_EQ(std::strlen(list[0]->Content), 1023u);
  EXPECT_STREQ(list[0]->SN, "ABCDEFGHIJKLM");
  // A State element with no text reads as -1. The reused slots below show that a State that is
  // missing altogether reads as 0.
  EXPECT_EQ(int32_t{list[0]->State}, -1) << "a State without text";
  EXPECT_STREQ(list[0]->Dtime, "2024-05-01 08:00:00");
  EXPECT_EQ(int32_t{list[1]->State}, 3);

  // The next page, items of any names, lacks State and ImageUrl in the
  // reused slots and adds new records without State.
  answer("GetAlarmHistory",
         el("A", el("ID", "y1")) + el("B", el("ID", "y2")) + el("C", "") + el("D", el("ID", "y3")));
  // Records are taken from every child element, whatever its name. The empty C element still
  // yields a record, with an empty ID, which is why the IDs read "y1,y2,,y3". Two slots are reused
  // and two records are added, so the list grows from 2 to 4.
  ASSERT_EQ(history("", "", 2), flag_t(0, true));
  ASSERT_EQ(ws.get_alarm_history_count(), 4);
  EXPECT_EQ(history_ids(), "y1,y2,,y3");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Reused slots are cleared before they are read. Slot 0 would otherwise keep its earlier
    // ImageUrl "u1" and Content, and slot 1 its State 3.
    EXPECT_EQ(int32_t{list[i]->State}, 0);
    EXPECT_STREQ(list[i]->ImageUrl, "");
    EXPECT_STREQ(list[i]->Content, "");
  }
}

// Comments are skipped both between alarms and inside texts. "a<!-- c -->1" reads as "a1", and the
// State "1<!-- c -->2" reads as 12.
TEST_F(Records, CommentsAreNeitherAlarmsNorCutTheirTexts) {
  // A comment before, between and after every alarm, and inside texts.
  std::string items = "<!-- page -->";
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    items +=
        el("AlarmHistory", el("ID", "a<!-- c -->" + n) + el("DeviceName", "Fr<!-- c -->ont " + n) +
                               el("State", "1<!-- c -->2")) +
        "<!-- after " + n + " -->";
  }
  answer("GetAlarmHistory", items);
  ASSERT_EQ(history("", "", 1), flag_t(0, true));
  EXPECT_EQ(ws.get_alarm_history_count(), 5);
  // None of the comment nodes around the five alarms is counted as an alarm.
  EXPECT_EQ(history_ids(), "a1,a2,a3,a4,a5");
  const alarm_history_record* last = (*ws.get_alarm_history_list())[4];
  EXPECT_STREQ(last->DeviceName, "Front 5");
  EXPECT_EQ(int32_t{last->State}, 12);
}

// Neither a fault (k_http) nor a response element with the wrong name (k_empty) touches the count
// or any record.
TEST_F(Records, FailedAlarmPagesLeaveListAndCount) {
  ASSERT_EQ(history("", "", 1), flag_t(0, true));
  std::vector<alarm_history_record*> before = *ws.get_alarm_history_list();
  platform.script("GetAlarmHistory", qvsim::soap_fault("boom"));
  EXPECT_EQ(history("", "", 2), flag_t(k_http, false));
  answer_bare("GetAlarmHistory", qvsim::soap_response_envelope("GetAlarmHistoryX", ""));
  EXPECT_EQ(history("", "", 2), flag_t(k_empty, false));
  EXPECT_EQ(ws.get_alarm_history_count(), 5);
  EXPECT_EQ(history_ids(), "a1,a2,a3,a4,a5");
  EXPECT_EQ(*ws.get_alarm_history_list(), before);
}

// The simulated platform starts with five unread alarms. Marking one read lowers the count by one,
// and marking all read brings it to zero.
TEST_F(Records, UnreadCountAndMarksOnThePlatform) {
  auto unread = [&] {
    return number([&](callback_m* cb) { ws.get_alarm_history_unread_count(cb); });
  };
  EXPECT_EQ(unread(), number_t(0, 5));
  EXPECT_EQ(number([&](callback_m* cb) { ws.mark_alarm_history_read("a1", cb); }), number_t(0, 0));
  EXPECT_NE(last_body().find("<id>a1</id>"), std::string::npos);
  // The operation name is checked exactly as it is sent.
  EXPECT_EQ(platform.requests().back().operation, "MarkAlarmHistroyRead");
  EXPECT_EQ(unread(), number_t(0, 4));
  // An unknown ID comes back as code 2, and the reply's description is stored for get_describe.
  EXPECT_EQ(number([&](callback_m* cb) { ws.mark_alarm_history_read("zz", cb); }), number_t(0, 2));
  EXPECT_STREQ(ws.get_describe(), "No such alarm");
  EXPECT_EQ(number([&](callback_m* cb) { ws.mark_alarm_history_all_read(cb); }), number_t(0, 0));
  EXPECT_NE(last_body().find("<MarkAlarmHistoryAllRead xmlns"), std::string::npos);
  EXPECT_NE(last_body().find("/>"), std::string::npos) << "the operation element has no children";
  EXPECT_EQ(unread(), number_t(0, 0));

  auto rename = [&](const char* name, const char* captcha) {
    return number([&](callback_m* cb) { ws.upgrade_user_name(name, captcha, cb); });
  };
  // Captcha and name checks give distinct codes: 4 for a wrong captcha, 3 for a taken name, and 0
  // when the rename succeeds.
  EXPECT_EQ(rename("alicia", "000000"), number_t(0, 4));
  EXPECT_STREQ(ws.get_describe(), "Wrong captcha");
  EXPECT_EQ(rename("bob", "520131"), number_t(0, 3));
  EXPECT_EQ(rename("alicia", "520131"), number_t(0, 0));
  // The success code 0 does not replace the description, so the text from the previous refusal is
  // still there.
  EXPECT_STREQ(ws.get_describe(), "The user name is taken") << "a Code 0 keeps the text";
  EXPECT_NE(last_body().find("<userName>alicia</userName>"), std::string::npos);
  EXPECT_NE(last_body().find("<captCha>520131</captCha>"), std::string::npos);
}

// The table shows how number replies are read. A missing result element gives k_empty and the
// value -99. A fault gives k_http and -99, with the fault text stored as the description. An empty
// result gives -99. For the Code replies, a missing Code reads 0 and an empty Code reads -99. The
// description is replaced only when the code is non-zero and the Description has text.
TEST_F(Records, NumberRepliesAndTheirMinus99Defaults) {
  struct row {
    const char* what;
    const char* op;
    std::function<void(callback_m*)> start;
    std::string result;  // "-" a reply without its result; "!" a fault
    number_t expected;
    const char* describe;  // the previous text is "earlier"
  };
  auto unread = [&](callback_m* cb) { ws.get_alarm_history_unread_count(cb); };
  auto all = [&](callback_m* cb) { ws.mark_alarm_history_all_read(cb); };
  auto one = [&](callback_m* cb) { ws.mark_alarm_history_read("a1", cb); };
  auto name = [&](callback_m* cb) { ws.upgrade_user_name("n", "c", cb); };
  auto mobile = [&](callback_m* cb) { ws.register_user_by_mobile("1", "n", "p", "c", cb); };
  const char* desc = "<Description>Why</Description>";
  row rows[] = {
      {"unread 7", "GetAlarmHistoryUnReadCount", unread, "7", number_t(0, 7), "earlier"},
      {"unread empty", "GetAlarmHistoryUnReadCount", unread, "", number_t(0, -99), "earlier"},
      {"unread missing", "GetAlarmHistoryUnReadCount", unread, "-", number_t(k_empty, -99),
       "earlier"},
      {"unread fault", "GetAlarmHistoryUnReadCount", unread, "!", number_t(k_http, -99), "Why"},
      {"all code 0 and text", "MarkAlarmHistoryAllRead", all, el("Code", "0") + desc,
       number_t(0, 0), "earlier"},
      {"all code 2 and text", "MarkAlarmHistoryAllRead", all, el("Code", "2") + desc,
       number_t(0, 2), "Why"},
      {"one no code", "MarkAlarmHistroyRead", one, desc, number_t(0, 0), "earlier"},
      {"one empty code and text", "MarkAlarmHistroyRead", one, "<Code/>" + std::string(desc),
       number_t(0, -99), "Why"},
      {"one code 2, empty text", "MarkAlarmHistroyRead", one, el("Code", "2") + "<Description/>",
       number_t(0, 2), "earlier"},
      {"one missing", "MarkAlarmHistroyRead", one, "-", number_t(k_empty, -99), "earlier"},
      {"name code 5 no text", "UpdateUserName", name, el("Code", "5"), number_t(0, 5), "earlier"},
      {"name fault", "UpdateUserName", name, "!", number_t(k_http, -99), "Why"},
      {"mobile no code", "RegisterUserByMobile", mobile, "", number_t(0, 0), "earlier"},
      {"mobile code 2 and text", "RegisterUserByMobile", mobile, el("Code", "2") + desc,
       number_t(0, 2), "Why"},
      {"mobile code 0 and text", "RegisterUserByMobile", mobile, el("Code", "0") + desc,
       number_t(0, 0), "earlier"},
      {"mobile missing", "RegisterUserByMobile", mobile, "-", number_t(k_empty, -99), "earlier"},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    // The "-" rows answer with a response element whose name does not match the operation, so the
    // reply counts as lacking its result.
    if (r.result == "-")
      answer_bare(r.op, qvsim::soap_response_envelope(std::string(r.op) + "X", ""));
    else if (r.result == "!")
      platform.script(r.op, qvsim::soap_fault("Why"));
    else
      answer(r.op, r.result);
    // The description is reset before every row, so the expectation shows whether this call itself
    // changed it.
    impl()->describe = "earlier";
    EXPECT_EQ(number(r.start), r.expected);
    EXPECT_STREQ(ws.get_describe(), r.describe);
  }
}

// The notice list grows to the largest reply seen and never shrinks. Slots past the new count keep
// their old records. For example, replies of 10, 5 and 8 leave ten slots reading "c0..c7,a8,a9".
TEST_F(Records, NoticesReuseTheirRecords) {
  auto reply = [&](int n, const char* tag, bool with_title) {
    std::string x;
    for (int i = 0; i < n; ++i) {
      std::string id = std::string(tag) + std::to_string(i);
      x += el("N", el("ID", id) + el("content", "body " + id) +
                       (with_title ? el("title", "title " + id) : "") + el("dtime", "t"));
    }
    answer("GetSystemNoticationInfo", x);
  };
  struct step {
    int n;
    const char* tag;
    size_t list_size;
    const char* all_ids;  // every slot of the list
  };
  // Each road starts from a new session, so the first step always begins with an empty list.
  struct road {
    const char* what;
    std::vector<step> steps;
  } roads[] = {
      {"5 then 3", {{5, "a", 5, "a0,a1,a2,a3,a4"}, {3, "b", 5, "b0,b1,b2,a3,a4"}}},
      {"5 then 7", {{5, "a", 5, "a0,a1,a2,a3,a4"}, {7, "b", 7, "b0,b1,b2,b3,b4,b5,b6"}}},
      {"10, 5, 8",
       {{10, "a", 10, "a0,a1,a2,a3,a4,a5,a6,a7,a8,a9"},
        {5, "b", 10, "b0,b1,b2,b3,b4,a5,a6,a7,a8,a9"},
        {8, "c", 10, "c0,c1,c2,c3,c4,c5,c6,c7,a8,a9"}}},
  };
  for (const road& r : roads) {
    SCOPED_TRACE(r.what);
    fresh_session();
    std::vector<system_notice_record*> kept;
    for (size_t i = 0; i < r.steps.size(); ++i) {
      const step& s = r.steps[i];
      // The last reply of a road lacks titles: reused slots must not keep
      // the old ones.
      reply(s.n, s.tag, i + 1 < r.steps.size());
      ASSERT_EQ(notices("", ""), flag_t(0, true));
      EXPECT_EQ(ws.get_sys_noti_info_count(), s.n);
      auto& list = *ws.get_sys_noti_info_list();
      ASSERT_EQ(list.size(), s.list_size);
      EXPECT_EQ(notice_ids(list.size()), s.all_ids);
      // Every slot filled in an earlier step must hold the same record object now; new objects are
      // only added at the end.
      for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(list[k], kept[k]) << "slot " << k;
      kept = list;
      for (int k = 0; k < s.n; ++k) {
        EXPECT_EQ(std::string(list[k]->content), "body " + std::string(list[k]->ID));
        if (i + 1 == r.steps.size()) {
          EXPECT_STREQ(list[k]->title, "");
        }
      }
    }
  }
}

// Notices from the seeded platform come back in the order the reply gives them, n2 first.
TEST_F(Records, NoticesFromThePlatformAndTheirWidths) {
  ASSERT_EQ(notices("2024-05-01 00:00:00", "2024-05-31 00:00:00"), flag_t(0, true));
  ASSERT_EQ(ws.get_sys_noti_info_count(), 2);
  const system_notice_record* n2 = (*ws.get_sys_noti_info_list())[0];
  EXPECT_STREQ(n2->ID, "n2");
  EXPECT_STREQ(n2->title, "New app version");
  EXPECT_STREQ(n2->content, "Version 2.1 adds people counting.");
  EXPECT_STREQ(n2->dtime, "2024-05-03 10:00:00");
  EXPECT_EQ(operations().back(), "GetSystemNoticationInfo");
  EXPECT_NE(last_body().find("<startTime>2024-05-01 00:00:00</startTime>"), std::string::npos);

  // Notice fields also have byte widths. Here the 60-character ID keeps 49, the 23-character dtime
  // keeps 19, and the 600-character title keeps 511. The trailing text is not an element, so it is
  // not counted as a notice.
  answer("GetSystemNoticationInfo",
         el("N", el("ID", std::string(60, 'i')) + el("dtime", std::string(23, 'd')) +
                     el("title", std::string(600, 't'))) +
             "text between");
  ASSERT_EQ(notices("", ""), flag_t(0, true));
  ASSERT_EQ(ws.get_sys_noti_info_count(), 1) << "only elements are notices";
  const system_notice_record* n = (*ws.get_sys_noti_info_list())[0];
  EXPECT_EQ(std::string(n->ID), std::string(49, 'i'));
  EXPECT_EQ(std::string(n->dtime), std::string(19, 'd'));
  EXPECT_EQ(std::string(n->title), std::string(511, 't'));

  // A fault leaves the count at 1.
  platform.script("GetSystemNoticationInfo", qvsim::soap_fault("down"));
  EXPECT_EQ(notices("", ""), flag_t(k_http, false));
  EXPECT_EQ(ws.get_sys_noti_info_count(), 1);
  answer("GetSystemNoticationInfo", "");
  EXPECT_EQ(notices("", ""), flag_t(0, true));
  // An empty reply sets the count to 0, yet the two records made by the first reply stay
  // allocated.
  EXPECT_EQ(ws.get_sys_noti_info_count(), 0);
  EXPECT_EQ(ws.get_sys_noti_info_list()->size(), 2u);
}

// The single alarm arrives by value as a (code, _AlarmInfo) pair. Its field widths differ from
// those of the history record: ID 127, Content 1023, SN 13, Dtime 63 and DeviceName 127.
TEST_F(Records, SingleAlarm) {
  using alarm_t = std::tuple<int, _AlarmInfo>;
  auto get = [&](const char* id) {
    return call<int, _AlarmInfo>([&](callback_m* cb) { ws.get_alarm(id, cb); });
  };
  alarm_t a = get("a3");
  EXPECT_EQ(std::get<0>(a), 0);
  const _AlarmInfo& r = std::get<1>(a);
  EXPECT_STREQ(r.ID, "a3");
  EXPECT_STREQ(r.ImageUrl, "http://img.example.invalid/a3.jpg");
  EXPECT_STREQ(r.Content, "Video lost");
  EXPECT_STREQ(r.SN, "QV0000000002");
  EXPECT_STREQ(r.DeviceName, "Back yard");
  EXPECT_EQ(int32_t{r.State}, 0);
  EXPECT_STREQ(r.Dtime, "2024-05-03 08:00:00");
  EXPECT_NE(last_body().find("<aid>a3</aid>"), std::string::npos);

  // Unknown: an empty result, a zero record.
  alarm_t none = get("nope");
  EXPECT_EQ(std::get<0>(none), 0);
  // An unknown ID is not an error. The code is 0 and every byte of the record is zero, which
  // memcmp checks against a value-initialised record.
  _AlarmInfo zero{};
  EXPECT_EQ(std::memcmp(&std::get<1>(none), &zero, sizeof zero), 0);

  answer("GetAlarm", el("ID", std::string(200, 'i')) + el("Content", std::string(2000, 'c')) +
                         el("SN", std::string(20, 's')) + el("Dtime", std::string(100, 'd')) +
                         el("DeviceName", std::string(300, 'n')) + el("State", ""));
  const _AlarmInfo big = std::get<1>(get("x"));
  EXPECT_EQ(std::string(big.ID), std::string(127, 'i'));
  EXPECT_EQ(std::string(big.Content), std::string(1023, 'c'));
  EXPECT_EQ(std::string(big.SN), std::string(13, 's'));
  EXPECT_EQ(std::string(big.Dtime), std::string(63, 'd'));
  EXPECT_EQ(std::string(big.DeviceName), std::string(127, 'n'));
  // As with history records, a State with no text reads as -1.
  EXPECT_EQ(int32_t{big.State}, -1);

  // A fault gives k_http and still hands back an all-zero record. A reply whose response element
  // has the wrong name gives k_empty.
  platform.script("GetAlarm", qvsim::soap_fault("x"));
  alarm_t failed = get("a1");
  EXPECT_EQ(std::get<0>(failed), k_http);
  EXPECT_EQ(std::memcmp(&std::get<1>(failed), &zero, sizeof zero), 0);
  answer_bare("GetAlarm", qvsim::soap_response_envelope("GetAlarmX", el("ID", "a1")));
  EXPECT_EQ(std::get<0>(get("a1")), k_empty);
}

// Deleting the same alarm twice gives 0 and then 2 with a description. The next history page then
// skips a2 and ends with a6 instead.
TEST_F(Records, DeleteFeedbackRegisterAndNickNames) {
  EXPECT_EQ(code([&](callback_m* cb) { ws.delete_alarm_history("a2", cb); }), code_t(0));
  EXPECT_NE(last_body().find("<alarmId>a2</alarmId>"), std::string::npos);
  EXPECT_EQ(code([&](callback_m* cb) { ws.delete_alarm_history("a2", cb); }), code_t(2));
  EXPECT_STREQ(ws.get_describe(), "No such alarm");
  ASSERT_EQ(history("", "", 1), flag_t(0, true));
  EXPECT_EQ(history_ids(), "a1,a3,a4,a5,a6");

  // The ampersand in the content is escaped. The content element is sent before the phone element.
  EXPECT_EQ(code([&](callback_m* cb) { ws.feedback("Great & fast", "555", nullptr, cb); }),
            code_t(0));
  std::string body = last_body();
  EXPECT_LT(body.find("<content>Great &amp; fast</content>"), body.find("<phone>555</phone>"));
  // A null third argument is sent as an empty element.
  EXPECT_NE(body.find("<qq />"), std::string::npos);
  // An all-empty feedback is answered with code 1.
  EXPECT_EQ(code([&](callback_m* cb) { ws.feedback("", "", "", cb); }), code_t(1));
  platform.script("Feedback", qvsim::soap_fault("x"));
  EXPECT_EQ(code([&](callback_m* cb) { ws.feedback("a", "b", "c", cb); }), code_t(k_http));

  // Registration fields are sent in this order: mobile, nickname, pass, captcha.
  auto reg = [&](const char* mobile, const char* captcha) {
    return number([&](callback_m* cb) {
      ws.register_user_by_mobile(mobile, "Newbie", "new-Pa55", captcha, cb);
    });
  };
  EXPECT_EQ(reg("13900000009", "520131"), number_t(0, 0));
  body = last_body();
  EXPECT_LT(body.find("<mobile>13900000009</mobile>"), body.find("<nickname>Newbie</nickname>"));
  EXPECT_LT(body.find("<nickname>"), body.find("<pass>new-Pa55</pass>"));
  EXPECT_LT(body.find("<pass>"), body.find("<captcha>520131</captcha>"));
  // The same mobile a second time gives code 2, and a wrong captcha gives code 7. The first
  // registration is real: its number and password can then sign in.
  EXPECT_EQ(reg("13900000009", "520131"), number_t(0, 2));
  EXPECT_STREQ(ws.get_describe(), "The mobile number is registered");
  EXPECT_EQ(reg("13900000010", "1"), number_t(0, 7));
  EXPECT_EQ(sign_in("13900000009", "new-Pa55"), flag_t(0, true));

  // Reading the replies below, any non-zero Code means the name exists. The empty Code reads -99
  // and so counts as taken, while a reply with no Code reads 0 and counts as free.
  auto exists = [&](const char* nick) {
    return flag_call([&](callback_m* cb) { ws.nick_name_exists(nick, cb); });
  };
  EXPECT_EQ(exists("Alice"), flag_t(0, true));
  EXPECT_NE(last_body().find("<nickName>Alice</nickName>"), std::string::npos);
  EXPECT_EQ(exists("Newbie"), flag_t(0, true));
  EXPECT_EQ(exists("Zed"), flag_t(0, false));
  answer("NickNameExists", "<Code/>");
  EXPECT_EQ(exists("x"), flag_t(0, true)) << "an empty Code reads -99";
  answer("NickNameExists", "");
  EXPECT_EQ(exists("x"), flag_t(0, false));
  answer_bare("NickNameExists", qvsim::soap_response_envelope("Other", ""));
  // A response element with the wrong name gives k_empty and false.
  EXPECT_EQ(exists("x"), flag_t(k_empty, false));
}

// Requests made with a null completion are still sent. The history reply is even stored, since the
// count is 5 once the later blocking call returns.
TEST_F(Records, ANullCompletionIsAcceptedAndTheRequestStillGoes) {
  ws.mark_alarm_history_all_read(nullptr);
  ws.get_alarm_history("", "", 1, nullptr);
  EXPECT_EQ(number([&](callback_m* cb) { ws.get_alarm_history_unread_count(cb); }), number_t(0, 0));
  EXPECT_EQ(ws.get_alarm_history_count(), 5);
  // The first two operations come from signing in, and the rest follow in the order they were
  // called.
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"AuthenticateV2", "GetUserInfo", "MarkAlarmHistoryAllRead",
                                      "GetAlarmHistory", "GetAlarmHistoryUnReadCount"}));
}

}  // namespace

namespace {
// A list reply whose records would take more memory than the bound fails
// before anything is made, and the list stays as a failed reply leaves it;
// one within the bound is read.
TEST_F(Records, ListRepliesPastTheMemoryBoundFailUnread) {
  const service_settings_t saved = service_settings();
  service_settings_t s = saved;
  // The bound is measured against the reply's records. Four alarms would take more than three
  // records' worth of memory and fail with k_empty, leaving all five earlier records in place,
  // while three alarms fit.
  s.max_list_bytes = 3 * sizeof(alarm_history_record);
  // This page is read before the bound is lowered, so the list already holds five records, more
  // than the bound allows. That does not stop a later reply of three from being read.
  ASSERT_EQ(history("", "", 1), flag_t(0, true));
  set_service_settings(s);
  const std::vector<alarm_history_record*> before = *ws.get_alarm_history_list();
  auto alarms = [](int n) {
    std::string x;
    for (int i = 0; i < n; ++i) x += el("A", el("ID", "z" + std::to_string(i)));
    return x;
  };
  answer("GetAlarmHistory", alarms(4));
  EXPECT_EQ(history("", "", 2), flag_t(k_empty, false));
  EXPECT_EQ(ws.get_alarm_history_count(), 5);
  EXPECT_EQ(*ws.get_alarm_history_list(), before);
  answer("GetAlarmHistory", alarms(3));
  EXPECT_EQ(history("", "", 2), flag_t(0, true));
  EXPECT_EQ(history_ids(), "z0,z1,z2");

  // The same setting bounds notice replies, here at two notices. A reply of three fails and keeps
  // the two notices read before.
  s.max_list_bytes = 2 * sizeof(system_notice_record);
  set_service_settings(s);
  auto notes = [](int n) {
    std::string x;
    for (int i = 0; i < n; ++i) x += el("N", el("ID", "n" + std::to_string(i)));
    return x;
  };
  answer("GetSystemNoticationInfo", notes(2));
  ASSERT_EQ(notices("", ""), flag_t(0, true));
  answer("GetSystemNoticationInfo", notes(3));
  EXPECT_EQ(notices("", ""), flag_t(k_empty, false));
  EXPECT_EQ(ws.get_sys_noti_info_count(), 2);
  EXPECT_EQ(notice_ids(2), "n0,n1");
  // The saved settings are put back so later tests use the normal bound.
  set_service_settings(saved);
}
}  // namespace
