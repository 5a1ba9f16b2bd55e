// Device sharing operations of the platform session against the simulated
// platform, and the single completion of every operation of the alarm,
// notice and sharing groups on a reply that is no XML.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/service/websvc_notices.h"
#include "sdk/service/websvc_sharing.h"
#include "tests/sdk/service/records_test_support.h"

namespace {

using qvsim::soap_ok;
using namespace servicetest;

// Starts from a value-initialized item and copies each text at most one byte short of its field,
// so the last byte keeps its zero and the text always ends inside the field; a longer source is
// cut at the field width minus one.
device_share_item share_item(const char* id, const char* tags, const char* description) {
  device_share_item it{};
  std::strncpy(it.DeviceID, id, sizeof it.DeviceID - 1);
  std::strncpy(it.Tags, tags, sizeof it.Tags - 1);
  std::strncpy(it.Description, description, sizeof it.Description - 1);
  return it;
}

// Each helper runs one asynchronous call of the session `ws` through the RecordsTest call helpers
// and returns only once the completion's values are in, so each test reads like a sequence of
// blocking calls.
class Sharing : public RecordsTest {
 protected:
  // Asks for one page of shared devices filtered by tags and by the online choice; the pair holds
  // the completion's code and its success flag.
  flag_t shares(int page, const char* tags, bool online) {
    return flag_call([&](callback_m* cb) { ws.get_share_device(page, tags, online, cb); });
  }
  // The list belongs to the session and is read in place; each GetShareDevice reply replaces its
  // contents, so it must be read again after every call.
  std::vector<share_device_record*>& list() { return *ws.device_info_new_list(); }
  // Joins the record IDs in list order with commas, e.g. records 501 and 502 give "501,502"; an
  // empty list gives an empty string.
  std::string ids() {
    std::string out;
    for (auto* r : list()) out += (out.empty() ? "" : ",") + std::string(r->ID);
    return out;
  }
  std::vector<std::string> tags_of(const share_device_record* r) {
    std::vector<std::string> out;
    // Only the first tag_count entries of tags are read; when tag_count is zero the loop never
    // touches tags, which may then be null.
    for (int i = 0; i < int32_t{r->tag_count}; ++i) out.emplace_back(r->tags[i]);
    return out;
  }
  // The pair holds the reply code and the share state number, as the
  // ShareStateAndResultCodeReplies rows show.
  number_t state(const char* id) {
    return call<int, int>([&](callback_m* cb) { ws.get_device_share_state_by_id(id, cb); });
  }

  // Starts an operation, waits for its completion and then for one more
  // request, behind which a late second call would have shown up.
  template <class... A>
  std::function<std::pair<size_t, int>()> once(std::function<void(callback_m*)> start) {
    // The lambda keeps its own copy of start, so the ops table can run it after the std::function
    // argument is gone.
    return [this, start] {
      // A fresh recorder for each run keeps one body's completions from being counted with
      // another's.
      results_t<A...> r;
      start(r.make().get());
      EXPECT_TRUE(r.wait(1));
      // Expecting success here also shows that the session still serves requests after the bad
      // reply.
      EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_my_ip(cb); }), flag_t(0, true));
      // Returns how many completions ran and the first value of the last one, which is the int
      // result code.
      return std::make_pair(r.size(), std::get<0>(r.last()));
    };
  }
};

