// The device list's record cut and the check of a cut against the parse of
// the rest: what the check refuses when a cut and the parse disagree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/interface/xml_doc.h"
#include "sdk/service/list_reply_cut.h"

namespace {

// Names the record element: read_list_reply and check_list_reply count only DeviceInfo elements
// that sit directly under GetDeviceListResult.
const char k_record[] = "DeviceInfo";

// Wraps `result` in the envelope whose path soap:Body, GetDeviceListResponse, GetDeviceListResult
// matches the path every read and check in this file is given.
std::string reply(const std::string& result) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope><soap:Body>"
         "<GetDeviceListResponse><GetDeviceListResult>" +
         result + "</GetDeviceListResult></GetDeviceListResponse></soap:Body></soap:Envelope>";
}

// One record with a single ID child; its exact text also serves as the search key for span_of.
std::string record(int id) {
  return "<DeviceInfo><ID>" + std::to_string(id) + "</ID></DeviceInfo>";
}

// Each check gets a fresh document, so nothing from an earlier parse can carry over into the
// verdict.
list_reply_read_t check(const std::string& text, const list_reply_cut_t& cut) {
  xml_doc_t doc;
  return check_list_reply(cut, text.c_str(),
                          {"soap:Body", "GetDeviceListResponse", "GetDeviceListResult"}, k_record,
                          doc);
}

// A cut of `text` made by hand: the records at the given places.
list_reply_cut_t forged(const std::string& text, std::vector<std::pair<size_t, size_t>> at) {
  // whole and utf8 are set as if the parse had succeeded, so only the record spans decide whether
  // the check passes.
  list_reply_cut_t cut;
  cut.whole = true;
  cut.utf8 = true;
  cut.records = std::move(at);
  size_t from = 0;
  // Spans must come in ascending, non-overlapping order. Each span is replaced in `rest` by an
  // empty placeholder, so records [10,20) and [25,35) give text[0,10) + "<DeviceInfo/>" +
  // text[20,25) + "<DeviceInfo/>" + text[35,end).
  for (const auto& [first, second] : cut.records) {
    cut.rest.append(text, from, first - from).append("<DeviceInfo/>");
    from = second;
  }
  // Appends the text after the last span, or the whole text when there are no spans.
  cut.rest.append(text, from);
  return cut;
}

// Returns a half-open [start, end) span; `after` lets a later repeat of the same text be found. A
// missing part records a failure that names it.
std::pair<size_t, size_t> span_of(const std::string& text, const std::string& part,
                                  size_t after = 0) {
  size_t at = text.find(part, after);
  EXPECT_NE(at, std::string::npos) << part;
  return {at, at + part.size()};
}

TEST(ListCut, RecordsAreTheResultsOwnChildrenReadInTheRepliesMode) {
  // The BOM, a record inside a comment and a record nested under Other test that only direct
  // children of the result count as records.
  const std::string text =
      "\xEF\xBB\xBF" + reply(record(1) + "<!--" + record(9) + "-->" + "<Other>" + record(8) +
                             "</Other>" + record(2));
  list_reply_cut_t cut;
  xml_doc_t doc;
  ASSERT_EQ(read_list_reply(text.c_str(),
                            {"soap:Body", "GetDeviceListResponse", "GetDeviceListResult"},
                            k_record, cut, doc),
            list_reply_read_t::listed);
  // Two records, not four: the commented and the nested records are not counted.
  ASSERT_EQ(cut.records.size(), 2u);
  EXPECT_TRUE(cut.utf8);
  std::string one;
  std::vector<int> ids;
  for (size_t i = 0; i < cut.records.size(); ++i) {
    // `one` is scratch space for record_text. Each record's text starts with the reply's BOM, so a
    // record is parsed in the same encoding as the whole reply.
    const char* t = cut.record_text(text.c_str(), i, one);
    EXPECT_EQ(std::string(t, 3), "\xEF\xBB\xBF") << "parsed in the reply's mode";
    xml_doc_t r;
    ASSERT_EQ(r.decode_string(t), 0);
    r.get_root();
    ASSERT_TRUE(r.to_child("ID"));
    ids.push_back(r.get_int(0));
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));
  // A cut made by read_list_reply passes its own check.
  EXPECT_EQ(check(text, cut), list_reply_read_t::listed);
}

TEST(ListCut, ACutThatTheParseOfTheRestDoesNotBearOutIsRefused) {
  const std::string text = reply(record(1) + "<!--" + record(9) + "-->" + record(2));
  const auto one = span_of(text, record(1));
  const auto two = span_of(text, record(2));
  const auto hidden = span_of(text, record(9));
  // The correct spans, forged by hand, pass, so every refusal below comes from the wrong spans
  // alone.
  EXPECT_EQ(check(text, forged(text, {one, two})), list_reply_read_t::listed);
  // Each row's spans disagree with the parse of `rest`. The cut-short row ends one byte early,
  // which leaves a stray ">" after the placeholder.
  const struct {
    const char* what;
    std::vector<std::pair<size_t, size_t>> at;
  } rows[] = {
      {"a record missed", {one}},
      {"a record made up from a comment", {one, hidden, two}},
      {"a record made up in place of one missed", {one, hidden}},
      {"nothing cut from a list", {}},
      {"a record cut short", {{one.first, one.second - 1}, two}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(check(text, forged(text, r.at)), list_reply_read_t::refused);
  }
  // A cut of a reply whose parse fails is refused however it was cut.
  list_reply_cut_t broken = forged(text, {one, two});
  // whole = false marks the parse as failed; the check refuses it even though the spans are right.
  broken.whole = false;
  EXPECT_EQ(check(text, broken), list_reply_read_t::refused);
}

// A missing body or response is refused, a missing result gives empty, an empty result is listed
// with no records, and a duplicate attribute is refused whether it sits in a record or after the
// envelope.
TEST(ListCut, MissingStepsAndEmptyLists) {
  const struct {
    const char* what;
    std::string text;
    list_reply_read_t expected;
  } rows[] = {
      {"no body", "<soap:Envelope/>", list_reply_read_t::refused},
      {"no response", "<soap:Envelope><soap:Body/></soap:Envelope>", list_reply_read_t::refused},
      {"no result",
       "<soap:Envelope><soap:Body><GetDeviceListResponse/></soap:Body></soap:Envelope>",
       list_reply_read_t::empty},
      {"an empty result", reply(""), list_reply_read_t::listed},
      {"not parsable", "<soap:Envelope><soap:Body>", list_reply_read_t::refused},
      {"a record that does not parse", reply(record(1) + "<DeviceInfo a='1' a='2'/>"),
       list_reply_read_t::refused},
      {"a repeated attribute outside the records", reply(record(1)) + "<x a='1' a='2'/>",
       list_reply_read_t::refused},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh cut and document for each row keep earlier rows from leaking into the next.
    list_reply_cut_t cut;
    xml_doc_t doc;
    EXPECT_EQ(read_list_reply(r.text.c_str(),
                              {"soap:Body", "GetDeviceListResponse", "GetDeviceListResult"},
                              k_record, cut, doc),
              r.expected);
  }
}

}  // namespace
