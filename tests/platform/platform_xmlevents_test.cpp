// The event-driven XML reader, percent escaping for links and the handler
// of exceptions nobody caught.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/foundation/exception.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/xml_parser.h"
#include "platform/harness/harness.h"

namespace {

// Recorder turns each delegate callback into one string in the order the callbacks arrive, so a
// test can check the whole event sequence with one vector comparison.
struct Recorder : NSXMLParserDelegate {
  std::vector<std::string> events;
  void didStartElement(NSXMLParser&, const std::string& name, const std::string&,
                       const std::string& qname,
                       const std::map<std::string, std::string>& attrs) override {
    std::string e = "<" + name;
    for (auto& [k, v] : attrs) e += " " + k + "=" + v;
    // Attributes come out in std::map order, which is sorted by key. The qualified name is added
    // only when it differs from the plain name, so `<a k="1" z="&amp;">` records "<a k=1 z=&>"
    // with the entity already decoded.
    events.push_back(e + ">" + (qname == name ? "" : " qname " + qname));
  }
  void didEndElement(NSXMLParser&, const std::string& name, const std::string&,
                     const std::string&) override {
    events.push_back("</" + name + ">");
  }
  void foundCharacters(NSXMLParser&, const std::string& text) override {
    events.push_back("'" + text + "'");
  }
  void parseErrorOccurred(NSXMLParser&, const NSError& e) override {
    // Only the error's domain is kept, so a malformed document can be checked to give this single
    // entry and nothing else.
    events.push_back("error " + e.domain);
  }
};

// The vector is built from the string's whole length, so a NUL byte inside a length-built string
// reaches the parser too.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(XmlParser, EventsInDocumentOrder) {
  auto r = std::make_shared<Recorder>();
  NSXMLParser p(
      bytes("<?xml version=\"1.0\"?>\n<a k=\"1\" z=\"&amp;\">x<b>y</b>z<!-- note "
            "--><c/><![CDATA[<d>]]></a>"));
  p.setDelegate(r);
  EXPECT_TRUE(p.parse());
  EXPECT_FALSE(p.parserError());
  // In the expected list the comment gives no event, the empty `<c/>` gives a start and an end,
  // and the CDATA content arrives as characters without being parsed as markup.
  EXPECT_EQ(r->events, (std::vector<std::string>{"<a k=1 z=&>", "'x'", "<b>", "'y'", "</b>", "'z'",
                                                 "<c>", "</c>", "'<d>'", "</a>"}));
}

TEST(XmlParser, MalformedInputGivesOnlyTheError) {
  // The last case passes its length explicitly so the NUL stays inside the text; the bare literal
  // would end at the NUL.
  const std::string cases[] = {"<a><b></a>", "", "just text", "<a>", std::string("<a>\0</a>", 8)};
  for (const auto& text : cases) {
    auto r = std::make_shared<Recorder>();
    NSXMLParser p(bytes(text));
    p.setDelegate(r);
    EXPECT_FALSE(p.parse()) << text;
    ASSERT_TRUE(p.parserError()) << text;
    EXPECT_EQ(p.parserError()->domain, NSXMLParserErrorDomain);
    EXPECT_FALSE(p.parserError()->localizedDescription.empty());
    // Even "<a><b></a>", whose first tags are well formed, must give no start events before the
    // error.
    EXPECT_EQ(r->events, std::vector<std::string>{"error NSXMLParserErrorDomain"}) << text;
  }
}

TEST(Strings, PercentEscapesForLinks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"mailto://a@b.c?subject=x&body=y", "mailto://a@b.c?subject=x&body=y"},
      {"a b<br>\"%", "a%20b%3Cbr%3E%22%25"},
      {"!#$&'()*+,-./:;=?@_~", "!#$&'()*+,-./:;=?@_~"},
      {"[]{}|\\^`", "%5B%5D%7B%7D%7C%5C%5E%60"},
      {"报告", "%E6%8A%A5%E5%91%8A"},
      {"\n", "%0A"},
  };
  // Reserved URL characters pass through unchanged. Space, brackets, braces, quotes and percent
  // are escaped, and each byte of a UTF-8 character becomes its own uppercase %XX.
  for (auto& c : cases)
    EXPECT_EQ(stringByAddingPercentEscapesUsingEncoding(c.in, NSUTF8StringEncoding), c.out) << c.in;
}

// A global is needed because the handler is a plain function pointer and cannot capture state.
std::vector<std::string> g_seen;
void recordException(const NSException& e) {
  // " +stack" only records whether a call stack was captured, not its contents.
  g_seen.push_back(e.name() + ": " + e.reason() + (e.callStackSymbols().empty() ? "" : " +stack"));
}

TEST(Exceptions, TheInstalledHandlerSeesUncaughtOnes) {
  platform_test::Harness h;
  g_seen.clear();
  EXPECT_EQ(NSGetUncaughtExceptionHandler(), nullptr);
  EXPECT_FALSE(
      platform_test::deliverUncaughtException(std::make_exception_ptr(std::runtime_error("x"))));
  NSSetUncaughtExceptionHandler(&recordException);
  EXPECT_EQ(NSGetUncaughtExceptionHandler(), &recordException);
  try {
    NSException("NSRangeException", "index 3 beyond bounds").raise();
  } catch (...) {
    EXPECT_TRUE(platform_test::deliverUncaughtException(std::current_exception()));
  }
  // The expected list shows a standard exception reaching the handler under the name
  // "std::exception", with its message as the reason.
  platform_test::deliverUncaughtException(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"NSRangeException: index 3 beyond bounds +stack",
                                              "std::exception: boom +stack"}));
}

void throwLate() { throw std::logic_error("late"); }
// A throw that leaves a noexcept function calls std::terminate, which is the uncaught path this
// death test follows.
void callWithoutCatching() noexcept { throwLate(); }

TEST(ExceptionsDeathTest, TheProcessStopsAfterTheHandler) {
  // The threadsafe style runs the statement in a newly started copy of the test program instead of
  // a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        NSSetUncaughtExceptionHandler(+[](const NSException& e) {
          // The unary plus turns the captureless lambda into a plain function pointer. The line
          // printed must match the death assertion's pattern.
          std::fprintf(stderr, "handled %s as %s\n", e.reason().c_str(), e.name().c_str());
        });
        callWithoutCatching();
      },
      "handled late as std::exception");
}

}  // namespace