TEST_F(Sharing, SharedDevicesFromThePlatform) {
  // With no scripted reply the simulated platform answers with devices 501 and 502.
  ASSERT_EQ(shares(1, "", false), flag_t(0, true));
  EXPECT_EQ(ids(), "501,502");
  std::string body = last_body();
  // The request parameters must appear in this order: page index, then tags, then the online
  // choice.
  EXPECT_LT(body.find("<pageIndex>1</pageIndex>"), body.find("<tags"));
  EXPECT_LT(body.find("<tags"), body.find("<isOnlie>0</isOnlie>"));

  const share_device_record* d = list()[0];
  EXPECT_STREQ(d->SN, "QV0000000001");
  EXPECT_STREQ(d->Name, "Front door");
  EXPECT_STREQ(d->URI, "192.168.1.20:8000");
  EXPECT_STREQ(d->EthernetURI, "10.0.0.20:8000");
  EXPECT_STREQ(d->LastUpdate, "2024-05-06 07:00:00");
  EXPECT_EQ(int32_t{d->MediaType}, 1);
  EXPECT_STREQ(d->Channel, "1");
  EXPECT_TRUE(d->is_Online);
  EXPECT_EQ(int32_t{d->Share}, 1);
  EXPECT_EQ(int32_t{d->Upgrade}, 0);
  EXPECT_STREQ(d->Model, "QV-C100");
  EXPECT_STREQ(d->Hardware, "H1.0");
  EXPECT_STREQ(d->Software, "V2.3.1");
  EXPECT_STREQ(d->LoginKey, "key501");
  EXPECT_STREQ(d->Screenshot, "http://img.example.invalid/501.jpg");
  EXPECT_STREQ(d->Description, "Shared with the family");
  EXPECT_EQ(tags_of(d), (std::vector<std::string>{"family", "entrance"}));
  // The second device's online element holds the text false.
  EXPECT_FALSE(list()[1]->is_Online) << "the text false";

  // Asking for online devices only leaves 501, and the online choice goes out as 1.
  ASSERT_EQ(shares(1, "", true), flag_t(0, true));
  EXPECT_EQ(ids(), "501");
  EXPECT_NE(last_body().find("<isOnlie>1</isOnlie>"), std::string::npos);
  ASSERT_EQ(shares(1, "family", false), flag_t(0, true));
  EXPECT_EQ(ids(), "501,502");
  // A page past the end yields success with an empty list.
  ASSERT_EQ(shares(2, "", false), flag_t(0, true));
  EXPECT_TRUE(list().empty());
}

// Each row wraps its XML in one D element as the whole reply. Rows not covered below: only a
// missing is_Online element or the text false, in the two letter cases shown, read as offline; 0,
// 1 and an empty element all read as online.
TEST_F(Sharing, DeviceFieldsTable) {
  struct row {
    const char* what;
    std::string device_xml;
    std::function<void(const share_device_record*)> check;
  } rows[] = {
      {"three tags",
       el("Tags", el("string", "a") + el("string", "b") + el("string", std::string(1100, 't'))),
       [&](const share_device_record* r) {
         EXPECT_EQ(int32_t{r->tag_count}, 3);
         // A 1100-character tag is kept as its first 1023 characters, so each tag slot holds at
         // most 1023 characters plus the terminator.
         EXPECT_EQ(tags_of(r), (std::vector<std::string>{"a", "b", std::string(1023, 't')}));
       }},
      {"Tags without children", "<Tags/>",
       [](const share_device_record* r) {
         EXPECT_EQ(int32_t{r->tag_count}, 0);
         // An empty Tags element gives no tag array at all, just as a missing one does.
         EXPECT_TRUE(r->tags == nullptr);
       }},
      {"no Tags", el("ID", "9"),
       [](const share_device_record* r) {
         EXPECT_EQ(int32_t{r->tag_count}, 0);
         EXPECT_TRUE(r->tags == nullptr);
         EXPECT_STREQ(r->ID, "9");
       }},
      {"Tags with other children", el("Tags", el("tag", "x")) + el("Name", "n"),
       [](const share_device_record* r) {
         EXPECT_EQ(int32_t{r->tag_count}, 1);
         // Every child of Tags counts as a tag whatever its name, but a child not named string
         // contributes empty text.
         EXPECT_STREQ(r->tags[0], "") << "no other field's text taken as a tag";
       }},
      {"MediaType empty, Share and Upgrade missing", "<MediaType/>",
       [](const share_device_record* r) {
         // An empty MediaType reads as -1 while a missing one stays 0; Share follows the same
         // split in the next row.
         EXPECT_EQ(int32_t{r->MediaType}, -1);
         EXPECT_EQ(int32_t{r->Share}, 0);
         EXPECT_EQ(int32_t{r->Upgrade}, 0);
       }},
      {"MediaType missing, Share empty", "<Share></Share>",
       [](const share_device_record* r) {
         EXPECT_EQ(int32_t{r->MediaType}, 0);
         EXPECT_EQ(int32_t{r->Share}, -1);
       }},
      {"online FALSE", el("is_Online", "FALSE"),
       [](const share_device_record* r) { EXPECT_FALSE(r->is_Online); }},
      {"online 0", el("is_Online", "0"),
       [](const share_device_record* r) { EXPECT_TRUE(r->is_Online); }},
      {"online 1", el("is_Online", "1"),
       [](const share_device_record* r) { EXPECT_TRUE(r->is_Online); }},
      {"online empty", "<is_Online/>",
       [](const share_device_record* r) { EXPECT_TRUE(r->is_Online); }},
      {"online missing", "", [](const share_device_record* r) { EXPECT_FALSE(r->is_Online); }},
      {"long texts", el("Name", std::string(200, 'n')) + el("SN", std::string(20, 's')),
       [](const share_device_record* r) {
         // Name keeps 127 characters and SN keeps 13; the rest is cut.
         EXPECT_EQ(std::string(r->Name), std::string(127, 'n'));
         EXPECT_EQ(std::string(r->SN), std::string(13, 's'));
       }},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    // A scripted reply serves only the next request of that operation, which is why each row
    // scripts its own.
    platform.script("GetShareDevice", soap_ok("GetShareDevice", el("D", r.device_xml)));
    ASSERT_EQ(shares(1, "", false), flag_t(0, true));
    ASSERT_EQ(list().size(), 1u);
    r.check(list()[0]);
  }
}

