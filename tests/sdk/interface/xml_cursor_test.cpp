// The xml_doc_t cursor: building, reading, empty-cursor answers, failed
// parses and copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/interface/xml_doc.h"

namespace {

// Turns a mem_text into a std::string so EXPECT_EQ can compare it, with a null text shown as
// "<null>"; this relies on mem_text testing false when it holds nothing.
std::string str(const mem_text& t) { return t ? std::string(t.get()) : std::string("<null>"); }

// A device reply with nested and repeated elements.
const char k_reply[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Message>\n"
    "  <DevName>\"Front door\"</DevName>\n"
    "  <ChannelCount>2</ChannelCount>\n"
    "  <Channels>\n"
    "    <Channel id=\"1\" label='\"Hall\"'><Name>Hall</Name><Video>1</Video></Channel>\n"
    "    <Note>between</Note>\n"
    "    <Channel id=\"2\"><Name>Yard</Name><Video>0</Video>\n"
    "      <Sub><channel id=\"2.1\"/></Sub></Channel>\n"
    "  </Channels>\n"
    "  <Enabled>FALSE</Enabled>\n"
    "  <Size>8589934592</Size>\n"
    "</Message>\n";

// The expected text pins the encoder's rules: four spaces per nesting level, escapes for '&', '"',
// '<' and '>' in both texts and attributes, a childless element written as a self-closing tag, and
// true written as 1.
TEST(XmlCursor, BuildsDeviceRequestExactly) {
  xml_doc_t d;
  d.new_root("Message", "1.0", "utf-8", "");
  // new_child moves the cursor onto the new element, so get_parent returns it to Message; without
  // that call the next child would nest inside Channel.
  d.new_child("Channel").set_int(3).get_parent();
  d.new_child("User", "a&b \"c\"").get_parent();
  d.new_child("Range").set_attribute_int("Start", -1).set_attribute("Tag", "<x>").get_parent();
  // 1LL << 40 is 1099511627776, beyond 32 bits. The get_parent after Big makes On a sibling of Big
  // under Deep, not a child of Big.
  d.new_child("Deep").new_child("Big").set_int64(1LL << 40).get_parent().new_child("On").set_bool(
      true);
  EXPECT_EQ(str(d.encode_string()),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<Message>\n"
            "    <Channel>3</Channel>\n"
            "    <User>a&amp;b &quot;c&quot;</User>\n"
            "    <Range Start=\"-1\" Tag=\"&lt;x&gt;\" />\n"
            "    <Deep>\n"
            "        <Big>1099511627776</Big>\n"
            "        <On>1</On>\n"
            "    </Deep>\n"
            "</Message>\n");
}

TEST(XmlCursor, ReadsNestedAndRepeatedElements) {
  xml_doc_t d;
  // decode_string returns 0 on success; the tests below show -1 on failure.
  ASSERT_EQ(d.decode_string(k_reply), 0);
  EXPECT_FALSE(d.has_cursor()) << "a parse leaves no position behind";
  d.get_root();
  ASSERT_TRUE(d.to_child("DevName"));
  EXPECT_EQ(str(d.get_string()), "Front door");
  d.get_parent();
  ASSERT_TRUE(d.to_child("ChannelCount"));
  EXPECT_EQ(d.get_int(-1), 2);
  d.get_parent();
  ASSERT_TRUE(d.to_child("Size"));
  // 8589934592 does not fit in an int, so only get_int64 can read it whole.
  EXPECT_EQ(d.get_int64(0), 8589934592LL);
  d.get_parent();
  ASSERT_TRUE(d.to_child("Enabled"));
  // With a default of true, a false result proves the text "FALSE" was read rather than the
  // default returned.
  EXPECT_FALSE(d.get_bool(true));
  d.get_parent();

  // Repeated elements with next_sibling; "Note" between them is skipped.
  ASSERT_TRUE(d.to_child("Channels"));
  ASSERT_TRUE(d.to_child("Channel"));
  std::vector<std::string> names;
  do {
    // Hall's Channel has Name and Video, and Yard's also has Sub, so each has at least two
    // children.
    EXPECT_EQ(d.child_count() >= 2, true);
    ASSERT_TRUE(d.to_child("Name"));
    names.push_back(str(d.get_string()));
    d.get_parent();
  } while (d.next_sibling("Channel"));
  EXPECT_EQ(names, (std::vector<std::string>{"Hall", "Yard"}));
  EXPECT_EQ(d.get_attribute_int("id", -1), 2) << "a failed next_sibling keeps the cursor";

  // find: every element of that name below the root, any letter case,
  // nested matches included, while moving into each match and back.
  d.get_root();
  std::vector<std::string> ids;
  // Each call continues from the previous match in document order, ignoring case, so the lowercase
  // channel nested under Sub is found third. Stepping into Video and back between calls does not
  // restart the walk.
  while (d.find("channel")) {
    ids.push_back(str(d.get_attribute("id")));
    if (d.to_child("Video")) d.get_parent();
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "2.1"}));
  EXPECT_EQ(str(d.get_attribute("id")), "2.1") << "exhausted find keeps the cursor";
}

