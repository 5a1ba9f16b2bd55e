// The platform layer's XML readers (XMLDocument, NSXMLParser) against a
// peer's hostile bytes: nothing is read past a text that ends on a UTF-8
// lead byte, and nesting deep enough to exhaust a stack is refused before
// parsing.
//
// The readers parse a copy of the bytes they are given, so a guard page
// behind the caller's bytes cannot show a read past that copy. This
// program therefore replaces the global operator new: while a test arms
// its thread, every allocation of that thread is placed at the end of a
// readable page followed by an inaccessible one, its slack filled with
// bytes a reader would go on reading. (Own program: no other test runs on
// this heap.)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/foundation/xml_document.h"
#include "platform/foundation/xml_parser.h"
#include "tests/support/guarded_bytes.h"

namespace {

thread_local bool t_armed = false;

struct guarded_block {
  void* user;
  void* map;
  size_t size;
};
// A fixed table: the heap cannot allocate for its own bookkeeping.
constexpr size_t kMaxBlocks = 8192;
guarded_block g_blocks[kMaxBlocks];
size_t g_block_count = 0;
std::mutex g_blocks_lock;

void* guarded_alloc(size_t n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // operator new's alignment: the block ends at the page end, rounded up.
  const size_t rounded = (n + 15) / 16 * 16 + (n == 0 ? 16 : 0);
  const size_t readable = (rounded + page - 1) / page * page;
  void* m =
      mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  char* guard = static_cast<char*>(m) + readable;
  if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
  char* user = guard - rounded;
  std::memset(user + n, 'x', rounded - n);
  std::lock_guard<std::mutex> g(g_blocks_lock);
  if (g_block_count == kMaxBlocks) std::abort();
  g_blocks[g_block_count++] = {user, m, readable + page};
  return user;
}

bool guarded_free(void* p) {
  std::lock_guard<std::mutex> g(g_blocks_lock);
  for (size_t i = 0; i < g_block_count; ++i) {
    if (g_blocks[i].user != p) continue;
    munmap(g_blocks[i].map, g_blocks[i].size);
    g_blocks[i] = g_blocks[--g_block_count];
    return true;
  }
  return false;
}

// Arms the calling thread's heap for the scope.
struct armed_heap {
  armed_heap() { t_armed = true; }
  ~armed_heap() { t_armed = false; }
};

}  // namespace

