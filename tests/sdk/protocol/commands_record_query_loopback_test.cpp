// Record queries against the simulated device, versions 1 and 2.
#include <gtest/gtest.h>

#include "tests/sdk/protocol/commands_test_support.h"

using namespace cmdtest;

namespace {

// One record file as the callback saw it; present stays false when the items slot was null, and
// the other fields then keep their defaults.
struct file_seen {
  bool present = false;
  std::string start, end, name;
  int type = 0;
};
// Plain copies of what the response callback received, made inside the callback, so that every
// check runs on values and never on the response's item pointers; items_null and total together
// tell a null list from an empty one.
struct query_seen {
  int status = 0;
  bool owned = false;
  int channel = 0;
  uint32_t total = 0;
  bool items_null = true;
  std::string month;
  std::vector<file_seen> files;
};

// Reads a fixed char array up to its first NUL or, when none, all N bytes, so a field filled to
// its last byte is still read within bounds.
template <size_t N>
std::string text_of(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// Copies the status and the response's fields; owned is true when borrowed is 0. Files are walked
// only while items is non-null, so a null list with a nonzero count yields no files instead of a
// null dereference.
query_seen summary_of(const PROTO_PLAYBACK_QUERY_RESP_& r, int status) {
  query_seen s;
  s.status = status;
  s.owned = r.borrowed == 0;
  s.channel = r.channel;
  s.total = r.total_count;
  s.items_null = r.items == nullptr;
  s.month = text_of(r.month_result);
  for (uint32_t i = 0; r.items && i < r.total_count; ++i) {
    file_seen f;
    // A null slot leaves f at its defaults: present false, empty texts, type 0.
    if (const PROTO_RECORD_FILE_* it = r.items[i])
      f = {true, text_of(it->start_time), text_of(it->end_time), text_of(it->file_name), it->record_type};
    s.files.push_back(f);
  }
  return s;
}

// Fixture run once per protocol version; h holds the port bound to the simulated device, and query
// and answer both act on it.
template <class P>
struct RecordQuery : ::testing::Test {
  session_harness_t<P> h;

  // Creates the command with a callback that logs a summary, places it as the session would, waits
  // for one report, then settles so the harness drops closed commands. It then requires exactly
  // one report, a closed command and only the test's own reference; with no report it returns an
  // empty summary so the test fails on values instead of reading past the log.
  query_seen query(const PROTO_PLAYBACK_QUERY_REQ_& req = PROTO_PLAYBACK_QUERY_REQ_{}) {
    auto log = value_log_t<query_seen>::make();
    retained<record_query_commant_t*> cmd = record_query_commant_t::create(
        req, [log](PROTO_PLAYBACK_QUERY_RESP_ r, int status) { log->add(summary_of(r, status)); });
    h.place(cmd.get());
    EXPECT_TRUE(log->wait(1));
    h.settle_all();
    EXPECT_EQ(1u, log->count());
    EXPECT_FALSE(cmd->is_open);
    EXPECT_EQ(1, cmd->ref_count()) << "the command dropped its own references";
    return log->count() ? log->at(0) : query_seen{};
  }
  // An answer body of the device.
  void answer(uint32_t status, const std::string& inner) {
    // Preloads the device's reply to the next 0x0701 request with this status, wrapping inner in
    // an XML prolog and a Message element.
    h.dev.answer(0x0701, status, "<?xml version=\"1.0\" ?><Message>" + inner + "</Message>");
  }
};

using protocols = ::testing::Types<qv_v1_protocol, qv_v2_protocol>;
TYPED_TEST_SUITE(RecordQuery, protocols);

TYPED_TEST(RecordQuery, TheDevicesListAndTheRequest) {
  auto& h = this->h;
  // The test goes on only when bind returns nonzero; every later step needs the port bound to the
  // simulated device.
  ASSERT_NE(0, h.bind());
  // The device's records: the two files and the month string checked below come from this list.
  h.dev.set_records(2,
                    {{"2026-12-01 08:00:00", "2026-12-01 09:00:00", "/rec/a.264", 1},
                     {"2026-12-01 10:00:00", "2026-12-01 10:30:00", "/rec/b.264", 2}},
                    "0000100000000000000000000000000");
  PROTO_PLAYBACK_QUERY_REQ_ req{};
  req.channel = 2;
  req.record_type = 255;
  std::strcpy(req.start_time, "2026-12-01 00:00:00");
  std::strcpy(req.end_time, "2026-12-01 23:59:59");
  req.search_mode = 1;
  std::memcpy(req.search_time, "2026-12-01", 10);  // fills the field, no NUL
  query_seen s = this->query(req);

  EXPECT_EQ(0, s.status);
  EXPECT_TRUE(s.owned);
  EXPECT_EQ(2, s.channel);
  EXPECT_EQ("0000100000000000000000000000000", s.month);
  ASSERT_EQ(2u, s.total);
  ASSERT_EQ(2u, s.files.size());
  EXPECT_EQ("2026-12-01 08:00:00", s.files[0].start);
  EXPECT_EQ("2026-12-01 09:00:00", s.files[0].end);
  EXPECT_EQ("/rec/a.264", s.files[0].name);
  EXPECT_EQ(1, s.files[0].type);
  EXPECT_EQ("/rec/b.264", s.files[1].name);
  EXPECT_EQ(2, s.files[1].type);

  auto sent = h.dev.frames_with(0x0701);
  ASSERT_EQ(1u, sent.size());
  // The header length counts the whole body, and the body ends in a NUL.
  EXPECT_EQ(sent[0].body.size(), sent[0].length);
  EXPECT_EQ('\0', sent[0].body.back());
  // SearchTime appears as exactly the ten copied characters, so the unterminated field is read
  // only up to its size.
  expect_in_order(body_text(sent[0]),
                  {"<Channel>2</Channel>", "<RecordType>255</RecordType>",
                   "<StartTime>2026-12-01 00:00:00</StartTime>",
                   "<EndTime>2026-12-01 23:59:59</EndTime>", "<SearchMode>1</SearchMode>",
                   "<SearchTime>2026-12-01</SearchTime>"});
}

TYPED_TEST(RecordQuery, NumberingGapsCountsAndTexts) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  const std::string long_name(300, 'f');
  const std::string long_time(30, '1');

  // Files 1 and 3 of 3: the second item is zero; no RecordType gives -1.
  this->answer(0, "<Channel>1</Channel><TotalCount>3</TotalCount>"
                  "<FileInfo3 FileName=\"c\" RecordType=\"4\"/>"
                  "<FileInfo1 StartTime=\"" + long_time + "\" FileName=\"" + long_name + "\"/>"
                  "<FileInfo1 FileName=\"second copy\"/>");
  query_seen s = this->query();
  ASSERT_EQ(3u, s.total);
  ASSERT_EQ(3u, s.files.size());
  // The first FileInfo1 wins over the later copy; its 300-character name is cut to 259 characters
  // and the 30-character time to 24.
  EXPECT_EQ(std::string(259, 'f'), s.files[0].name);
  EXPECT_EQ(std::string(24, '1'), s.files[0].start);
  EXPECT_EQ(-1, s.files[0].type);
  // Slot 2 exists but is zeroed, unlike a null slot, which would leave present false.
  EXPECT_TRUE(s.files[1].present);
  EXPECT_EQ("", s.files[1].name);
  EXPECT_EQ(0, s.files[1].type) << "a missing file element stays zero";
  EXPECT_EQ("c", s.files[2].name);
  EXPECT_EQ(4, s.files[2].type);

  // Counts the answer's own elements do not back never size the list (an
  // empty count reads -1, all of them).
  struct row {
    const char* total;
    uint32_t expected;
  };
  // Only FileInfo1 and FileInfo2 back the count (FileInfo02 does not), so counts 4000000000, -1
  // and empty all shrink to 2, while 1 and 0 stay as given.
  const row rows[] = {{"4000000000", 2}, {"-1", 2}, {"1", 1}, {"0", 0}, {"", 2}};
  for (const row& r : rows) {
    this->answer(0, std::string("<TotalCount>") + r.total + "</TotalCount>"
                    "<FileInfo1 FileName=\"a\"/><FileInfo2 FileName=\"b\"/><FileInfo02 FileName=\"x\"/>");
    s = this->query();
    EXPECT_EQ(r.expected, s.total) << r.total;
    // The items list is null exactly when the count comes out 0.
    EXPECT_EQ(r.expected == 0, s.items_null) << r.total;
  }

  // Month overview cut to its field.
  this->answer(0, "<MonReasult>" + std::string(500, 'm') + "</MonReasult>");
  // 500 characters shrink to the 372 the month field keeps.
  EXPECT_EQ(std::string(372, 'm'), this->query().month);
}

TYPED_TEST(RecordQuery, MissingEmptyAndPresentChannel) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  struct row {
    const char* xml;
    int channel;
  };
  // A missing element gives 0, an empty one -1, a number its value.
  const row rows[] = {{"", 0}, {"<Channel/>", -1}, {"<Channel>4</Channel>", 4}};
  for (const row& r : rows) {
    this->answer(0, r.xml);
    EXPECT_EQ(r.channel, this->query().channel) << r.xml;
  }
}

