// The XML document component through its function table.
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <tinyxml.h>

#include "common/xml_lex.h"
#include "sdk/runtime/mem_text.h"
#include "sdk/service/xml.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/xml_tree_depth.h"

namespace {

// One document object, released at the end of the test.
class XmlComponent : public ::testing::Test {
 protected:
  // Release must return 0, so no test may leave an extra reference on the document.
  void SetUp() override { ASSERT_TRUE(x.create()); }
  void TearDown() override { EXPECT_EQ(x.release(), 0); }

  // A null block reads as "<null>", so tests can tell a null result from an empty text.
  std::string text(char* block) {
    mem_text t(block);
    return t ? std::string(t.get()) : std::string("<null>");
  }
  std::string encoded() { return text(x.encode_string()); }
  // The input is shown on failure; the returned root is null when the document holds no element.
  void* parse_root(const char* s) {
    EXPECT_EQ(x.decode_string(s), 0) << s;
    return x.get_root();
  }

  xml_r x;
};

TEST_F(XmlComponent, PrintsDeclarationIndentAndEscapesExactly) {
  // An empty standalone leaves that part out of the declaration.
  void* root = x.new_root("Message", "1.0", "utf-8", "");
  ASSERT_NE(root, nullptr);
  // All five markup characters come out as entities.
  x.new_child(root, "Name", "a&b<c>\"d'");
  void* g = x.new_child(root, "Group", nullptr);
  // A value holding a double quote is printed between single quotes, with its quotes still
  // escaped.
  x.set_attribute(g, "q", "say \"hi\"");
  x.set_attribute(g, "amp", "x&y<z");
  x.set_attribute_int(g, "n", -42);
  // Setting an existing name replaces the value but keeps the attribute first in the list.
  x.set_attribute(g, "q", "say \"hi\" again");  // replaces in place
  void* inner = x.new_child(g, "Inner", nullptr);
  x.set_int(inner, 7);
  x.new_child(root, "Empty", nullptr);
  // The literal is split so that 'b' is not read as another hex digit of \x01; the control byte
  // prints as a character reference.
  x.new_child(root, "Ctl",
              "a\x01"
              "b");
  void* two = x.new_child(root, "Two", "x");
  // set_string on an element that already holds text adds a second text, which prints as two
  // indented lines.
  x.set_string(two, "y");
  // false is written as 0.
  x.set_bool(x.new_child(root, "Flag", nullptr), false);
  x.set_int64(x.new_child(root, "Big", nullptr), INT64_MIN);
  // Reals get ten decimals.
  x.set_double(x.new_child(root, "Real", nullptr), -1.25);

  EXPECT_EQ(encoded(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<Message>\n"
            "    <Name>a&amp;b&lt;c&gt;&quot;d&apos;</Name>\n"
            "    <Group q='say &quot;hi&quot; again' amp=\"x&amp;y&lt;z\" n=\"-42\">\n"
            "        <Inner>7</Inner>\n"
            "    </Group>\n"
            "    <Empty />\n"
            "    <Ctl>a&#x01;b</Ctl>\n"
            "    <Two>\n"
            "        x\n"
            "        y\n"
            "    </Two>\n"
            "    <Flag>0</Flag>\n"
            "    <Big>-9223372036854775808</Big>\n"
            "    <Real>-1.2500000000</Real>\n"
            "</Message>\n");

  // What was escaped reads back as it was written.
  void* r = parse_root(encoded().c_str());
  // Each get_string result is wrapped by text(), which reads the block into a std::string.
  EXPECT_EQ(text(x.get_string(x.first_child(r, "Name"))), "a&b<c>\"d'");
  void* g2 = x.first_child(r, "Group");
  EXPECT_EQ(text(x.get_attribute(g2, "q")), "say \"hi\" again");
  EXPECT_EQ(text(x.get_attribute(g2, "amp")), "x&y<z");
  EXPECT_EQ(x.get_int64(x.first_child(r, "Big"), 0), INT64_MIN);
  EXPECT_DOUBLE_EQ(x.get_double(x.first_child(r, "Real"), 0), -1.25);
}

TEST_F(XmlComponent, DeclarationLeavesOutEmptyParts) {
  // An empty encoding is left out, while standalone is kept.
  x.new_root("r", "1.0", "", "yes");
  EXPECT_EQ(encoded(), "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<r />\n");
  // A null encoding makes new_root refuse, unlike an empty one.
  EXPECT_EQ(x.new_root("r", "1.0", nullptr, ""), nullptr);
  EXPECT_NE(x.get_root(), nullptr) << "a refused new_root leaves the document alone";
}

TEST_F(XmlComponent, ElementTextRules) {
  void* r = parse_root(
      "<r><Count>\"7\"</Count><One>\"</One><Two>\"\"</Two><Plain>abc</Plain><None/>"
      "<Mixed><e/>text</Mixed><Neg> -12xy</Neg><Big>123456789012</Big></r>");
  // Quotes around the number are dropped before it is read, and get_string drops them as well.
  EXPECT_EQ(x.get_int(x.first_child(r, "Count"), -1), 7);
  EXPECT_EQ(text(x.get_string(x.first_child(r, "Count"))), "7");
  // A lone quote is not a pair and stays.
  EXPECT_EQ(text(x.get_string(x.first_child(r, "One"))), "\"");
  EXPECT_EQ(text(x.get_string(x.first_child(r, "Two"))), "") << "empty copy, not null";
  EXPECT_EQ(text(x.get_string(x.first_child(r, "None"))), "<null>");
  // Only an element without text gives the default.
  EXPECT_EQ(x.get_int(x.first_child(r, "None"), -5), -5);
  // A text that is not a number reads as 0, not as the default.
  EXPECT_EQ(x.get_int(x.first_child(r, "Plain"), -5), 0);
  EXPECT_EQ(text(x.get_string(x.first_child(r, "Mixed"))), "text")
      << "a direct text after a child element is the element's text";
  // A leading blank is skipped and the trailing letters are ignored.
  EXPECT_EQ(x.get_int(x.first_child(r, "Neg"), 0), -12);
  EXPECT_EQ(x.get_int64(x.first_child(r, "Big"), 0), 123456789012LL);
  EXPECT_EQ(x.get_int(x.first_child(r, "Big"), 0), INT_MAX) << "saturates instead of wrapping";
  // Not an element: the text node itself, the document node, null.
  void* textnode = x.first_child(x.first_child(r, "Plain"), nullptr);
  EXPECT_EQ(text(x.get_string(textnode)), "<null>");
  EXPECT_EQ(x.get_int(nullptr, 3), 3);
  // For a text node, get_name gives its text.
  EXPECT_EQ(x.get_name(textnode), std::string("abc"));
  EXPECT_EQ(x.get_name(nullptr), nullptr);
}

TEST_F(XmlComponent, TextIsTheDirectTextChildrenJoined) {
  struct row {
    const char* xml;
    const char* text;
  } rows[] = {
      {"<N>Fr<!-- c -->ont</N>", "Front"},   {"<N>a<!-- 1 --><!-- 2 -->b<!-- 3 -->c</N>", "abc"},
      {"<N>a<![CDATA[<b>]]>c</N>", "a<b>c"}, {"<N>x<e>inner</e>y<f/>z</N>", "xyz"},
      {"<N>\"ab<!-- c -->cd\"</N>", "abcd"}, {"<N>\"<!-- c -->\"</N>", ""},
      {"<N><!-- only --></N>", "<null>"},    {"<N><e>inner</e></N>", "<null>"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.xml);
    void* n = parse_root(r.xml);
    EXPECT_EQ(text(x.get_string(n)), r.text);
  }
  // Numbers are read from the joined text, here "16".
  void* n = parse_root("<N>1<!-- c -->6</N>");
  EXPECT_EQ(x.get_int(n, -1), 16);
  EXPECT_EQ(x.get_int64(n, -1), 16);
  EXPECT_DOUBLE_EQ(x.get_double(n, -1), 16);
  EXPECT_FALSE(x.get_bool(parse_root("<N>fal<!-- c -->se</N>"), true));
}

TEST_F(XmlComponent, TextEndingInALeadByteIsNotReadPastItsEnd) {
  // One text per UTF-8 lead byte length, each the last byte before the
  // terminator, with nothing readable behind it.
  for (const char* tail : {"\xc3", "\xe5", "\xf0"}) {
    SCOPED_TRACE(static_cast<unsigned>(static_cast<unsigned char>(*tail)));
    // The lead byte is the last byte before the terminator, with no following bytes.
    std::string xml = std::string("<?xml ?><a>") + tail;
    // The terminator is copied too, and guarded_bytes makes any byte past it unreadable.
    qvtest::guarded_bytes text(std::string_view(xml.c_str(), xml.size() + 1));
    EXPECT_EQ(x.decode_string(text.data()), -1) << "an unclosed element";
  }
  // With bytes behind the terminator the text ends at the terminator all
  // the same: they never become part of the document.
  const char behind[] = "<?xml ?><a>\xe5\0xx</a>";
  EXPECT_EQ(x.decode_string(behind), -1);
  // Whole multi-byte characters read as before.
  void* r = parse_root("<?xml ?><a>\xe4\xb8\xad\xf0\x9f\x99\x82</a>");
  EXPECT_EQ(text(x.get_string(r)), "\xe4\xb8\xad\xf0\x9f\x99\x82");
}

TEST_F(XmlComponent, BoolTable) {
  struct row {
    const char* xml;
    bool def;
    bool want;
  };
  // Only "false", in any case, gives false; "0", "no", an empty quoted text and "falsey" give
  // true, and an element without text gives the default.
  const row rows[] = {
      {"<b>false</b>", true, false},  {"<b>FALSE</b>", true, false}, {"<b>False</b>", true, false},
      {"<b>0</b>", false, true},      {"<b>no</b>", false, true},    {"<b>\"\"</b>", false, true},
      {"<b>falsey</b>", false, true}, {"<b/>", true, true},          {"<b/>", false, false},
  };
  for (const row& r : rows) EXPECT_EQ(x.get_bool(parse_root(r.xml), r.def), r.want) << r.xml;
}

TEST_F(XmlComponent, AttributesKeepQuotesAndListInOrder) {
  void* r = parse_root("<r a=\"1\" q='\"x\"' e=\"\" n=\" 12xy\"/>");
  // Single quotes around the value keep the double quotes inside it.
  EXPECT_EQ(text(x.get_attribute(r, "q")), "\"x\"");
  // An empty value reads as null, and as the default when read as a number.
  EXPECT_EQ(text(x.get_attribute(r, "e")), "<null>");
  EXPECT_EQ(x.get_attribute_int(r, "e", 9), 9);
  EXPECT_EQ(x.get_attribute_int(r, "missing", 9), 9);
  // The leading blank is skipped and the letters after the digits are ignored.
  EXPECT_EQ(x.get_attribute_int(r, "n", 9), 12);
  EXPECT_EQ(x.get_attribute_int(r, nullptr, 9), 9);
  // Each name and value is followed by '/'; the empty value appears as a single blank.
  EXPECT_EQ(text(x.get_all_attribute(r)), "a/1/q/\"x\"/e/ /n/ 12xy/");
  x.remove_attribute(r, "q");
  EXPECT_EQ(text(x.get_all_attribute(r)), "a/1/e/ /n/ 12xy/");
  void* bare = x.new_child(r, "bare", nullptr);
  EXPECT_EQ(text(x.get_all_attribute(bare)), "");
  // A long list is cut inside its block.
  std::string big(600, 'v');
  x.set_attribute(bare, "one", big.c_str());
  x.set_attribute(bare, "two", big.c_str());
  // Two 600-byte values do not fit; the list stops at 1023 characters.
  EXPECT_EQ(text(x.get_all_attribute(bare)).size(), 1023u);
}

TEST_F(XmlComponent, ChildMatchingIsExactAndCaseSensitive) {
  void* r = parse_root("<r><name>low</name><Name>up</Name>tail<!-- c --><Name>up2</Name></r>");
  EXPECT_EQ(text(x.get_string(x.first_child(r, "Name"))), "up");
  EXPECT_EQ(text(x.get_string(x.first_child(r, "name"))), "low");
  EXPECT_EQ(x.first_child(r, "NAME"), nullptr);
  EXPECT_EQ(text(x.get_string(x.last_child(r, "Name"))), "up2");
  void* first = x.first_child(r, "Name");
  EXPECT_EQ(text(x.get_string(x.next_sibling(first, "Name"))), "up2");
  // With a null name the previous sibling can be of any kind; here it is the lower-case element.
  EXPECT_EQ(text(x.get_string(x.prev_sibling(first, nullptr))), "low");
  EXPECT_EQ(x.get_name(x.next_sibling(first, nullptr)), std::string("tail")) << "any kind";
  // All five children are counted: both elements named name or Name, the text, the comment and the
  // last Name.
  EXPECT_EQ(x.child_count(r), 5);
  // A text node has no child count, so the result is -1.
  EXPECT_EQ(x.child_count(x.next_sibling(first, nullptr)), -1);
  EXPECT_EQ(x.child_count(nullptr), -1);
  EXPECT_EQ(x.get_parent(first), r);
  EXPECT_NE(x.get_parent(r), nullptr);
  EXPECT_EQ(x.get_parent(x.get_parent(r)), nullptr) << "the document node is no element";
}

TEST_F(XmlComponent, RemoveChildOnlyFromItsParent) {
  void* r = parse_root("<r><a><b/></a><c/></r>");
  void* a = x.first_child(r, "a");
  void* b = x.first_child(a, "b");
  void* c = x.first_child(r, "c");
  // b is a grandchild of r, not a child, so r refuses to remove it.
  EXPECT_FALSE(x.remove_child(r, b));
  EXPECT_FALSE(x.remove_child(c, nullptr));
  // a is removed together with its child b, leaving only c.
  EXPECT_TRUE(x.remove_child(r, a));
  EXPECT_EQ(x.child_count(r), 1);
  EXPECT_EQ(encoded(), "<r>\n    <c />\n</r>\n");
}

std::vector<std::string> walk(xml_r& x, void* start, const char* name) {
  // The two state words carry the walk between find_all calls, and each call continues from the
  // node it returned last.
  void* root_word = nullptr;
  void* resume_word = nullptr;
  std::vector<std::string> hits;
  void* at = start;
  // At most 20 steps, so a walk that never ends still stops.
  for (int i = 0; i < 20; ++i) {
    void* n = x.find_all(at, name, &root_word, &resume_word);
    if (!n) {
      // Both state words are reset to null at the end, so the next walk starts afresh.
      EXPECT_EQ(root_word, nullptr);
      EXPECT_EQ(resume_word, nullptr);
      break;
    }
    mem_text id(x.get_attribute(n, "id"));
    hits.push_back(id ? id.get() : "?");
    at = n;
  }
  return hits;
}

TEST_F(XmlComponent, FindAllWalksNestedMatchesInDocumentOrder) {
  void* r = parse_root(
      "<R><A id=\"outer\"><A id=\"inner\"/></A><B><x/><a id=\"deep\">t</a></B><A "
      "id=\"last\"/></R>");
  // Names match without regard to case, and an inner match follows its outer one in document
  // order.
  EXPECT_EQ(walk(x, r, "a"), (std::vector<std::string>{"outer", "inner", "deep", "last"}));
  // After the end a new walk starts afresh.
  EXPECT_EQ(walk(x, r, "A"), (std::vector<std::string>{"outer", "inner", "deep", "last"}));
  // The name is compared whole, so a slash is just part of it.
  EXPECT_TRUE(walk(x, r, "A/B").empty()) << "no path syntax";
  EXPECT_TRUE(walk(x, r, "AA").empty());
}

TEST_F(XmlComponent, FindAllEndsAtOnceBelowLeavesAndOnBadArguments) {
  void* r = parse_root("<R><v>text<A/></v><e/></R>");
  void* root_word = nullptr;
  void* resume_word = nullptr;
  // From v, whose first child is text, nothing is found, not even the A after that text.
  EXPECT_EQ(x.find_all(x.first_child(r, "v"), "A", &root_word, &resume_word), nullptr);
  EXPECT_EQ(x.find_all(x.first_child(r, "e"), "A", &root_word, &resume_word), nullptr);
  EXPECT_EQ(root_word, nullptr);
  // A null name or a null state pointer gives null.
  EXPECT_EQ(x.find_all(r, nullptr, &root_word, &resume_word), nullptr);
  EXPECT_EQ(x.find_all(r, "A", nullptr, &resume_word), nullptr);
}

TEST_F(XmlComponent, FindAllContinuedFromOutsideItsRootEnds) {
  // A caller that continues from a node outside the search root must not
  // run past the top of the document.
  void* r = parse_root("<R><S><A id=\"1\"/><A id=\"2\"/></S><T/></R>");
  void* s = x.first_child(r, "S");
  void* root_word = nullptr;
  void* resume_word = nullptr;
  // This first call fixes S as the search root in the state words.
  ASSERT_NE(x.find_all(s, "A", &root_word, &resume_word), nullptr);
  EXPECT_EQ(x.find_all(x.first_child(r, "T"), "A", &root_word, &resume_word), nullptr);
  // Continuing from T, outside S, ends the walk and clears the state.
  EXPECT_EQ(root_word, nullptr);
}

TEST_F(XmlComponent, DecodeOutcomes) {
  // Empty text is an error and leaves no document, so there is nothing to encode.
  EXPECT_EQ(x.decode_string(""), -1);
  EXPECT_EQ(x.get_root(), nullptr);
  EXPECT_EQ(x.encode_string(), nullptr);
  // A document that holds only a comment decodes, but it has no root.
  EXPECT_EQ(x.decode_string("<!-- only a comment -->"), 0);
  EXPECT_EQ(x.get_root(), nullptr);
  ASSERT_EQ(x.decode_string("<ok/>"), 0);
  EXPECT_EQ(x.decode_string(nullptr), -1);
  EXPECT_NE(x.get_root(), nullptr) << "a null text leaves the document untouched";
  // An unclosed document is an error.
  EXPECT_EQ(x.decode_string("<a><b>1</b><c>"), -1);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(XmlComponent, NestingDepthIsBounded) {
  // Deep enough to exhaust the stack of a recursive parse.
  EXPECT_EQ(x.decode_string(repeat("<a>", 100000).c_str()), -1);
  EXPECT_EQ(x.get_root(), nullptr);
  // 256 levels of nesting are accepted and 257 are refused.
  EXPECT_EQ(x.decode_string((repeat("<a>", 256) + repeat("</a>", 256)).c_str()), 0);
  EXPECT_EQ(x.decode_string((repeat("<a>", 257) + repeat("</a>", 257)).c_str()), -1);
  // Closings hidden where the parser never sees them do not lower the count.
  EXPECT_EQ(x.decode_string(repeat("<a x=\"</a></a>\" y='/>'>", 300).c_str()), -1);
  EXPECT_EQ(x.decode_string(repeat("<a><!-- </a> -->", 300).c_str()), -1);
  EXPECT_EQ(x.decode_string(repeat("<a><![CDATA[</a>]]>", 300).c_str()), -1);
  // Many siblings, empty elements, comments and declarations are not depth.
  std::string wide = "<?xml version=\"1.0\"?><!DOCTYPE r><r>" +
                     repeat("<e k=\"v\"/><f>1</f><!-- <g> --><![CDATA[<h>]]>", 2000) + "</r>";
  EXPECT_EQ(x.decode_string(wide.c_str()), 0);
  EXPECT_EQ(x.child_count(x.get_root()), 8000);
}

// Nesting that a scan reading the text otherwise than TinyXML does would
// not see: each piece below leaves one more element open in TinyXML's
// parse while showing a scan a close, or no open at all.
struct hidden_nesting_t {
  const char* what;
  std::string head, piece, tail;
};
const std::string k_utf8_declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// Each row's piece adds a nesting level that a simple scan would miss, for the reason given in the
// comment above it.
const hidden_nesting_t k_hidden_nesting[] = {
    // "<" not followed by a name's first character is an unknown node that
    // ends at the first '>', quotes or not.
    {"unknown markup <1", "<r><1 '>", "<a>", "'></r>"},
    {"unknown markup < ", "<r>< '>", "<a>", "'></r>"},
    {"unknown markup <#", "<r><# '>", "<a>", "'></r>"},
    {"unknown markup <>", "<r><>'", "<a>", "'</r>"},
    // In UTF-8 mode a lead byte takes the next bytes, markup included.
    {"lead byte before an end tag", k_utf8_declaration + "<r>", "<x>\xE4</x>", "</r>"},
    {"two-byte lead byte", k_utf8_declaration + "<r>", "<x>\xC3</x>", "</r>"},
    {"four-byte lead byte", k_utf8_declaration + "<r>", "<x>\xF0</x>", "</r>"},
    {"lead byte after a byte-order mark", "\xEF\xBB\xBF<r>", "<x>\xE4</x>", "</r>"},
    {"lead byte before a closing quote", k_utf8_declaration + "<r>", "<x a=\"\xC3\"></x>\">", ""},
    // A declaration anywhere; its quoted values may hold '>'.
    {"declaration inside a text", "", "<a><?xml version=\"x>\"</a>", ""},
    {"declaration in upper case", "", "<a><?XML encoding='>'</a>", ""},
    {"declaration's standalone", "", "<a><?xml standalone=\"></a>\"?>", ""},
    // A numeric reference runs to the next ';' past any markup.
    {"hexadecimal reference", "", "<a>&#x</a>x;", ""},
    {"decimal reference", "", "<a>&#</a>#;", ""},
    {"reference in a value", "", "<a b=\"&#x\"></a>x;\">", ""},
};

std::string hidden_nesting_text(const hidden_nesting_t& h, int pieces) {
  // The piece is repeated n times between head and tail.
  return h.head + repeat(h.piece, pieces) + h.tail;
}

TEST_F(XmlComponent, NestingHiddenFromASimpleScanIsCountedAsTheParserBuildsIt) {
  for (const hidden_nesting_t& h : k_hidden_nesting) {
    SCOPED_TRACE(h.what);
    // Within the limit the text is read (whether TinyXML then reports an
    // error is its own matter); past it, refused before parsing.
    const std::string within = hidden_nesting_text(h, 200);
    // The result is left unchecked, since TinyXML may report an error; 200 pieces stay within the
    // 256 limit, so a root must exist.
    x.decode_string(within.c_str());
    EXPECT_NE(x.get_root(), nullptr);
    // A refused text leaves no document behind.
    EXPECT_EQ(x.decode_string(hidden_nesting_text(h, 300).c_str()), -1);
    EXPECT_EQ(x.get_root(), nullptr);
    // Deep enough to exhaust the stack of the recursive parse.
    EXPECT_EQ(x.decode_string(hidden_nesting_text(h, 40000).c_str()), -1);
    EXPECT_EQ(x.get_root(), nullptr);
  }
}

TEST(XmlLex, TheScanSeesTheDepthTinyXmlBuilds) {
  std::vector<std::string> texts;
  // 20 pieces stay well within the walk's limit of 1000, so depths can be compared directly.
  for (const hidden_nesting_t& h : k_hidden_nesting) texts.push_back(hidden_nesting_text(h, 20));
  const char* more[] = {
      "<a><b/><c x='1' y=\"2\">t<d>&amp;</d></c></a>",
      "<a><!-- <b> --><![CDATA[<c>]]><!DOCTYPE d><?pi <e>?><f></f></a>",
      "<a><b \v\f></b \x0b></a>",
      "<a><b\xEF\xBB\xBF></b></a>",
      "</x><a><b><c/></b></a><d><e/></d>",
      "<a><b>&#x4E2D;&#20013;&#xZZ;</b></a>",
      "<?xml encoding=\"&#85;TF-8\"?><a>\xE4</a><b/></a>",
      "<?xml encoding=\"latin1\"?><a>\xE4</a><b/></a>",
      "<!-- x --><?xml?><a>\xE4</a><b/></a>",
      "<a><b x='1' x='2'><c/></b></a>",
      "<a>\xE4",
      "<a>text",
  };
  texts.insert(texts.end(), std::begin(more), std::end(more));
  for (const std::string& text : texts) {
    for (TiXmlEncoding encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8}) {
      SCOPED_TRACE(text + " in mode " + std::to_string(encoding));
      std::string padded = text;
      // Four NUL bytes follow the text, so TinyXML's UTF-8 mode, which takes a lead byte's
      // following bytes whatever they are, still reads inside the string.
      padded.append(4, '\0');
      TiXmlDocument doc;
      doc.Parse(padded.c_str(), nullptr, encoding);
      const xml_lex::walk_result_t walked =
          xml_lex::walk(text.c_str(), encoding, 1000, xml_lex::no_visit{});
      if (doc.Error()) {
        // Past an error the scan may see more, never less.
        EXPECT_GE(walked.max_depth, qvtest::xml_tree_depth(&doc));
      } else {
        EXPECT_EQ(walked.max_depth, qvtest::xml_tree_depth(&doc));
        EXPECT_EQ(walked.end, xml_lex::outcome::parsed);
      }
    }
  }
}

TEST(XmlNumbers, IntToText) {
  char buf[40];
  // The result counts the terminator: "0" gives 2.
  EXPECT_EQ(int_to_text(0, buf, 2, 10), 2);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(int_to_text(-15, buf, 4, 16), 3);
  EXPECT_STREQ(buf, "-F");
  // A null or too small buffer gives the negative of the size needed, here 3 for "-F" and its
  // terminator, and writes nothing.
  EXPECT_EQ(int_to_text(-15, nullptr, 0, 16), -3);
  std::strcpy(buf, "keep");
  EXPECT_EQ(int_to_text(-15, buf, 2, 16), -3);
  EXPECT_STREQ(buf, "keep") << "too small: nothing written";
  // Base 8 gives 0, while base 2 is accepted.
  EXPECT_EQ(int_to_text(5, buf, 40, 8), 0);
  // 11 characters plus the terminator.
  EXPECT_EQ(int_to_text(INT_MIN, buf, 40, 10), 12);
  EXPECT_STREQ(buf, "-2147483648");
  EXPECT_EQ(int_to_text(5, buf, 40, 2), 4);
  EXPECT_STREQ(buf, "101");
  // "-8000000000000000" is 17 characters, so the result is 18.
  EXPECT_EQ(int64_to_text(INT64_MIN, buf, 40, 16), 18);
  EXPECT_STREQ(buf, "-8000000000000000");
}

TEST(XmlNumbers, RealToTextTruncates) {
  struct row {
    double v;
    const char* want;
  };
  const row rows[] = {{2.5, "2.5000000000"},     {0.1, "0.1000000000"},
                      {-0.5, "-0.5000000000"},   {-1.25, "-1.2500000000"},
                      {1.0 / 3, "0.3333333333"}, {4e9, "4000000000.0000000000"}};
  char buf[40];
  for (const row& r : rows) {
    // The result is the text's length plus one, and the decimals are cut, not rounded.
    EXPECT_EQ(real_to_text(buf, sizeof buf, 10, r.v), static_cast<int>(std::strlen(r.want) + 1));
    EXPECT_STREQ(buf, r.want);
  }
  // "2.5000000000" needs 13 bytes, more than the 5 given.
  EXPECT_EQ(real_to_text(buf, 5, 10, 2.5), -13);
  // A null buffer or a negative number of decimals gives 0.
  EXPECT_EQ(real_to_text(nullptr, 40, 10, 2.5), 0);
  EXPECT_EQ(real_to_text(buf, 40, -1, 2.5), 0);
}

TEST(XmlNumbers, CountedTexts) {
  EXPECT_EQ(xml_atoi_n(" 12xy", 5), 12);
  EXPECT_EQ(xml_atoi_n("1234", 2), 12) << "never reads past the count";
  EXPECT_EQ(xml_atoi_n(nullptr, 3), 0);
  std::string digits = std::string(98, '0') + "12" + std::string(50, '9');
  // The result is 12, so the nines after the first hundred characters are not read.
  EXPECT_EQ(xml_atoi_n(digits.data(), static_cast<int>(digits.size())), 12);
  EXPECT_DOUBLE_EQ(xml_atof_n("2.5e1x", 6), 25.0);
  // When one text is a prefix of the other, the shorter one compares less; case is ignored.
  EXPECT_EQ(xml_strcasecmp_n("ab", 2, "abc", 3), -1);
  EXPECT_EQ(xml_strcasecmp_n("abc", 3, "ab", 2), 1);
  EXPECT_EQ(xml_strcasecmp_n("AbC", 3, "aBc", 3), 0);
  EXPECT_NE(xml_strcasecmp_n("abd", 3, "abc", 3), 0);
}

TEST(XmlRegistration, SecondRegistrationChangesNothing) {
  xml_vtbl_t* before = xml_r::vtbl();
  ASSERT_NE(before, nullptr);
  // A second registration must leave the table and its registry entry as they were.
  register_xml_interfaces();
  EXPECT_EQ(xml_r::vtbl(), before);
  EXPECT_EQ(bio_registry_find("uid.impl.xml.xml"), &before->hdr);
}

TEST(XmlLifetime, ExtraReferenceKeepsTheDocument) {
  xml_r a;
  ASSERT_TRUE(a.create());
  a.new_root("r", "1.0", "utf-8", "");
  // The count after retain is returned, here 2.
  EXPECT_EQ(a.retain(), 2);
  // Copying the handle adds no reference, so b's release below brings the count to 0.
  xml_r b = a;
  EXPECT_EQ(a.release(), 1);
  // After a release that leaves a reference, a keeps its handle.
  EXPECT_EQ(a.h, b.h) << "still held";
  EXPECT_NE(b.get_root(), nullptr);
  EXPECT_EQ(b.release(), 0);
  // The last release empties the handle.
  EXPECT_TRUE(b.empty());
}

}  // namespace

namespace {
// The widest reals the setters meet: the text is the value's, never what
// the stack held before.
TEST_F(XmlComponent, WideRealsAreWrittenWhole) {
  struct row {
    double v;
    const char* want;
  };
  // 1e300 and -1e300 come out as the largest 64-bit integer and its negative, each with ten zero
  // decimals.
  const row rows[] = {
      {1e18, "1000000000000000000.0000000000"},    {-1e17, "-100000000000000000.0000000000"},
      {-1e18, "-1000000000000000000.0000000000"},  {1e300, "9223372036854775807.0000000000"},
      {-1e300, "-9223372036854775807.0000000000"},
  };
  for (const row& r : rows) {
    // Each new_root replaces the earlier document, so the text holds only this row's R.
    void* root = x.new_root("R", "1.0", "utf-8", "");
    x.set_double(x.new_child(root, "V", nullptr), r.v);
    // The attribute is written with the same text as the element.
    x.set_attribute_double(root, "a", r.v);
    EXPECT_EQ(encoded(), std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<R a=\"") +
                             r.want + "\">\n    <V>" + r.want + "</V>\n</R>\n")
        << r.want;
  }
}

// Comments and texts between elements: the element-only steps pass them.
TEST_F(XmlComponent, ElementStepsPassCommentsAndTexts) {
  void* root = parse_root("<R><!-- c0 --><A/>text<!-- c1 --><B/><!-- c2 --></R>");
  ASSERT_NE(root, nullptr);
  // The element steps skip the comments and text between elements.
  void* a = xml_first_child_element(root);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(x.get_name(a), "A");
  void* b = xml_next_sibling_element(a);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(x.get_name(b), "B");
  EXPECT_EQ(xml_next_sibling_element(b), nullptr);
  // From a comment itself.
  void* c0 = x.first_child(root, nullptr);
  // A comment has no child count, so the result is -1.
  EXPECT_EQ(x.child_count(c0), -1);
  // Starting from a comment, the step still reaches the next element.
  EXPECT_EQ(xml_next_sibling_element(c0), a);
  EXPECT_EQ(xml_first_child_element(c0), nullptr);
  EXPECT_EQ(xml_first_child_element(nullptr), nullptr);
  EXPECT_EQ(xml_next_sibling_element(nullptr), nullptr);
}
}  // namespace
