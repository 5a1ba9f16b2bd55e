// Device command bodies: request building and answer reading rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/protocol/command_body.h"

namespace {

// The body is the XML text of a Message document, and its length counts one byte more than the
// text so that the terminating NUL goes out with it. Quotes in text are escaped as &quot;, and a
// group becomes one empty element carrying its pairs as attributes.
TEST(XmlCommandBody, RequestIsMessageDocumentWithCountedNul) {
  command_body_t body = command_body_builder()
                            .add_int("Channel", 1)
                            .add_int("Offset", -20)
                            .add_text("Name", "cam \"A\"")
                            .add_group("Time", {{"Begin", 100}, {"End", -1}})
                            .finish();
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
      "<Message>\n"
      "    <Channel>1</Channel>\n"
      "    <Offset>-20</Offset>\n"
      "    <Name>cam &quot;A&quot;</Name>\n"
      "    <Time Begin=\"100\" End=\"-1\" />\n"
      "</Message>\n";
  ASSERT_NE(body.data(), nullptr);
  EXPECT_EQ(std::string(body.data()), want);
  EXPECT_EQ(body.length(), want.size() + 1);
  EXPECT_EQ(body.data()[body.length() - 1], '\0');

  // detach hands the block to the caller, who frees it with mem_free, and leaves the body empty
  // with a null data pointer.
  char* block = body.detach();
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(body.data(), nullptr);
  mem_free(block);
}

TEST(XmlCommandBody, EmptyDocumentGivesEmptyBody) {
  xml_doc_t d;
  // A document with nothing in it gives a zero-length body, so not even a NUL is counted.
  command_body_t body = command_body_from(d);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(body.length(), 0u);
}

// Integer reads: no text gives the command's default, a text is read like
// atoi on at most its first 100 characters.
TEST(XmlCommandBody, IntegerReadTable) {
  // 98 zeros and then "12" fill exactly the first 100 characters, so the fifty sevens after them
  // lie past the read limit and the value comes out as 12.
  const std::string long_text = std::string(98, '0') + "12" + std::string(50, '7');
  const std::string reply = "<Message><Empty/><Letters>abc</Letters><Mixed> 12xy</Mixed>"
                            "<Signed>-3</Signed><Quoted>\"42\"</Quoted><Long>" +
                            long_text + "</Long></Message>";
  xml_doc_t d;
  ASSERT_TRUE(command_body_parse(d, reply.c_str()));
  struct row {
    const char* name;
    int def;
    int want;
  };
  // Letters reads as 0 because atoi stops at the first non-digit. Mixed skips its leading space
  // and stops at 'x', giving 12. Quoted gives 42 because element text loses its quotes before it
  // is read.
  const row rows[] = {{"Empty", -1, -1},  {"Empty", 0, 0},   {"Letters", -1, 0},
                      {"Mixed", -1, 12},  {"Signed", 0, -3}, {"Quoted", 0, 42},
                      {"Long", -1, 12}};
  for (const row& r : rows) {
    std::optional<int> v = body_child_int(d, r.name, r.def);
    ASSERT_TRUE(v.has_value()) << r.name;
    EXPECT_EQ(*v, r.want) << r.name;
  }
  // An absent element gives no value at all, while an element without text gives the default.
  EXPECT_FALSE(body_child_int(d, "Absent", -1).has_value());
}

#pragma pack(push, 1)
// The one-byte pad leaves the integers misaligned. Text reads fill each fixed-size char array with
// cut, NUL-terminated text.
struct reply_record {
  int8_t pad;
  int32_t Channel;
  int32_t Missing;
  char DevName[260];
  char Short[4];
  char Quoted[16];
  char Attr[16];
  int32_t Count;
};
#pragma pack(pop)
// 1 + 4 + 4 + 260 + 4 + 16 + 16 + 4 = 309 bytes, so the packing leaves no gaps.
static_assert(sizeof(reply_record) == 1 + 4 + 4 + 260 + 4 + 16 + 16 + 4);

TEST(XmlCommandBody, ReadsIntoZeroFilledPackedRecord) {
  const std::string name300(300, 'n');
  const std::string reply = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Message><Channel>5</Channel>"
                            "<DevName>" + name300 + "</DevName><Short>abcdef</Short>"
                            "<Quoted>\"abc\"</Quoted><Group tag='\"abc\"' count=\" 7 \"/>"
                            "<devname>other</devname></Message>";
  xml_doc_t d;
  ASSERT_TRUE(command_body_parse(d, reply.c_str()));
  reply_record rec;
  // The zero fill matters because a read of an absent element writes nothing into its field.
  std::memset(&rec, 0, sizeof rec);
  if (auto v = body_child_int(d, "Channel", -1)) rec.Channel = *v;
  if (auto v = body_child_int(d, "ChannelMissing", -1)) rec.Missing = *v;
  EXPECT_TRUE(body_child_text(d, "DevName", rec.DevName));
  EXPECT_TRUE(body_child_text(d, "Short", rec.Short));
  EXPECT_TRUE(body_child_text(d, "Quoted", rec.Quoted));
  // Attribute reads work on the element under the cursor. get_parent below puts the cursor back on
  // the root, and the final Channel read depends on that.
  ASSERT_TRUE(d.to_child("Group"));
  EXPECT_TRUE(body_attribute_text(d, "tag", rec.Attr));
  // The value " 7 ", with spaces around it, reads as 7.
  rec.Count = d.get_attribute_int("count", -1);
  EXPECT_FALSE(body_attribute_text(d, "absent", rec.Attr));
  d.get_parent();

  EXPECT_EQ(int{rec.Channel}, 5);  // packed: compare copies
  EXPECT_EQ(int{rec.Missing}, 0) << "an absent element keeps the zero, not the default";
  EXPECT_EQ(std::string(rec.DevName), name300.substr(0, 259));
  EXPECT_STREQ(rec.Short, "abc");
  EXPECT_STREQ(rec.Quoted, "abc") << "element text loses its quotes";
  EXPECT_STREQ(rec.Attr, "\"abc\"") << "attribute value keeps them";
  EXPECT_EQ(int{rec.Count}, 7);
  // The reads never moved the cursor off the root.
  EXPECT_EQ(body_child_int(d, "Channel", -1).value_or(-9), 5);
}

TEST(XmlCommandBody, TextFieldLookups) {
  xml_doc_t d;
  ASSERT_TRUE(command_body_parse(d, "<Message><devName>x</devName><Note/></Message>"));
  char field[8] = "keep";
  EXPECT_FALSE(body_child_text(d, "DevName", field)) << "names match exactly";
  EXPECT_STREQ(field, "keep");
  EXPECT_TRUE(body_child_text(d, "Note", field));
  EXPECT_STREQ(field, "") << "an element without text stores an empty text";
}

TEST(XmlCommandBody, MissingOrMalformedBodyReadsNothing) {
  xml_doc_t d;
  EXPECT_FALSE(command_body_parse(d, nullptr));
  EXPECT_FALSE(body_child_int(d, "Channel", -1).has_value());
  // A truncated document fails to parse, and a field passed to a later lookup keeps its old
  // contents.
  EXPECT_FALSE(command_body_parse(d, "<Message><Channel>3</Channel><Cut"));
  EXPECT_FALSE(body_child_int(d, "Channel", -1).has_value())
      << "nothing half-parsed is read as data";
  char field[8] = "keep";
  EXPECT_FALSE(body_child_text(d, "Channel", field));
  EXPECT_STREQ(field, "keep");
}

TEST(XmlCommandBody, CopyTextCutsAndTerminates) {
  char f[4];
  // A size of 4 holds three characters plus the NUL, so "abcdef" becomes "abc".
  body_copy_text("abcdef", f, sizeof f);
  EXPECT_STREQ(f, "abc");
  body_copy_text(nullptr, f, sizeof f);
  EXPECT_STREQ(f, "");
  // A size of 1 leaves room only for the terminating NUL.
  body_copy_text("xyz", f, 1);
  EXPECT_STREQ(f, "");
}

}  // namespace