// A SOAP fault gives k_http and an envelope with no content gives k_empty, both with an emptied
// list; a valid reply with no D elements succeeds with an empty list.
TEST_F(Sharing, EveryReplyEmptiesTheListFirst) {
  ASSERT_EQ(shares(1, "", false), flag_t(0, true));
  ASSERT_EQ(list().size(), 2u);
  platform.script("GetShareDevice", qvsim::soap_fault("down"));
  EXPECT_EQ(shares(1, "", false), flag_t(k_http, false));
  EXPECT_TRUE(list().empty());
  // Refilling the list before each failing case shows that the emptying comes from the failing
  // reply itself.
  ASSERT_EQ(shares(1, "", false), flag_t(0, true));
  platform.script("GetShareDevice", qvsim::http_reply(200, "OK", "<soap:Envelope/>"));
  EXPECT_EQ(shares(1, "", false), flag_t(k_empty, false));
  EXPECT_TRUE(list().empty());
  ASSERT_EQ(shares(1, "", false), flag_t(0, true));
  platform.script("GetShareDevice", soap_ok("GetShareDevice", ""));
  EXPECT_EQ(shares(1, "", false), flag_t(0, true));
  EXPECT_TRUE(list().empty());
}

TEST_F(Sharing, ItemsGoOutAsDsAndChangeTheShares) {
  device_share_item two[] = {share_item("503", "shop", "For the staff"),
                             share_item("501", "family", "Front <door>")};
  EXPECT_EQ(code([&](callback_m* cb) { ws.set_device_share(two, 2, cb); }), code_t(0));
  std::string body = last_body();
  size_t ds = body.find("<ds>");
  ASSERT_NE(ds, std::string::npos);
  std::vector<size_t> at;
  for (const char* piece :
       {"<DeviceShare>", "<DeviceID>503</DeviceID>", "<Tags>shop</Tags>",
        "<Description>For the staff</Description>", "</DeviceShare>", "<DeviceShare>",
        "<DeviceID>501</DeviceID>", "<Tags>family</Tags>",
        "<Description>Front &lt;door&gt;</Description>", "</DeviceShare>", "</ds>"}) {
    // Each search starts just past the previous match, so the pieces must appear in this exact
    // order after ds, with the description's angle brackets escaped.
    size_t p = body.find(piece, at.empty() ? ds : at.back() + 1);
    ASSERT_NE(p, std::string::npos) << piece;
    at.push_back(p);
  }
  // After setting, the device's state reads 1, and the state query sends the ID in a lowercase
  // deviceid element.
  EXPECT_EQ(state("503"), number_t(0, 1));
  EXPECT_NE(last_body().find("<deviceid>503</deviceid>"), std::string::npos);
  // A tags filter of shop now returns only the newly shared 503.
  ASSERT_EQ(shares(1, "shop", false), flag_t(0, true));
  EXPECT_EQ(ids(), "503");

  // Cancel takes one comma-separated string of IDs, and the string goes out unchanged.
  EXPECT_EQ(code([&](callback_m* cb) { ws.cancel_device_share("503,502", cb); }), code_t(0));
  EXPECT_NE(last_body().find("<ids>503,502</ids>"), std::string::npos);
  EXPECT_EQ(state("503"), number_t(0, 0));
  // Updating a device that is no longer shared yields code 3, and the reply's description becomes
  // the session's text.
  EXPECT_EQ(code([&](callback_m* cb) { ws.update_device_share(two, 1, cb); }), code_t(3));
  EXPECT_STREQ(ws.get_describe(), "The device is not shared: 503");
  EXPECT_EQ(code([&](callback_m* cb) { ws.update_device_share(two + 1, 1, cb); }), code_t(0));
  EXPECT_EQ(platform.requests().back().operation, "UpdateDeviceShare");

  // No items: an empty "ds".
  EXPECT_EQ(code([&](callback_m* cb) { ws.update_device_share(nullptr, 0, cb); }), code_t(1));
  EXPECT_NE(last_body().find("<ds />"), std::string::npos);
  EXPECT_EQ(last_body().find("<DeviceShare>"), std::string::npos);
  // An unknown device gives code 2 and state 0.
  EXPECT_EQ(state("999"), number_t(2, 0));
}

