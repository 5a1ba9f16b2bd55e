// The device-information command: request, answer parsing, ownership of
// the reply record, failure reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "sdk/protocol/async_waiter.h"
#include "sdk/protocol/device_info_command.h"
#include "tests/sdk/protocol/netport_test_support.h"
#include "tests/support/guarded_bytes.h"

using namespace netporttest;

namespace {

// Parses text into a default record with a fresh document, as the command does with an answer
// body.
PROTO_DEV_INFO_RESP_ parse(const std::string& text) {
  xml_doc_t doc;
  PROTO_DEV_INFO_RESP_ r;
  get_device_info_command_t::parse_answer(doc, text.c_str(), r);
  return r;
}

// Wraps inner in the XML declaration and a Message element, the shape every answer has.
std::string message(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Message>" + inner + "</Message>";
}

// The request body is fixed text plus one NUL. strlen finds 104 bytes while header.length says
// 105, so the length counts the terminator.
TEST(SessionDeviceInfo, RequestIsTheFixedTextWithItsTerminator) {
  retained<get_device_info_command_t*> cmd =
      retained<get_device_info_command_t*>::adopt(get_device_info_command_t::create(nullptr));
  EXPECT_EQ(0x0502u, cmd->header.command);
  EXPECT_EQ(105u, cmd->header.length);
  EXPECT_EQ(0u, cmd->header.status);
  const std::string expected = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?> ") +
                               "\t\t\t\t\t <Message> \t\t\t\t\t <Target Name=\"DevBase\" /> " +
                               "\t\t\t\t\t </Message>" + std::string(1, '\0');
  delivery_t d = delivery_of(cmd->header, cmd->body.get(), false);
  EXPECT_EQ(expected, d.body);
  EXPECT_EQ(104u, std::strlen(d.body.c_str()));
  // The command holds itself through its response callback until answered.
  cmd->close();
}

// Limits seen here: a 300-character name keeps 259, and the 16-character serial keeps 13. An empty
// element gives the default -1, a value with no digits gives 0, and " 80x" reads as 80. A count of
// 0 still yields a non-null, slotless table.
TEST(SessionDeviceInfo, TopLevelValuesAndLimits) {
  const std::string long_name(300, 'n');
  PROTO_DEV_INFO_RESP_ r = parse(message(
      "<DevName>" + long_name +
      "</DevName><DevType>NVR</DevType><SN>ABCDEFGHIJKLMNOP</SN>"
      "<TotalChannel>0</TotalChannel><AlarmInCount>4</AlarmInCount><AlarmOutCount></AlarmOutCount>"
      "<Sensor>abc</Sensor><WebPort> 80x</WebPort>"));
  EXPECT_EQ(std::string(259, 'n'), r.DevName);
  EXPECT_EQ(std::string("NVR"), r.DevType);
  EXPECT_EQ(std::string("ABCDEFGHIJKLM"), r.SN);
  EXPECT_EQ(4, r.AlarmInCount);
  EXPECT_EQ(-1, r.AlarmOutCount);  // empty element: the default
  EXPECT_EQ(0, r.Sensor);          // no digits
  EXPECT_EQ(0, r.AudioMix);        // absent: untouched
  EXPECT_EQ(80, r.WebPort);
  EXPECT_EQ(0, r.TotalChannel);
  EXPECT_NE(nullptr, r.Channels);  // a table with no slots
}

// Text on both sides of a comment is joined, so "1", a comment and "6" read as 16. A comment
// before Channel0 does not stop that channel from being parsed.
TEST(SessionDeviceInfo, CommentsInsideValuesDoNotCutThem) {
  PROTO_DEV_INFO_RESP_ r =
      parse(message("<DevName>Fr<!-- c -->ont</DevName><DevType>NV<!-- c -->R</DevType>"
                    "<TotalChannel>1<!-- c -->6</TotalChannel><!--Channel0--><Channel0><Video "
                    "Support=\"1\"/><Channel Name=\"door\"/>"
                    "</Channel0>"));
  EXPECT_EQ(std::string("Front"), r.DevName);
  EXPECT_EQ(std::string("NVR"), r.DevType);
  ASSERT_EQ(16, r.TotalChannel) << "a recorder keeps its channels";
  ASSERT_NE(nullptr, r.channel(0));
  EXPECT_EQ(std::string("door"), r.channel(0)->ChannelName);
}

// guarded_bytes holds exactly the text and its NUL, so any read past them would leave the buffer.
// The final byte starts an unfinished character; the name stays empty and no channels are parsed.
TEST(SessionDeviceInfo, AnswerEndingInALeadByteIsNotReadPastItsEnd) {
  // As the port stores a body: the bytes and one NUL, here with nothing
  // readable behind them.
  const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Message><DevName>\xe5";
  qvtest::guarded_bytes body(std::string_view(text.c_str(), text.size() + 1));
  xml_doc_t doc;
  PROTO_DEV_INFO_RESP_ r;
  get_device_info_command_t::parse_answer(doc, body.data(), r);
  EXPECT_EQ(std::string(""), r.DevName);
  EXPECT_EQ(0, r.TotalChannel);
}

// count is the expected TotalChannel; present says, slot by slot, whether Channels should be
// non-null.
struct channel_case {
  const char* name;
  std::string inner;
  int32_t count;
  std::vector<bool> present;
};

// Channel elements at or past the count are ignored, and an absent, empty or negative count gives
// 0. 2147483647 is cut to DEV_INFO_MAX_CHANNELS with slots 0 to 62 empty. channel(count), one past
// the last slot, is always null.
TEST(SessionDeviceInfo, ChannelCases) {
  const std::string full =
      "<Video Support=\"1\" Name=\"cam\"/><Audio Support=\"2\" Type=\"4\" Sample=\"8000\" "
      "AudioChannel=\"1\"/><Talk Support=\"3\"/><Ptz Support=\"0\"/><Channel Name=\"door\"/>";
  const channel_case cases[] = {
      {"two of two",
       "<TotalChannel>2</TotalChannel><Channel0>" + full + "</Channel0><Channel1>" + full +
           "</Channel1><Channel2>" + full + "</Channel2>",
       2,
       {true, true}},
      {"only Channel1",
       "<TotalChannel>2</TotalChannel><Channel1>" + full + "</Channel1>",
       2,
       {false, true}},
      {"count absent", "<Channel0>" + full + "</Channel0>", 0, {}},
      {"empty count", "<TotalChannel></TotalChannel><Channel0/>", 0, {}},
      {"negative count", "<TotalChannel>-5</TotalChannel><Channel0/>", 0, {}},
      {"huge count", "<TotalChannel>2147483647</TotalChannel><Channel63>" + full + "</Channel63>",
       DEV_INFO_MAX_CHANNELS, std::vector<bool>(63, false)},
  };
  for (const channel_case& c : cases) {
    SCOPED_TRACE(c.name);
    PROTO_DEV_INFO_RESP_ r = parse(message(c.inner));
    ASSERT_EQ(c.count, r.TotalChannel);
    for (size_t i = 0; i < c.present.size(); ++i)
      EXPECT_EQ(c.present[i], r.Channels[i] != nullptr) << "slot " << i;
    EXPECT_EQ(nullptr, r.channel(c.count));
    // Only cases whose slot 1 holds the full element are checked. Audio Support="2" reads as 1,
    // while Talk Support="3" stays 3.
    if (c.count == 2 && c.present[1]) {
      const PROTO_CHANNEL_CAPACITY_* ch = r.channel(1);
      EXPECT_EQ(1, ch->VideoSupport);
      EXPECT_EQ(std::string("cam"), ch->VideoName);
      EXPECT_EQ(1, ch->AudioSupport);
      EXPECT_EQ(4, ch->AudioType);
      EXPECT_EQ(8000, ch->AudioSample);
      EXPECT_EQ(1, ch->AudioChannel);
      EXPECT_EQ(3, ch->TalkSupport);
      EXPECT_EQ(0, ch->PtzSupport);
      EXPECT_EQ(std::string("door"), ch->ChannelName);
    }
  }
  // Parsed again because the case table checks only that slots 0 to 62 are empty; slot 63 must
  // hold the full channel.
  PROTO_DEV_INFO_RESP_ huge =
      parse(message("<TotalChannel>2147483647</TotalChannel><Channel63>" + full + "</Channel63>"));
  ASSERT_NE(nullptr, huge.channel(63));
  EXPECT_EQ(std::string("door"), huge.channel(63)->ChannelName);
}

// A channel with no Video element is all zero bytes, even with Audio and Talk given. Empty
// elements give 1, 1, -1, 255 and 255. Audio turns 256 into 1, while Talk and Ptz keep the low
// byte: 256 gives 0 and 257 gives 1.
TEST(SessionDeviceInfo, ChannelWithoutVideoAndDefaults) {
  PROTO_DEV_INFO_RESP_ r = parse(message(
      "<TotalChannel>3</TotalChannel>"
      "<Channel0><Audio Support=\"1\"/><Talk Support=\"1\"/><Ptz/><Channel Name=\"x\"/></Channel0>"
      "<Channel1><Video/><Audio/><Talk/><Ptz/></Channel1>"
      "<Channel2><Video Support=\"0\"/><Audio Support=\"256\"/><Talk Support=\"256\"/>"
      "<Ptz Support=\"257\"/><Channel Name=\"c2\"/></Channel2>"));
  ASSERT_EQ(3, r.TotalChannel);
  PROTO_CHANNEL_CAPACITY_ zero;
  std::memset(&zero, 0, sizeof zero);
  ASSERT_NE(nullptr, r.channel(0));
  EXPECT_EQ(0, std::memcmp(&zero, r.channel(0), sizeof zero));
  const PROTO_CHANNEL_CAPACITY_* d = r.channel(1);
  EXPECT_EQ(1, d->VideoSupport);
  EXPECT_EQ(1, d->AudioSupport);
  EXPECT_EQ(-1, d->AudioType);
  EXPECT_EQ(255, d->TalkSupport);
  EXPECT_EQ(255, d->PtzSupport);
  const PROTO_CHANNEL_CAPACITY_* e = r.channel(2);
  EXPECT_EQ(0, e->VideoSupport);
  EXPECT_EQ(1, e->AudioSupport);
  EXPECT_EQ(0, e->TalkSupport);
  EXPECT_EQ(1, e->PtzSupport);
  EXPECT_EQ(std::string("c2"), e->ChannelName);
}

// A copy takes over the table pointer: the source is marked Borrowed = 1 and the copy owns it with
// 0. Assignment works the same way, and self-assignment leaves ownership unchanged.
TEST(SessionDeviceInfo, CopiesMoveTheTableAlong) {
  PROTO_DEV_INFO_RESP_ a =
      parse(message("<TotalChannel>1</TotalChannel><Channel0><Video/></Channel0>"));
  PROTO_DEV_INFO_RESP_ b(a);
  EXPECT_EQ(1, a.Borrowed);
  EXPECT_EQ(0, b.Borrowed);
  EXPECT_EQ(a.Channels, b.Channels);
  PROTO_DEV_INFO_RESP_ c;
  c = b;
  EXPECT_EQ(1, b.Borrowed);
  EXPECT_EQ(0, c.Borrowed);
  // Assigning over a record that owns a table frees that table first.
  c = parse(message("<TotalChannel>2</TotalChannel>"));
  EXPECT_EQ(2, c.TotalChannel);
  c = c;  // NOLINT: self-assignment keeps the table
  EXPECT_EQ(0, c.Borrowed);
  ASSERT_NE(nullptr, c.Channels);
}

TEST(SessionDeviceInfo, FailureReportsOnceWithAZeroRecordAndReleasesTheCommand) {
  bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
  auto* cmd = get_device_info_command_t::create(w.callback());
  retained<get_device_info_command_t*> watch(cmd);
  // Copied because close empties response_callback, and the second call below needs it. This copy
  // also keeps a reference to the command until it is reset.
  command_t::frame_callback cb = cmd->response_callback;
  // With no body, the third header field comes back as the status, together with a zeroed record
  // and no table.
  cb(header_t{0, 0, 0x40900182u, 0}, retained<buffer*>());
  cb(header_t{0, 0, 0x40900183u, 0}, retained<buffer*>());  // closed: nothing
  ASSERT_EQ(0, w.wait(k_wait_ms));
  EXPECT_EQ(static_cast<int>(0x40900182u), w.get<1>());
  EXPECT_EQ(0, w.get<0>().TotalChannel);
  EXPECT_EQ(nullptr, w.get<0>().Channels);
  EXPECT_EQ('\0', w.get<0>().DevName[0]);
  EXPECT_FALSE(cmd->is_open);
  cb = nullptr;
  // Dropping the copied callback removed the last reference besides watch, so neither report left
  // the command held.
  EXPECT_EQ(1, watch->ref_count());  // only ours is left
}

}  // namespace
