// Datagrams that are no device reply: text that is not XML, and datagrams
// longer than the text buffer can hold whole, fail with an empty record
// instead of showing up as a device without a name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/utility/lan_order.h"
#include "sdk/utility/lan_result_codes.h"

namespace {

const std::string k_reply = "<?xml version=\"1.0\"?><Message><DevName>cam</DevName></Message>";

// The reply padded with line feeds after its root to exactly n bytes.
std::string padded(size_t n) { return k_reply + std::string(n - k_reply.size(), '\n'); }

bool record_empty(const _DEVICE_SEARCH_RES_INL& r) {
  const _DEVICE_SEARCH_RES_INL zero{};
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

TEST(LanUnreadableReplies, DatagramsFailUnlessTheyAreWholeXml) {
  const size_t fits = LAN_REPLY_TEXT_SIZE - 1;
  struct case_t {
    const char* what;
    std::string datagram;
    int code;
  } cases[] = {
      {"reply", k_reply, LAN_REPLY_PARSED},
      {"reply filling the text buffer", padded(fits), LAN_REPLY_PARSED},
      {"one byte longer than the text buffer", padded(fits + 1), LAN_REPLY_FAILED},
      {"as long as the receive buffer", padded(8192), LAN_REPLY_FAILED},
      {"plain text", "hello, who is there?", LAN_REPLY_FAILED},
      {"element never closed", "<Message><DevName>cam</DevName>", LAN_REPLY_FAILED},
      {"binary bytes", std::string("\x01\x02\x03\xff\xfe<<>>", 9), LAN_REPLY_FAILED},
  };
  for (const case_t& c : cases) {
    _DEVICE_SEARCH_RES_INL r{};
    EXPECT_EQ(c.code, read_reply(c.datagram.data(), c.datagram.size(), &r)) << c.what;
    if (c.code == LAN_REPLY_PARSED)
      EXPECT_STREQ("cam", r.dev_name) << c.what;
    else
      EXPECT_TRUE(record_empty(r)) << c.what;
  }
}

TEST(LanUnreadableReplies, TextThatIsNotXmlFailsWithAnEmptyRecord) {
  for (const char* text : {"", "garbage", "<", "<?xml version=\"1.0\"?>", "<a><b></a>"}) {
    _DEVICE_SEARCH_RES_INL r{};
    EXPECT_EQ(LAN_REPLY_FAILED, parse_reply(text, &r)) << '"' << text << '"';
    EXPECT_TRUE(record_empty(r)) << '"' << text << '"';
  }
}

}  // namespace