TYPED_TEST(RecordQuery, DeviceStatusAndLostLinkGiveAnEmptyRecord) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  // Status 7 with a body naming a file: any nonzero status gives an empty record, so the body is
  // ignored.
  this->answer(7, "<Channel>1</Channel><TotalCount>1</TotalCount><FileInfo1 FileName=\"a\"/>");
  query_seen s = this->query();
  EXPECT_EQ(7, s.status);
  EXPECT_EQ(0u, s.total);
  EXPECT_TRUE(s.items_null);
  EXPECT_EQ(0, s.channel);

  h.dev.set_silent(true);
  auto log = value_log_t<query_seen>::make();
  retained<record_query_commant_t*> cmd = record_query_commant_t::create(
      PROTO_PLAYBACK_QUERY_REQ_{},
      [log](PROTO_PLAYBACK_QUERY_RESP_ r, int status) { log->add(summary_of(r, status)); });
  h.place(cmd.get());
  ASSERT_TRUE(h.dev.wait_frames(2));
  // Cutting the link fires the port's error callback, which the harness turns into 0x40900000 |
  // (error + 0x105); for error 0 that is 0x40900105, and larger errors give larger codes, hence
  // the lower bound checked below.
  ASSERT_TRUE(h.dev.close_connection(-1, true));
  ASSERT_TRUE(log->wait(1));
  h.settle_all();
  EXPECT_GE(static_cast<uint32_t>(log->at(0).status), 0x40900105u);
  EXPECT_TRUE(log->at(0).items_null);
  EXPECT_EQ(1u, log->count());
  // Only the test's reference remains once the failure has closed the command.
  EXPECT_EQ(1, cmd->ref_count());
}

}  // namespace