TEST(XmlCursor, FindStartsOverWhenMovedAway) {
  xml_doc_t d;
  ASSERT_EQ(d.decode_string("<r><a id=\"1\"/><b><a id=\"2\"/></b><a id=\"3\"/></r>"), 0);
  d.get_root();
  ASSERT_TRUE(d.find("a"));
  EXPECT_EQ(d.get_attribute_int("id", 0), 1);
  // Abandon that walk: a search from <b> sees only what lies below <b>.
  d.get_root();
  ASSERT_TRUE(d.to_child("b"));
  // A new walk starts here because the cursor moved away from the previous match. It is confined
  // to <b>, so the first match has id 2.
  ASSERT_TRUE(d.find("a"));
  EXPECT_EQ(d.get_attribute_int("id", 0), 2);
  // id 3 lies outside <b>, so the walk ends with false and the cursor stays on the match with id
  // 2.
  EXPECT_FALSE(d.find("a"));
  EXPECT_EQ(d.get_attribute_int("id", 0), 2);
}

TEST(XmlCursor, QuotesStrippedFromTextsKeptInAttributes) {
  xml_doc_t d;
  ASSERT_EQ(d.decode_string(k_reply), 0);
  d.get_root();
  d.to_child("Channels");
  d.to_child("Channel");
  // The attribute keeps the double quotes that its single-quoted value contained, unlike the
  // DevName text below.
  EXPECT_EQ(str(d.get_attribute("label")), "\"Hall\"");
  d.get_root();
  d.to_child("DevName");
  EXPECT_EQ(str(d.get_string()), "Front door");
}

TEST(XmlCursor, NamesAreCaseSensitive) {
  xml_doc_t d;
  ASSERT_EQ(d.decode_string(k_reply), 0);
  d.get_root();
  // Unlike find, to_child matches names exactly as written.
  EXPECT_FALSE(d.to_child("devname"));
  EXPECT_FALSE(d.to_child("DEVNAME"));
  EXPECT_TRUE(d.to_child("DevName"));
}

TEST(XmlCursor, NamedMovesTakeElementsOnly) {
  // Comments and a text whose value is the name stand before, between and
  // after the elements of that name.
  xml_doc_t d;
  ASSERT_EQ(d.decode_string("<R><!--Item-->Item<Item>1</Item><!--Item--><Other/>"
                            "<Item>2</Item><!--Item--></R>"),
            0);
  d.get_root();
  // The comments and the bare text "Item" are not elements, so this lands on the first <Item>,
  // whose text is "1".
  ASSERT_TRUE(d.to_child("Item"));
  std::vector<std::string> texts{str(d.get_string())};
  while (d.next_sibling("Item")) texts.push_back(str(d.get_string()));
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "2"}));
  // get_root returns the document, so calls can be chained onto it.
  EXPECT_FALSE(d.get_root().to_child("Nothing"));
}

TEST(XmlCursor, FailedMoveKeepsTheCursor) {
  xml_doc_t d;
  ASSERT_EQ(d.decode_string("<r><a>x</a></r>"), 0);
  d.get_root();
  ASSERT_TRUE(d.to_child("a"));
  EXPECT_FALSE(d.to_child("missing"));
  EXPECT_EQ(str(d.get_string()), "x");
  EXPECT_FALSE(d.next_sibling("a"));
  EXPECT_EQ(str(d.get_string()), "x");
}

// Every operation on an empty cursor, with the answers it must give.
void expect_empty_answers(xml_doc_t& d) {
  EXPECT_FALSE(d.has_cursor());
  EXPECT_EQ(str(d.get_string()), "<null>");
  EXPECT_EQ(str(d.get_attribute("id")), "<null>");
  // On an empty cursor, these value getters return the caller's default.
  EXPECT_EQ(d.get_int(-7), -7);
  EXPECT_EQ(d.get_int64(-8), -8);
  EXPECT_TRUE(d.get_bool(true));
  EXPECT_FALSE(d.get_bool(false));
  EXPECT_EQ(d.get_attribute_int("id", 99), 0) << "0 whatever the default";
  EXPECT_EQ(d.child_count(), 0);
  EXPECT_FALSE(d.to_child(nullptr));
  EXPECT_FALSE(d.next_sibling(nullptr));
  EXPECT_FALSE(d.find("a"));
  // On an empty cursor, moves and setters do nothing but can still be chained, and they create no
  // cursor.
  d.get_parent().new_child("x", "y").set_int(1).set_int64(2).set_bool(true);
  d.set_attribute("a", "b").set_attribute_int("c", 3);
  EXPECT_FALSE(d.has_cursor());
}