void* operator new(size_t n) {
  if (t_armed) return guarded_alloc(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (t_armed) return guarded_alloc(n);
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
  if (p && !guarded_free(p)) std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Element events and the error, as a delegate sees them.
struct Events : NSXMLParserDelegate {
  int starts = 0;
  int ends = 0;
  std::string text;
  int errors = 0;
  void didStartElement(NSXMLParser&, const std::string&, const std::string&, const std::string&,
                       const std::map<std::string, std::string>&) override {
    ++starts;
  }
  void didEndElement(NSXMLParser&, const std::string&, const std::string&,
                     const std::string&) override {
    ++ends;
  }
  void foundCharacters(NSXMLParser&, const std::string& t) override { text += t; }
  void parseErrorOccurred(NSXMLParser&, const NSError&) override { ++errors; }
};

struct parsed_t {
  bool ok = false;
  NSError error;
  int starts = 0;
  int ends = 0;
  std::string text;
};

// With `guard_heap`, the parse allocates on the guarded heap.
parsed_t parse_events(const uint8_t* bytes, size_t length, bool guard_heap) {
  auto events = std::make_shared<Events>();
  NSXMLParser parser(std::vector<uint8_t>(bytes, bytes + length));
  parser.setDelegate(events);
  parsed_t out;
  if (guard_heap) {
    armed_heap armed;
    out.ok = parser.parse();
  } else {
    out.ok = parser.parse();
  }
  if (parser.parserError()) out.error = *parser.parserError();
  EXPECT_EQ(events->errors, out.ok ? 0 : 1);
  out.starts = events->starts;
  out.ends = events->ends;
  out.text = events->text;
  return out;
}

std::shared_ptr<XMLDocument> parse_document(const uint8_t* bytes, size_t length, NSError* error) {
  armed_heap armed;
  return XMLDocument::initWithData(bytes, length, error);
}

TEST(XmlReaderInput, TextEndingInALeadByteIsNotReadPastItsEnd) {
  // The 12 bytes themselves, and a text long enough for the readers' copy
  // to live on the heap.
  const std::string texts[] = {"<?xml ?><a>\xe5", "<?xml ?><a>" + std::string(40, 't') + "\xe5",
                               "<?xml ?><a>" + std::string(40, 't') + "\xf0"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    qvtest::guarded_bytes bytes(text);
    NSError error;
    EXPECT_EQ(parse_document(bytes.bytes(), bytes.size(), &error), nullptr);
    EXPECT_EQ(error.domain, NSXMLParserErrorDomain);
    parsed_t events = parse_events(bytes.bytes(), bytes.size(), true);
    EXPECT_FALSE(events.ok);
    EXPECT_EQ(events.error.domain, NSXMLParserErrorDomain);
    EXPECT_EQ(events.starts, 0) << "a malformed document gives only the error";
  }
  // Whole multi-byte characters read as before.
  const std::string good = "<?xml ?><a>t\xe4\xb8\xad</a>";
  qvtest::guarded_bytes bytes(good);
  auto doc = parse_document(bytes.bytes(), bytes.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->rootElement()->stringValue(), "t\xe4\xb8\xad");
  parsed_t events = parse_events(bytes.bytes(), bytes.size(), true);
  EXPECT_TRUE(events.ok);
  EXPECT_EQ(events.text, "t\xe4\xb8\xad");
}

TEST(XmlReaderInput, DeepNestingIsRefusedBeforeParsing) {
  // 40,000 levels: 280 KB, well inside a platform reply or a device body.
  const std::string deep = repeat("<a>", 40000) + "x" + repeat("</a>", 40000);
  NSError error;
  EXPECT_EQ(XMLDocument::initWithXMLString(deep, &error), nullptr);
  EXPECT_EQ(error.domain, NSXMLParserErrorDomain);
  EXPECT_NE(error.localizedDescription.find("nests too deeply"), std::string::npos)
      << error.localizedDescription;
  parsed_t events = parse_events(reinterpret_cast<const uint8_t*>(deep.data()), deep.size(), false);
  EXPECT_FALSE(events.ok);
  EXPECT_NE(events.error.localizedDescription.find("nests too deeply"), std::string::npos);
  EXPECT_EQ(events.starts, 0) << "refused before any event";

  // The deepest nesting taken is read whole by both.
  const int allowed = 256;
  const std::string ok = repeat("<a>", allowed) + "x" + repeat("</a>", allowed);
  auto doc = XMLDocument::initWithXMLString(ok, &error);
  ASSERT_NE(doc, nullptr);
  int depth = 0;
  for (auto e = doc->rootElement(); e; e = e->firstChild()) ++depth;
  EXPECT_EQ(depth, allowed);
  EXPECT_EQ(doc->rootElement()->stringValue(), "x");
  events = parse_events(reinterpret_cast<const uint8_t*>(ok.data()), ok.size(), false);
  EXPECT_TRUE(events.ok);
  EXPECT_EQ(events.starts, allowed);
  EXPECT_EQ(events.ends, allowed);
  EXPECT_EQ(events.text, "x");
  const std::string over = repeat("<a>", allowed + 1) + repeat("</a>", allowed + 1);
  EXPECT_EQ(XMLDocument::initWithXMLString(over, nullptr), nullptr);
}

TEST(XmlReaderInput, NestingHiddenFromASimpleScanIsRefusedToo) {
  // The readers parse in UTF-8 mode. Each piece leaves one more element
  // open in TinyXML's parse while a scan reading the text otherwise would
  // see it closed.
  const struct {
    const char* what;
    std::string head, piece, tail;
  } rows[] = {
      {"unknown markup", "<r><1 '>", "<a>", "'></r>"},
      {"lead byte before an end tag", "<r>", "<x>\xE4</x>", "</r>"},
      {"lead byte before a closing quote", "<r>", "<x a=\"\xC3\"></x>\">", ""},
      {"declaration inside a text", "", "<a><?xml version=\"x>\"</a>", ""},
      {"numeric reference", "", "<a>&#x</a>x;", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string text = r.head + repeat(r.piece, 40000) + r.tail;
    NSError error;
    EXPECT_EQ(XMLDocument::initWithXMLString(text, &error), nullptr);
    EXPECT_NE(error.localizedDescription.find("nests too deeply"), std::string::npos)
        << error.localizedDescription;
    parsed_t events =
        parse_events(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
    EXPECT_FALSE(events.ok);
    EXPECT_NE(events.error.localizedDescription.find("nests too deeply"), std::string::npos);
    EXPECT_EQ(events.starts, 0) << "refused before any event";
  }
}

}  // namespace