TEST_F(Sharing, ItemsThatCannotBeReadAreRefusedOrBounded) {
  size_t sent = platform.requests().size();
  for (bool update : {false, true}) {
    results_t<int> r;
    // A null item array with a nonzero count is refused before anything is sent, and the
    // completion has already run when the call returns.
    if (update)
      ws.update_device_share(nullptr, 2, r.make().get());
    else
      ws.set_device_share(nullptr, 1, r.make().get());
    ASSERT_EQ(r.size(), 1u) << "refused at once";
    EXPECT_EQ(r.last(), code_t(static_cast<int>(SVC_ERR_BAD_ARGUMENT)));
  }
  // No request reached the platform for either refused call.
  EXPECT_EQ(platform.requests().size(), sent);

  // Fields filled to the last byte, without a NUL, end at their width.
  device_share_item full;
  // Every byte is x, including the bytes that would hold terminators, so reading must stop at each
  // field's width.
  std::memset(&full, 'x', sizeof full);
  std::memcpy(full.DeviceID, "501", 3);
  platform.script("SetDeviceShare", soap_ok("SetDeviceShare", el("Code", "0")));
  EXPECT_EQ(code([&](callback_m* cb) { ws.set_device_share(&full, 1, cb); }), code_t(0));
  std::string body = last_body();
  // DeviceID is sent as 128 characters and Tags and Description as 1024, the full widths of those
  // fields.
  EXPECT_NE(body.find("<DeviceID>501" + std::string(125, 'x') + "</DeviceID>"), std::string::npos);
  EXPECT_NE(body.find("<Tags>" + std::string(1024, 'x') + "</Tags>"), std::string::npos);
  EXPECT_NE(body.find("<Description>" + std::string(1024, 'x') + "</Description>"),
            std::string::npos);
}

