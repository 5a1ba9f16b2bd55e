// Reply records that own lists, and the one-shot commands' ends, without a
// link: answers are handed to the commands' response callbacks directly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sdk/protocol/area_info_command.h"
#include "sdk/protocol/ptz_command.h"
#include "sdk/protocol/record_query_command.h"
#include "sdk/runtime/mem.h"

namespace {

using header_t = net::net_port_header_t;

// Packed fields are compared as values (never bound to a reference).
template <class T>
T val(T v) {
  return v;
}

retained<buffer*> text_body(const std::string& text) {
  // As the port stores bodies: one NUL behind the bytes.
  auto* block = static_cast<char*>(mem_zalloc(static_cast<uint32_t>(text.size() + 1)));
  std::memcpy(block, text.data(), text.size());
  return retained<buffer*>::adopt(buffer::create(block, static_cast<int>(text.size())));
}

PROTO_PLAYBACK_QUERY_RESP_ parsed_query(const std::string& xml) {
  PROTO_PLAYBACK_QUERY_RESP_ r;
  xml_doc_t doc;
  record_query_parse(doc, xml.c_str(), r);
  return r;
}

TEST(CommandRecords, QueryResultOnlyTheLastCopyFrees) {
  PROTO_PLAYBACK_QUERY_RESP_* first = new PROTO_PLAYBACK_QUERY_RESP_(
      parsed_query("<Message><TotalCount>2</TotalCount><FileInfo1 FileName=\"a\"/><FileInfo2 "
                   "FileName=\"b\"/></Message>"));
  first->read_index = 1;
  ASSERT_EQ(2u, val(first->total_count));
  PROTO_RECORD_FILE_** items = first->items;

  auto* second = new PROTO_PLAYBACK_QUERY_RESP_(*first);
  auto* third = new PROTO_PLAYBACK_QUERY_RESP_(*second);
  EXPECT_EQ(1, first->borrowed);
  EXPECT_EQ(1, second->borrowed);
  EXPECT_EQ(0, third->borrowed);
  EXPECT_EQ(0, val(third->read_index)) << "a copy starts its iteration afresh";
  EXPECT_EQ(items, val(third->items));
  delete first;  // borrowed: frees nothing (ASan would see a later use)
  delete second;
  EXPECT_STREQ("b", third->items[1]->file_name);

  // A copy of a borrowed record borrows too: one owner, one free.
  PROTO_PLAYBACK_QUERY_RESP_ again(*third);
  EXPECT_EQ(0, again.borrowed);
  PROTO_PLAYBACK_QUERY_RESP_ of_borrowed(*third);
  EXPECT_EQ(1, of_borrowed.borrowed);
  delete third;

  // Assignment frees what the target owned, then takes the source's list.
  PROTO_PLAYBACK_QUERY_RESP_ target =
      parsed_query("<Message><TotalCount>1</TotalCount><FileInfo1 FileName=\"old\"/></Message>");
  target = again;
  EXPECT_EQ(1, again.borrowed);
  EXPECT_EQ(0, target.borrowed);
  EXPECT_STREQ("a", target.items[0]->file_name);
}

TEST(CommandRecords, QueryFilesAreElementsOnly) {
  // A comment reading like a file's name is no file.
  PROTO_PLAYBACK_QUERY_RESP_ r = parsed_query(
      "<Message><TotalCount>3</TotalCount><!--FileInfo3--><FileInfo1 FileName=\"a\"/>"
      "<!--FileInfo2--><FileInfo2 FileName=\"b\"/></Message>");
  ASSERT_EQ(2u, val(r.total_count));
  EXPECT_STREQ("a", r.items[0]->file_name);
  EXPECT_STREQ("b", r.items[1]->file_name);
}

TEST(CommandRecords, AreaRecordOnlyTheLastCopyFrees) {
  PROTO_AREA_INFO_RESP_ r;
  xml_doc_t doc;
  area_info_parse(
      doc, "<Message><Area AreaID=\"9\" SensorNum=\"1\"><Sensor SensorID=\"4\"/></Area></Message>",
      r);
  ASSERT_EQ(1u, val(r.AreaCount));
  auto* copy = new PROTO_AREA_INFO_RESP_(r);
  EXPECT_EQ(1, r.Borrowed);
  EXPECT_EQ(0, copy->Borrowed);
  PROTO_AREA_INFO_RESP_ of_borrowed(r);
  EXPECT_EQ(1, of_borrowed.Borrowed);
  PROTO_AREA_INFO_RESP_ last;
  last = *copy;
  delete copy;
  EXPECT_EQ(9, val(last.Areas[0]->AreaID));
  EXPECT_EQ(4, val(last.Areas[0]->Sensors[0]->SensorID));
}

// The result callbacks of the one-shot commands, recorded.
struct results_t {
  std::vector<int> statuses;
  std::vector<uint32_t> totals;
};

TEST(CommandRecords, OneShotCommandsReportExactlyOnceOnEveryEnd) {
  auto log = std::make_shared<results_t>();
  bas::callback<void(int)> on_status = [log](int s) { log->statuses.push_back(s); };
  bas::callback<void(PROTO_PLAYBACK_QUERY_RESP_, int)> on_query =
      [log](PROTO_PLAYBACK_QUERY_RESP_ r, int s) {
        log->statuses.push_back(s);
        log->totals.push_back(r.total_count);
      };

  // An answer of another code: an empty result, once; later frames find
  // the command closed.
  retained<record_query_commant_t*> q =
      record_query_commant_t::create(PROTO_PLAYBACK_QUERY_REQ_{}, on_query);
  auto deliver = [](net::net_port_command_t* c, header_t h, retained<buffer*> b) {
    auto cb = c->response_callback;
    cb(h, std::move(b));
  };
  deliver(q.get(), {0x80000502, 0, 0, 1},
          text_body("<Message><TotalCount>1</TotalCount></Message>"));
  deliver(q.get(), {0x80000701, 0, 0, 1},
          text_body("<Message><TotalCount>1</TotalCount></Message>"));
  EXPECT_EQ((std::vector<int>{static_cast<int>(NET_ERR_UNEXPECTED_ANSWER)}), log->statuses);
  EXPECT_EQ(0u, log->totals.at(0));
  EXPECT_EQ(1, q->ref_count());

  // The answer flag does not matter; an answer without body gives an
  // empty result with status 0.
  log->statuses.clear();
  retained<record_query_commant_t*> q2 =
      record_query_commant_t::create(PROTO_PLAYBACK_QUERY_REQ_{}, on_query);
  deliver(q2.get(), {0x00000701, 0, 0, 0}, retained<buffer*>());
  EXPECT_EQ((std::vector<int>{0}), log->statuses);
  EXPECT_EQ(1, q2->ref_count());

  // PTZ: a foreign code also reports; closed and released once.
  log->statuses.clear();
  retained<ptz_command_t*> p = ptz_command_t::create(PROTO_PTZ_REQ_{}, on_status);
  deliver(p.get(), {0x80000999, 0, 0, 0}, retained<buffer*>());
  deliver(p.get(), {0x80000401, 0, 0, 0}, retained<buffer*>());
  EXPECT_EQ((std::vector<int>{static_cast<int>(NET_ERR_UNEXPECTED_ANSWER)}), log->statuses);
  EXPECT_EQ(1, p->ref_count());

  // Closed by someone else and dropped without an answer: the caller still
  // hears, when the command goes.
  log->statuses.clear();
  set_alarm_command_t* arm = set_alarm_command_t::create(1, "", on_status);
  arm->close();  // drops the handler's reference
  EXPECT_TRUE(log->statuses.empty());
  arm->release();  // its own reference: destroyed
  EXPECT_EQ((std::vector<int>{static_cast<int>(NET_ERR_COMMAND_CLOSED)}), log->statuses);
}

TEST(CommandRecords, RequestWithUnterminatedTextFields) {
  PROTO_PTZ_REQ_ req;
  std::memset(&req, 'z', sizeof req);
  req.channel = 1;
  retained<ptz_command_t*> p = ptz_command_t::create(req, nullptr);
  ASSERT_TRUE(p->body);
  buffer_reader_t r(p->body.get(), 0);
  const char* text = nullptr;
  int n = 0;
  r.get_span(&text, &n);
  ASSERT_EQ(static_cast<uint32_t>(n), p->header.length);
  EXPECT_EQ('\0', text[n - 1]);
  const std::string xml(text, static_cast<size_t>(n - 1));
  EXPECT_NE(std::string::npos, xml.find("<Name>" + std::string(1024, 'z') + "</Name>"));
  p->close();  // never placed: the test ends its life
  p->release();
}

}  // namespace