TEST(XmlCursor, EmptyCursorAnswers) {
  xml_doc_t fresh;
  expect_empty_answers(fresh);
  EXPECT_EQ(str(fresh.encode_string()), "<null>") << "new_child before new_root did nothing";

  xml_doc_t noroot;
  // A document holding only a comment parses successfully, but it has no root element, so get_root
  // leaves the cursor empty.
  ASSERT_EQ(noroot.decode_string("<!-- nothing -->"), 0);
  noroot.get_root();
  expect_empty_answers(noroot);
}

TEST(XmlCursor, FailedParseEmptiesDocumentAndCursor) {
  xml_doc_t d;
  ASSERT_EQ(d.decode_string(k_reply), 0);
  d.get_root();
  ASSERT_TRUE(d.to_child("ChannelCount"));
  // Well-formed up to the error, so the parser had built part of a tree.
  EXPECT_EQ(d.decode_string("<Message><ChannelCount>5</ChannelCount><Broken>"), -1);
  expect_empty_answers(d);
  d.get_root();
  EXPECT_FALSE(d.has_cursor()) << "nothing half-parsed is left to read";
  EXPECT_EQ(str(d.encode_string()), "<null>");

  ASSERT_EQ(d.decode_string("<r/>"), 0);
  // Parsing a null text also empties the document that "<r/>" had just loaded.
  EXPECT_EQ(d.decode_string(nullptr), -1);
  d.get_root();
  EXPECT_FALSE(d.has_cursor()) << "a null text is a failure too";
}

TEST(XmlCursor, NewChildWithoutNameOrAboveRootEmptiesCursor) {
  xml_doc_t d;
  d.new_root("r", "1.0", "utf-8", "");
  // A null name empties the cursor instead of leaving it on r.
  d.new_child(nullptr);
  EXPECT_FALSE(d.has_cursor());
  // get_parent from the root moves to the document node, which counts as a cursor position but has
  // no text.
  d.get_root().get_parent();
  EXPECT_TRUE(d.has_cursor()) << "on the document node";
  EXPECT_EQ(str(d.get_string()), "<null>");
  d.new_child("x");
  EXPECT_FALSE(d.has_cursor()) << "the document node takes no child element";
  // A null version makes new_root leave no cursor.
  d.new_root("r", nullptr, "utf-8", "");
  EXPECT_FALSE(d.has_cursor());
}

TEST(XmlCursor, CopyOutlivesOriginalAndMovesOnItsOwn) {
  // The original is allocated on the heap so it can be deleted while the copy keeps reading the
  // shared tree through its own cursor.
  auto* original = new xml_doc_t;
  ASSERT_EQ(original->decode_string(k_reply), 0);
  original->get_root();
  original->to_child("Channels");
  xml_doc_t copy(*original);
  original->to_child("Channel");
  EXPECT_EQ(copy.child_count() > 0, true);
  // Name is a child of Channel, not of Channels, so this failure shows the copy did not follow the
  // original's move.
  EXPECT_FALSE(copy.to_child("Name")) << "the copy stayed on Channels";
  delete original;
  ASSERT_TRUE(copy.to_child("Channel"));
  ASSERT_TRUE(copy.to_child("Name"));
  EXPECT_EQ(str(copy.get_string()), "Hall");

  xml_doc_t other;
  other.new_root("other", "1.0", "utf-8", "");
  other = copy;  // drops its own document, shares the copy's
  EXPECT_EQ(str(other.get_string()), "Hall");
  // Self-assignment must keep both the document and the cursor.
  other = other;
  EXPECT_EQ(str(other.get_string()), "Hall");
}

TEST(XmlCursor, EncodedTextCanBeHandedOn) {
  xml_doc_t d;
  d.new_root("r", "1.0", "utf-8", "");
  mem_text t = d.encode_string();
  // detach gives the buffer to the caller and leaves t empty, so the caller must release the
  // buffer with mem_free.
  char* raw = t.detach();
  EXPECT_FALSE(t);
  EXPECT_STREQ(raw, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<r />\n");
  mem_free(raw);
}

}  // namespace