TEST_F(Sharing, ShareStateAndResultCodeReplies) {
  struct row {
    const char* what;
    std::string result;
    number_t expected;
  } rows[] = {
      {"code 0, state 2", el("Code", "0") + el("Description", "2"), number_t(0, 2)},
      {"letters", el("Code", "0") + el("Description", "abc"), number_t(0, 0)},
      {"code 5 alone", el("Code", "5"), number_t(5, 0)},
      {"description without code", el("Description", "2"), number_t(0, 0)},
      {"empty description", el("Code", "0") + "<Description/>", number_t(0, 0)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Resetting the text before each row shows that a share-state reply never writes it.
    impl()->describe = "earlier";
    platform.script("GetDeviceShareStateById", soap_ok("GetDeviceShareStateById", r.result));
    EXPECT_EQ(state("501"), r.expected);
    EXPECT_STREQ(ws.get_describe(), "earlier") << "the share state leaves the text";
  }
  platform.script("GetDeviceShareStateById", qvsim::soap_fault("x"));
  // A fault gives state -1, unlike the 0 of a parsed reply that lacks a usable number.
  EXPECT_EQ(state("501"), number_t(k_http, -1));

  impl()->describe = "earlier";
  platform.script("CancelDeviceShare",
                  soap_ok("CancelDeviceShare", el("Code", "7") + el("Description", "Busy")));
  EXPECT_EQ(code([&](callback_m* cb) { ws.cancel_device_share("501", cb); }), code_t(7));
  // Cancel, unlike the state query, copies the reply's Description into the session's text.
  EXPECT_STREQ(ws.get_describe(), "Busy");
  platform.script("CancelDeviceShare", qvsim::soap_fault("x"));
  EXPECT_EQ(code([&](callback_m* cb) { ws.cancel_device_share("501", cb); }), code_t(k_http));
}

// Every operation of the three groups, on a reply that is no XML, on one
// whose root has no child element, and on one without its result element:
// exactly one completion, with SVC_ERR_EMPTY_REPLY.
TEST_F(Sharing, MalformedRepliesCompleteOnce) {
  device_share_item one = share_item("501", "t", "d");
  struct op_row {
    const char* op;
    std::function<std::pair<size_t, int>()> run;  // (calls, first value)
  };
  // Each entry names the scripted operation and starts it with the argument types of its
  // completion; the first type is always the int result code.
  std::vector<op_row> ops = {
      {"GetAlarmHistory",
       once<int, bool>([&](callback_m* cb) { ws.get_alarm_history("", "", 1, cb); })},
      {"GetAlarmHistoryUnReadCount",
       once<int, int>([&](callback_m* cb) { ws.get_alarm_history_unread_count(cb); })},
      {"MarkAlarmHistoryAllRead",
       once<int, int>([&](callback_m* cb) { ws.mark_alarm_history_all_read(cb); })},
      {"MarkAlarmHistroyRead",
       once<int, int>([&](callback_m* cb) { ws.mark_alarm_history_read("a1", cb); })},
      {"UpdateUserName",
       once<int, int>([&](callback_m* cb) { ws.upgrade_user_name("a", "b", cb); })},
      {"GetShareDevice",
       once<int, bool>([&](callback_m* cb) { ws.get_share_device(1, "", true, cb); })},
      {"CancelDeviceShare", once<int>([&](callback_m* cb) { ws.cancel_device_share("1", cb); })},
      {"UpdateDeviceShare",
       once<int>([&](callback_m* cb) { ws.update_device_share(&one, 1, cb); })},
      {"SetDeviceShare", once<int>([&](callback_m* cb) { ws.set_device_share(&one, 1, cb); })},
      {"GetDeviceShareStateById",
       once<int, int>([&](callback_m* cb) { ws.get_device_share_state_by_id("1", cb); })},
      {"GetSystemNoticationInfo",
       once<int, bool>([&](callback_m* cb) { ws.get_system_notification_info("", "", cb); })},
      {"GetAlarm", once<int, _AlarmInfo>([&](callback_m* cb) { ws.get_alarm("a1", cb); })},
      {"DeleteAlarmHistory", once<int>([&](callback_m* cb) { ws.delete_alarm_history("a1", cb); })},
      {"Feedback", once<int>([&](callback_m* cb) { ws.feedback("a", "b", "c", cb); })},
      {"RegisterUserByMobile",
       once<int, int>([&](callback_m* cb) { ws.register_user_by_mobile("1", "2", "3", "4", cb); })},
      {"NickNameExists", once<int, bool>([&](callback_m* cb) { ws.nick_name_exists("n", cb); })},
  };
  const char* bodies[] = {"<<not xml", "<soap:Envelope/>"};
  for (const op_row& o : ops) {
    for (const char* b : bodies) {
      SCOPED_TRACE(std::string(o.op) + " " + b);
      // A 200 status makes the failure come from reading the body, not from the transport.
      platform.script(o.op, qvsim::http_reply(200, "OK", b));
      // Every operation must complete once, with k_empty as its code.
      EXPECT_EQ(o.run(), std::make_pair(size_t{1}, k_empty));
    }
  }
}

}  // namespace

namespace {
// Shared devices count with their tags (1024 bytes each): a reply past the
// bound fails before any record is made, and the list is emptied as for
// any failed reply.
TEST_F(Sharing, RepliesPastTheMemoryBoundFailUnread) {
  // The saved settings are restored before each row and at the end, so other tests keep the
  // default bound.
  const service_settings_t saved = service_settings();
  service_settings_t s = saved;
  // The bound is two records plus four tag slots; e.g. two devices with 2 and 2 tags use exactly
  // that and pass, 2 and 3 tags need one slot more, and three devices need a third record.
  s.max_list_bytes = 2 * sizeof(share_device_record) + 4 * share_device_record::k_tag_width;
  auto device = [](const char* id, int tags) {
    std::string t;
    for (int i = 0; i < tags; ++i) t += el("string", "t" + std::to_string(i));
    // Builds one D element with the given ID and tags named t0, t1 and so on.
    return el("D", el("ID", id) + el("Tags", t));
  };
  struct row {
    const char* what;
    std::string xml;
    flag_t result;
    size_t listed;
  } rows[] = {
      {"two devices, four tags", device("1", 2) + device("2", 2), flag_t(0, true), 2},
      {"two devices, five tags", device("1", 2) + device("2", 3), flag_t(k_empty, false), 0},
      {"three devices, six tags", device("1", 2) + device("2", 2) + device("3", 2),
       flag_t(k_empty, false), 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    set_service_settings(saved);
    // The list is filled under the saved settings so that this fill is not limited by the bound.
    ASSERT_EQ(shares(1, "", false), flag_t(0, true));  // a list to empty
    set_service_settings(s);
    platform.script("GetShareDevice", soap_ok("GetShareDevice", r.xml));
    EXPECT_EQ(shares(1, "", false), r.result);
    // A failing row leaves no records at all, not the ones that would have fit.
    EXPECT_EQ(list().size(), r.listed);
  }
  set_service_settings(saved);
}
}  // namespace
