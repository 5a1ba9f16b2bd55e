// Property lists, defaults, the bundle, calendar components, NSString's
// number rules and MD5.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/core/shared.h"
#include "platform/core/thread.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/file_writer.h"
#include "platform/foundation/files.h"
#include "platform/foundation/md5.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/plist_shape.h"
#include "platform/foundation/regex.h"
#include "platform/foundation/strings.h"
#include "platform/harness/harness.h"
#include "tests/support/plist_bytes.h"
#include "tests/support/test_support.h"

namespace {

using platform_test::Harness;
using S = PlistFileRead::Status;

// Writes the bytes exactly as given, replacing earlier content, without going through the plist
// writer, so raw or damaged files can be planted.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads of the named paths fail with the given errno while it lives.
struct FailedReads {
  explicit FailedReads(std::map<std::string, int> paths) {
    // The hook is given each path that is read and answers with an errno to fail it, or 0 to let
    // it proceed, so paths not in the map read normally.
    platform_test::setFileReadFailure([paths](const std::string& path) {
      auto it = paths.find(path);
      return it == paths.end() ? 0 : it->second;
    });
  }
  // Removing the hook on destruction limits the failure to this object's lifetime; tests put it in
  // a block so that later reads succeed.
  ~FailedReads() { platform_test::setFileReadFailure(nullptr); }
};

PlistValue sample() {
  using P = PlistValue;
  // Covers each value type, including a non-ASCII string, INT64_MAX, a date before 2001, bytes
  // with zero and high values, and mixed nesting, so one round trip exercises each encoding.
  return P::dictionary({
      {"name", P::string("摄像机 1")},
      {"negative", P::integer(-5)},
      {"big", P::integer(INT64_MAX)},
      {"yes", P::boolean(true)},
      {"no", P::boolean(false)},
      {"when", P::date(NSDate::dateWithTimeIntervalSince1970(1420077600))},
      {"before2001", P::date(NSDate::dateWithTimeIntervalSince1970(86400))},
      {"ratio", P::real(-0.25)},
      {"bytes", P::data({0, 1, 0xFE, 0xFF})},
      {"nested", P::array({P::string(""), P::array({P::integer(0)}),
                           P::dictionary({{"inner", P::boolean(true)}})})},
  });
}

TEST(Plist, RoundTripThroughAnAtomicFile) {
  Harness h;
  const std::string path = h.root() + "/x.plist";
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(sample(), path, true));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // An atomic write leaves the file readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const PlistValue back = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  EXPECT_EQ(back, sample());
  EXPECT_EQ(back["negative"].asInteger(), -5);
  EXPECT_EQ(back["when"].asDate().timeIntervalSince1970(), 1420077600);
  EXPECT_EQ(back["nested"].at(2)["inner"].asBool(), true);
  // No temporary file is left beside it.
  int files = 0;
  // The root starts empty, so a single regular file means the temporary used by the atomic write
  // did not stay behind.
  for (auto& e : std::filesystem::directory_iterator(h.root())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(Plist, NonAtomicWriteTightensAnOpenFile) {
  Harness h;
  const std::string path = h.root() + "/y.plist";
  { std::ofstream(path) << "old"; }
  // The file starts wider than 0600, so the check below shows that a non-atomic write narrows an
  // existing file's permissions.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(PlistValue::array(), path, false));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Plist, WrongTypeReadsGiveEmptyAndBadFilesGiveNone) {
  Harness h;
  const PlistValue v = sample();
  // Typed accessors on a value of another type give that type's empty value instead of failing: 0
  // for a string read as an integer, "" for an integer read as a string.
  EXPECT_EQ(v["name"].asInteger(), 0);
  EXPECT_EQ(v["negative"].asString(), "");
  EXPECT_TRUE(v["missing"].isNone());
  EXPECT_TRUE(v["nested"].at(9).isNone());
  EXPECT_TRUE(v["yes"].asArray().empty());
  // Indexing a dictionary by position yields None, as does an index past an array's end above.
  EXPECT_EQ(v.at(0).type(), PlistValue::Type::None);
  EXPECT_TRUE(
      NSPropertyListSerialization::propertyListWithContentsOfFile(h.root() + "/none").isNone());
  { std::ofstream(h.root() + "/bad.plist") << "<plist><dict><key>a"; }
  EXPECT_TRUE(NSPropertyListSerialization::propertyListWithContentsOfFile(h.root() + "/bad.plist")
                  .isNone());
  // Writing fails when the parent directory does not exist.
  EXPECT_FALSE(NSPropertyListSerialization::writeToFile(v, h.root() + "/no/such/dir.plist", true));
}

TEST(Plist, BinaryListsAreReadAndXmlIsWritten) {
  Harness h;
  // A binary list as another writer makes it.
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "name", plist_new_string("摄像机 1"));
  plist_dict_set_item(root, "count", plist_new_uint(42));
  plist_dict_set_item(root, "yes", plist_new_bool(1));
  plist_dict_set_item(root, "ratio", plist_new_real(-0.25));
  plist_dict_set_item(root, "when", plist_new_date(1420077600 - 978307200, 0));
  plist_dict_set_item(root, "bytes", plist_new_data("\0\1\xfe", 3));
  plist_t list = plist_new_array();
  plist_array_append_item(list, plist_new_string("a"));
  plist_t inner = plist_new_dict();
  plist_dict_set_item(inner, "inner", plist_new_bool(0));
  plist_array_append_item(list, inner);
  plist_dict_set_item(root, "nested", list);
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(root, &bin, &len);
  plist_free(root);
  ASSERT_NE(bin, nullptr);
  const std::string bytes(bin, len);
  free(bin);
  // Confirms that libplist wrote its binary form, so the reads below go through the binary parser.
  ASSERT_EQ(bytes.compare(0, 6, "bplist"), 0);

  using P = PlistValue;
  const P expected = P::dictionary({
      {"name", P::string("摄像机 1")},
      {"count", P::integer(42)},
      {"yes", P::boolean(true)},
      {"ratio", P::real(-0.25)},
      {"when", P::date(NSDate::dateWithTimeIntervalSince1970(1420077600))},
      {"bytes", P::data({0, 1, 0xFE})},
      {"nested", P::array({P::string("a"), P::dictionary({{"inner", P::boolean(false)}})})},
  });
  // An unsigned 42 reads back as a plain integer and the three data bytes, zero included, survive,
  // so equality with expected covers the type mapping.
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(bytes), expected);
  const std::string path = h.root() + "/bin.plist";
  spit(path, bytes);
  const PlistFileRead r = NSPropertyListSerialization::readPropertyListFile(path);
  EXPECT_EQ(r.status, S::Ok);
  EXPECT_EQ(r.value, expected);
  // Written back, it is XML.
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(r.value, path, true));
  // A list read from binary is written back as XML, and the reread shows XML gives the same value.
  EXPECT_EQ(qvtest::read_text(path).compare(0, 5, "<?xml"), 0);
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithContentsOfFile(path), expected);
}

TEST(Plist, AFileReadTellsMissingUnreadableAndNotAList) {
  Harness h;
  const std::string good = h.root() + "/good.plist", bad = h.root() + "/bad.plist",
                    failing = h.root() + "/failing.plist", folder = h.root() + "/folder.plist";
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(PlistValue::array(), good, true));
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(PlistValue::array(), failing, true));
  spit(bad, "<plist><dict><key>a");
  std::filesystem::create_directory(folder);
  // While fail lives, only reads of failing fail, with EIO; the other rows read the disk as it is.
  FailedReads fail({{failing, EIO}});
  const struct {
    std::string path;
    S status;
    int error;
  } rows[] = {
      {good, S::Ok, 0},
      {h.root() + "/none.plist", S::Missing, ENOENT},
      {failing, S::Unreadable, EIO},  // a valid file whose read fails
      {folder, S::Unreadable, EISDIR},
      {bad, S::NotAPlist, 0},
  };
  // Each row checks status, errno and value together. The error is 0 for Ok and for NotAPlist,
  // where the bytes were read but did not parse, and the value is None for every status except Ok.
  for (const auto& r : rows) {
    const PlistFileRead got = NSPropertyListSerialization::readPropertyListFile(r.path);
    EXPECT_EQ(got.status, r.status) << r.path;
    EXPECT_EQ(got.error, r.error) << r.path;
    EXPECT_EQ(got.value.isNone(), r.status != S::Ok) << r.path;
  }
}

TEST(Plist, AStoreThatIsNotWhatItShouldBeIsMovedAsideNeverOverAnother) {
  Harness h;
  const auto isArray = [](const PlistValue& v) { return v.type() == PlistValue::Type::Array; };
  const std::string path = h.root() + "/store.plist";
  // Not a list, with an earlier damaged file beside it.
  spit(path, "garbage");
  // An earlier .damaged file holds the first name, so the move must pick the next free suffix,
  // .damaged.1, and leave the earlier file's content intact.
  spit(path + ".damaged", "earlier");
  PlistFileRead r = readPlistStore(path, isArray);
  EXPECT_EQ(r.status, S::NotAPlist);
  EXPECT_EQ(r.movedTo, path + ".damaged.1");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(qvtest::read_text(path + ".damaged"), "earlier");
  EXPECT_EQ(qvtest::read_text(path + ".damaged.1"), "garbage");
  EXPECT_TRUE(h.logContains(path + ": not a property list; moved to " + path + ".damaged.1"));
  // A list of the wrong shape.
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(PlistValue::dictionary(), path, true));
  const std::string dict = qvtest::read_text(path);
  // The predicate rejects a dictionary, so a well-formed list of the wrong shape also counts as
  // NotAPlist. It moves to .damaged.2, because .damaged and .damaged.1 are taken.
  r = readPlistStore(path, isArray);
  EXPECT_EQ(r.status, S::NotAPlist);
  EXPECT_EQ(qvtest::read_text(path + ".damaged.2"), dict);
  // One that cannot be read stays.
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(PlistValue::array(), path, true));
  {
    FailedReads fail({{path, EACCES}});
    // A read failure is not treated as damage: the store stays in place and the errno is reported,
    // so a passing error cannot cost the stored data.
    r = readPlistStore(path, isArray);
  }
  EXPECT_EQ(r.status, S::Unreadable);
  EXPECT_EQ(r.error, EACCES);
  EXPECT_TRUE(h.logContains(path + ": cannot be read (Permission denied); left as it is"));
  // Once reads work, the same file is Ok, and the absence of .damaged.3 shows it was never moved.
  EXPECT_EQ(readPlistStore(path, isArray).status, S::Ok);
  EXPECT_FALSE(std::filesystem::exists(path + ".damaged.3"));
}

// Lists nested `levels` deep, arrays and dictionaries by turns, around
// the string "x": in XML, in libplist's binary form, and as read.
std::string nestedXml(int levels) {
  // Even levels open arrays and odd levels open dictionaries keyed k. The closing loop walks back
  // down with the same parity, so every tag matches. For example, levels 2 gives
  // <array><dict><key>k</key><string>x</string></dict></array>.
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) x += i % 2 ? "<dict><key>k</key>" : "<array>";
  x += "<string>x</string>";
  for (int i = levels; i-- > 0;) x += i % 2 ? "</dict>" : "</array>";
  return x + "</plist>\n";
}

// Opens levels arrays and closes none, so the text fails to parse only at its end, after every
// level has been built.
std::string unclosedXml(int levels) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) x += "<array>";
  return x;
}

std::string nestedBinary(int levels) {
  plist_t root = nullptr, inner = nullptr;
  // Runs one more pass than levels: the last node is the string and the others alternate as in
  // nestedXml. inner is the node just added, and each new node goes into it under key k or by
  // append.
  for (int i = 0; i <= levels; ++i) {
    plist_t n = i == levels ? plist_new_string("x") : i % 2 ? plist_new_dict() : plist_new_array();
    if (!root)
      root = n;
    else if (plist_get_node_type(inner) == PLIST_DICT)
      plist_dict_set_item(inner, "k", n);
    else
      plist_array_append_item(inner, n);
    inner = n;
  }
  return qvtest::binary_plist(root);
}

PlistValue nestedValue(int levels) {
  // Builds from the string outward, so level 0 ends up outermost, matching nestedXml and
  // nestedBinary.
  PlistValue v = PlistValue::string("x");
  for (int i = levels; i-- > 0;)
    v = i % 2 ? PlistValue::dictionary({{"k", v}}) : PlistValue::array({v});
  return v;
}

// A binary list of `levels` arrays, each holding the next one twice: a
// parse that copies each reference builds 2^levels items.
std::string sharedBinary(int levels) {
  std::string bytes = "bplist00";
  std::vector<uint8_t> offsets;
  for (int i = 0; i < levels; ++i) {
    // Each entry's offset must fit in one byte, since the offset width is 1. Each entry except the
    // last refers to the next entry's index twice, and the last is one byte. For three levels,
    // entries 0 and 1 take three bytes each and entry 2 takes one.
    offsets.push_back(static_cast<uint8_t>(bytes.size()));
    if (i + 1 < levels)
      bytes += {'\xA2', static_cast<char>(i + 1), static_cast<char>(i + 1)};
    else
      bytes += '\xA0';
  }
  const size_t table = bytes.size();
  for (uint8_t o : offsets) bytes += static_cast<char>(o);
  std::string trailer(32, '\0');
  trailer[6] = 1;  // offset width
  trailer[7] = 1;  // reference width
  trailer[15] = static_cast<char>(levels);
  // The trailer's last byte holds where the offset table starts, which is the string's size before
  // the offsets were appended; byte 15 holds the entry count.
  trailer[31] = static_cast<char>(table);
  return bytes + trailer;
}

// The stores nest a few levels: a list nested deeper than 64 is not read
// (a crafted one 20,000 deep would exhaust the stack), nor a binary one
// whose shared lists would make more items than it has bytes; one nested
// 64 deep reads. A store in such a file is moved aside.
TEST(Plist, ListsNestedTooDeepAreNotRead) {
  Harness h;
  // For three levels: an 8-byte header, two three-byte entries, a one-byte entry, three one-byte
  // offsets and the 32-byte trailer, 47 bytes in all.
  ASSERT_EQ(sharedBinary(3).size(), 8u + 3 + 3 + 1 + 3 + 32);
  const struct {
    const char* what;
    std::string bytes;
    PlistValue value;  // none: not read
  } rows[] = {
      {"XML, 64 levels", nestedXml(64), nestedValue(64)},
      {"XML, 65 levels", nestedXml(65), {}},
      {"XML, 20,000 levels", nestedXml(20000), {}},
      // libplist frees what a failed parse built level by level, recursing.
      {"XML, 300,000 levels never closed", unclosedXml(300000), {}},
      {"binary, 64 levels", nestedBinary(64), nestedValue(64)},
      {"binary, 65 levels", nestedBinary(65), {}},
      {"binary, 20,000 levels", nestedBinary(20000), {}},
      {"binary, 3 shared levels", sharedBinary(3),
       PlistValue::array({PlistValue::array({PlistValue::array(), PlistValue::array()}),
                          PlistValue::array({PlistValue::array(), PlistValue::array()})})},
      {"binary, 18 shared levels", sharedBinary(18), {}},  // 2^18 items from 120 bytes
  };
  // Accepts every shape, so only parsing decides whether a store is moved aside.
  const auto any = [](const PlistValue&) { return true; };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(row.bytes.empty());
    // The in-memory parse and the file read must agree: a row whose value is None has to fail both
    // ways.
    EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(row.bytes), row.value);
    const std::string path = h.root() + "/nested.plist";
    spit(path, row.bytes);
    const PlistFileRead r = readPlistStore(path, any);
    if (row.value.isNone()) {
      EXPECT_EQ(r.status, S::NotAPlist);
      EXPECT_EQ(r.movedTo, path + ".damaged");
      EXPECT_EQ(qvtest::read_text(path + ".damaged"), row.bytes);
      EXPECT_FALSE(std::filesystem::exists(path));
      // Removing the moved copy keeps the next failing row's target at plain .damaged, which the
      // check above expects.
      std::filesystem::remove(path + ".damaged");
    } else {
      EXPECT_EQ(r.status, S::Ok);
      EXPECT_EQ(r.value, row.value);
    }
  }
}

// Markup that could hide an end tag from a scan hides none of libplist's:
// each of these nests three levels, where a scan that took the hidden end
// tag would see fewer.
TEST(Plist, TheNestingScanSeesEveryLevel) {
  const struct {
    const char* what;
    const char* text;
    int depth;
  } rows[] = {
      {"plain", "<plist><array><dict><key>a</key><array/></dict></array></plist>", 3},
      {"Apple's prologue",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
       "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
       "version=\"1.0\"><array><array><array /></array></array></plist>",
       3},
      {"end tag in a comment", "<array><!-- </array> --><array><array></array></array></array>", 3},
      {"end tag in CDATA", "<array><![CDATA[</array>]]><array><array></array></array></array>", 3},
      {"end tag in a declaration", "<array><?x </array> ?><array><array></array></array></array>",
       3},
      {"end tag in a DOCTYPE's subset",
       "<!DOCTYPE p [ <!ENTITY e '</array>'> ]><array><array><array></array></array></array>", 3},
      {"end tag in a quoted value",
       "<array a=\"</array>\"><array b='</array>'><array></array></array></array>", 3},
      {"end tag of another case", "<array><array></ARRAY><array></array></array></array>", 3},
      {"start tag of another case", "<Array><DICT><array/></DICT></Array>", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string text = row.text;
    // Limit 8 exceeds every row's depth, so the scan reports the full depth without stopping
    // early.
    EXPECT_EQ(plist_shape::xml(text.data(), text.size(), 8).depth, row.depth);
    // The exact depth must fit and one less must not. This boundary holds only if the scan counts
    // the level of every real tag and none of the hidden ones.
    EXPECT_FALSE(plist_shape::xml(text.data(), text.size(), row.depth - 1).within);
    EXPECT_TRUE(plist_shape::xml(text.data(), text.size(), row.depth).within);
  }
}

TEST(Plist, OnlyTheLeftoversOfAnAtomicWriteAreRemoved) {
  Harness h;
  const std::string path = h.root() + "/store.plist";
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(PlistValue::array(), path, true));
  // These names are the store's own name plus .tmp and exactly 16 lowercase hex digits.
  const std::string left[] = {path + ".tmp0123456789abcdef", path + ".tmpffffffffffffffff"};
  const std::string kept[] = {
      path + ".tmp0123456789abcde",    // 15 digits
      path + ".tmp0123456789abcdef0",  // 17 digits
      path + ".tmp0123456789ABCDEF",   // not how they are named
      path + ".tmp0123456789abcdeg",   // not hex
      path + ".damaged",
      h.root() + "/other.plist.tmp0123456789abcdef",  // another file's
      h.root() + "/xstore.plist.tmp0123456789abcdef",
  };
  for (auto& f : left) spit(f, "partial");
  for (auto& f : kept) spit(f, "keep");
  // A directory with a leftover's name is not a regular file, so it must stay.
  std::filesystem::create_directory(path + ".tmp00000000000000aa");  // not a file
  // The result counts removals: only the two files in left.
  EXPECT_EQ(NSPropertyListSerialization::removeAtomicWriteLeftovers(path), 2);
  for (auto& f : left) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (auto& f : kept) EXPECT_EQ(qvtest::read_text(f), "keep") << f;
  EXPECT_TRUE(std::filesystem::is_directory(path + ".tmp00000000000000aa"));
  // The cleanup leaves the store itself readable.
  EXPECT_EQ(NSPropertyListSerialization::readPropertyListFile(path).status, S::Ok);
}

TEST(Defaults, AFileThatCannotBeReadIsNeverWrittenOver) {
  Harness h;
  NSUserDefaults::standardUserDefaults().setObject("PTZSpeed", PlistValue::integer(4));
  const std::string path = h.root() + "/Library/Preferences/app.plist";
  // Saves run on a background writer; waiting until it is idle ensures the file is written before
  // its content is captured.
  platform_test::waitFileWriterIdle(path);
  const std::string before = qvtest::read_text(path);
  ASSERT_NE(before, "");
  // Drops the shared state, so the next standardUserDefaults call reads the file again, as a new
  // run would.
  platform_test::resetShared();
  {
    FailedReads fail({{path, EIO}});
    auto& d = NSUserDefaults::standardUserDefaults();
    // A failed read leaves the defaults empty instead of stopping the run, so the stored PTZSpeed
    // is not seen here.
    EXPECT_TRUE(d.objectForKey("PTZSpeed").isNone());  // the run goes on without it
    d.setObject("remoteRecordModeStatus", PlistValue::string("3"));
    d.setObject("gone", PlistValue::integer(1));
    d.removeObjectForKey("gone");
    // Changes stay in memory while the file cannot be read: synchronize reports failure, yet the
    // new value is still served.
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(d.stringForKey("remoteRecordModeStatus"), "3");
    // The saves, each reading the file again first, while it cannot be read.
    platform_test::waitFileWriterIdle(path);
  }
  // The file is unchanged byte for byte: a save that could not read the file first did not replace
  // it with this run's keys alone.
  EXPECT_EQ(qvtest::read_text(path), before);
  EXPECT_TRUE(h.logContains(path + ": cannot be read (Input/output error); left as it is"));
  EXPECT_TRUE(h.logContains("user defaults not saved: " + path + " cannot be read"));
  // Readable again: the next save lays this run's keys over the file's.
  NSUserDefaults::standardUserDefaults().setObject("later", PlistValue::integer(2));
  platform_test::waitFileWriterIdle(path);
  const PlistValue now = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  // The merged result holds PTZSpeed from the file and remoteRecordModeStatus and later from this
  // run. gone is absent because it was removed before any save succeeded.
  EXPECT_EQ(now, PlistValue::dictionary({{"PTZSpeed", PlistValue::integer(4)},
                                         {"remoteRecordModeStatus", PlistValue::string("3")},
                                         {"later", PlistValue::integer(2)}}));
}

// While a save waits for the disk, a reader on any thread does not: the
// save no longer holds the defaults' lock. The file ends with the last
// change once the save is let go.
TEST(Defaults, ReadersDoNotWaitForASave) {
  Harness h;
  const std::string path = h.root() + "/Library/Preferences/app.plist";
  auto& d = NSUserDefaults::standardUserDefaults();
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  // The hook fires inside each save of path: it counts the entry and parks that writer until
  // release is set.
  platform_test::setPlistWriteHook([&](const std::string& p) {
    if (p != path) return;
    ++holding;
    parkThreadUntil([&] { return release.load(); });
  });
  auto let_go = [&] {
    // The hook is cleared before release, so saves that start after let_go do not park.
    platform_test::setPlistWriteHook(nullptr);
    release = true;
    wakeParkedThreads();
  };
  // Polls a flag every 5 ms for up to ten seconds and reports whether it was set.
  auto within = [](std::atomic<bool>& flag) {
    // Generous: only a reader held by the save stays out this long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag.load();
  };
  std::atomic<bool> set{false}, read{false};
  std::thread setter([&] {
    d.setObject("PTZSpeed", PlistValue::integer(3));
    set = true;
  });
  std::atomic<bool> held{false};
  std::thread watcher([&] {
    while (!release && holding == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held = true;
  });
  const bool save_held = within(held);
  int64_t seen = -1;
  std::thread reader([&] {
    // Reads while the save is parked; the value set before that save is 3.
    seen = d.integerForKey("PTZSpeed");
    read = true;
  });
  const bool reader_done = within(read);
  // A later change while the first save is held (not when that holds the
  // defaults' lock: this would wait for ever).
  if (reader_done) d.setObject("PTZSpeed", PlistValue::integer(4));
  let_go();
  // Joined only after let_go, so a parked setter can finish.
  for (auto* t : {&setter, &watcher, &reader}) t->join();
  EXPECT_TRUE(save_held);
  ASSERT_TRUE(reader_done) << "the reader waited for the save";
  EXPECT_EQ(seen, 3);
  platform_test::waitFileWriterIdle(path);
  // The later change, 4, must win over the first save's 3 once both saves have run.
  EXPECT_EQ(NSPropertyListSerialization::propertyListWithContentsOfFile(path)["PTZSpeed"],
            PlistValue::integer(4));
}

TEST(Defaults, SavedOnEverySetAndReadByANewRun) {
  Harness h;
  // Each set starts a save by itself, with no synchronize call, so the reset below finds both keys
  // on disk.
  NSUserDefaults::standardUserDefaults().setObject("remoteRecordModeStatus",
                                                   PlistValue::string("7"));
  NSUserDefaults::standardUserDefaults().setObject("PTZSpeed", PlistValue::integer(4));
  platform_test::resetShared();
  auto& d = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(d.stringForKey("remoteRecordModeStatus"), "7");
  // A stored string converts on integer reads: "7" gives 7.
  EXPECT_EQ(d.integerForKey("remoteRecordModeStatus"), 7);
  EXPECT_EQ(d.integerForKey("PTZSpeed"), 4);
  EXPECT_TRUE(d.objectForKey("absent").isNone());
  d.removeObjectForKey("PTZSpeed");
  // The removal is saved too: after another reset the key is gone.
  platform_test::resetShared();
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey("PTZSpeed").isNone());
}

TEST(Bundle, InfoOverridesAndResourcesStayInside) {
  Harness h;
  NSPropertyListSerialization::writeToFile(
      PlistValue::dictionary({{"OMEServiceUrl", PlistValue::string("a:1")},
                              {"CFBundleVersion", PlistValue::string("1.0")}}),
      h.bundle() + "/Info.plist", true);
  h.writeBundleFile("snapshot.caf", "x");
  { std::ofstream(h.root() + "/secret.txt") << "s"; }
  // The harness override wins over Info.plist for OMEServiceUrl, while keys that are not
  // overridden still come from the file.
  h.setInfo("OMEServiceUrl", PlistValue::string("127.0.0.1:9"));
  auto& b = NSBundle::mainBundle();
  EXPECT_EQ(b.objectForInfoDictionaryKey("OMEServiceUrl").asString(), "127.0.0.1:9");
  EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleVersion").asString(), "1.0");
  EXPECT_NE(b.pathForResource("snapshot", "caf"), "");
  EXPECT_EQ(b.pathForResource("missing", "caf"), "");
  // A resource name that climbs out of the bundle with .. gets an empty path, even though the
  // target exists.
  EXPECT_EQ(b.pathForResource("../home/secret", "txt"), "");
  std::filesystem::create_symlink(h.root() + "/secret.txt", h.bundle() + "/link.txt");
  // A link inside the bundle that points outside it is refused too, so the check goes by where the
  // path leads, not where it is named.
  EXPECT_EQ(b.pathForResource("link", "txt"), "");
}

struct day_row {
  int month, day, hour;
  long year, weekOfYear, weekday, weekdayOrdinal;
};

TEST(Calendar, YearTurnWithSundayFirstAndOneDay) {
  Harness h;  // Asia/Shanghai, first weekday 1, minimum days 1
  // Columns are month, day and local hour, then the expected year, week of year, weekday and
  // weekday ordinal. With Sunday first and a one-day minimum, the week holding 1 January is week
  // 1, so 28 to 31 December 2014 are already week 1 while their year stays 2014. The ordinal
  // counts that weekday in the month: 29 December is the fifth Monday, since (29 - 1) / 7 + 1 = 5.
  const day_row rows[] = {
      {12, 28, 12, 2014, 1, 1, 4},
      {12, 29, 12, 2014, 1, 2, 5},
      {12, 30, 12, 2014, 1, 3, 5},
      {12, 31, 12, 2014, 1, 4, 5},
      {1, 1, 12, 2015, 1, 5, 1},
      {1, 2, 12, 2015, 1, 6, 1},
      {1, 3, 12, 2015, 1, 7, 1},
      // 00:30 local on 1 January is still 31 December in UTC: the zone counts.
      {1, 1, 0, 2015, 1, 5, 1},
  };
  const unsigned units = NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay |
                         NSCalendarUnitWeekOfYear | NSCalendarUnitWeekday |
                         NSCalendarUnitWeekdayOrdinal;
  for (const auto& r : rows) {
    const int y = r.month == 12 ? 2014 : 2015;
    struct tm tmv {};
    tmv.tm_year = y - 1900;
    tmv.tm_mon = r.month - 1;
    tmv.tm_mday = r.day;
    tmv.tm_hour = r.hour;
    tmv.tm_min = 30;
    // timegm reads the fields as UTC; subtracting eight hours gives the instant whose Shanghai
    // wall time they are. For example, 1 January 00:30 becomes 31 December 16:30 UTC.
    const double utc = static_cast<double>(timegm(&tmv)) - 8 * 3600;  // Shanghai is UTC+8
    const auto c =
        NSCalendar::currentCalendar().components(units, NSDate::dateWithTimeIntervalSince1970(utc));
    SCOPED_TRACE(std::to_string(r.month) + "/" + std::to_string(r.day) + " " +
                 std::to_string(r.hour));
    EXPECT_EQ(c.year, r.year);
    EXPECT_EQ(c.month, r.month);
    EXPECT_EQ(c.day, r.day);
    EXPECT_EQ(c.weekOfYear, r.weekOfYear);
    EXPECT_EQ(c.weekday, r.weekday);
    EXPECT_EQ(c.weekdayOrdinal, r.weekdayOrdinal);
    // Units that were not requested stay NSDateComponentUndefined instead of being filled in.
    EXPECT_EQ(c.hour, NSDateComponentUndefined);  // not asked for
  }
  EXPECT_EQ(NSTimeZone::systemTimeZone().secondsFromGMT(), 8 * 3600);
}

TEST(Calendar, WeekRulesAreSettings) {
  Harness::Options o;
  o.firstWeekday = 2;
  o.minimumDaysInFirstWeek = 4;
  // With Monday first and a four-day minimum, the week starting Monday 29 December holds 1 to 4
  // January, four days, so it is week 1. Sunday 28 December ends the week before, week 52.
  Harness h(o);
  auto week = [](double utc) {
    return NSCalendar::currentCalendar()
        .components(NSCalendarUnitWeekOfYear, NSDate::dateWithTimeIntervalSince1970(utc))
        .weekOfYear;
  };
  EXPECT_EQ(week(1419739200), 52);  // Sun 28 Dec 2014 12:00 local
  EXPECT_EQ(week(1419825600), 1);   // Mon 29 Dec 2014
}

TEST(Strings, NumberRules) {
  struct {
    const char* text;
    int32_t i;
    int64_t ll;
    bool b;
  } const rows[] = {
      {"42", 42, 42, true},
      {"  42abc", 42, 42, true},
      {"\t8080", 8080, 8080, true},
      {"-17", -17, -17, true},
      {"+5", 5, 5, true},
      {"1.9", 1, 1, true},
      {"", 0, 0, false},
      {"abc", 0, 0, false},
      {"0", 0, 0, false},
      {"00", 0, 0, false},
      {"007", 7, 7, true},
      {"99999999999", INT_MAX, 99999999999LL, true},
      {"-99999999999", INT_MIN, -99999999999LL, true},
      {"99999999999999999999", INT_MAX, LLONG_MAX, true},
      {"YES", 0, 0, true},
      {"yes", 0, 0, true},
      {"true", 0, 0, true},
      {"NO", 0, 0, false},
      {"false", 0, 0, false},
      {"- 1", 0, 0, false},
  };
  // Leading whitespace is skipped and parsing stops at the first character that cannot continue
  // the number, so "  42abc" gives 42 and "1.9" gives 1. Values out of range clamp: "99999999999"
  // gives INT_MAX as an int32 but fits in int64, and twenty digits clamp both. boolValue is true
  // for YES, yes, true or a nonzero number; "0", "00" and "- 1" give false.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(intValue(r.text), r.i);
    EXPECT_EQ(longLongValue(r.text), r.ll);
    EXPECT_EQ(integerValue(r.text), r.ll);
    EXPECT_EQ(boolValue(r.text), r.b);
  }
  EXPECT_DOUBLE_EQ(doubleValue("3.5x"), 3.5);
  EXPECT_DOUBLE_EQ(doubleValue(" -2e3"), -2000);
  // Hexadecimal and inf are not read as numbers and give 0, while a leading dot is accepted.
  EXPECT_DOUBLE_EQ(doubleValue("0x10"), 0);
  EXPECT_DOUBLE_EQ(doubleValue("inf"), 0);
  EXPECT_DOUBLE_EQ(doubleValue(".5"), 0.5);
}

TEST(Strings, LengthSplitTrim) {
  EXPECT_EQ(length("abc"), 3u);
  EXPECT_EQ(length("中文"), 2u);
  // Length counts UTF-16 units: each Chinese character is one unit and the emoji is two.
  EXPECT_EQ(length("a😀"), 3u);
  EXPECT_EQ(componentsSeparatedByString("a:b", ":"), (std::vector<std::string>{"a", "b"}));
  // Empty fields are kept, a trailing one included, and an empty string splits into a single empty
  // field.
  EXPECT_EQ(componentsSeparatedByString("a::b:", ":"),
            (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(componentsSeparatedByString("", ":"), (std::vector<std::string>{""}));
  EXPECT_EQ(stringByTrimmingWhitespace(" \t x y \n"), "x y");
  EXPECT_EQ(stringByTrimmingWhitespace("  "), "");
}

TEST(Strings, XmlEscaping) {
  EXPECT_EQ(stringByEscapingXML("a&b<c>d\"e'f 中"), "a&amp;b&lt;c&gt;d&quot;e&apos;f 中");
  // Text that is already escaped is escaped again, since an ampersand becomes &amp; every time.
  EXPECT_EQ(stringByEscapingXML("&amp;"), "&amp;amp;");
  EXPECT_EQ(stringByEscapingXML(""), "");
}

TEST(Md5, KnownDigests) {
  unsigned char md[CC_MD5_DIGEST_LENGTH];
  ASSERT_NE(CC_MD5("abc", 3, md), nullptr);
  char hex[33];
  // Each snprintf writes two hex digits plus a NUL that the next pass overwrites; the 33rd byte
  // keeps the final NUL.
  for (size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace

TEST(Regex, IcuSyntaxAndUtf16Ranges) {
  // Matches 3 to 24 characters that are \w or in the given CJK range. In this syntax \w covers
  // accented Latin letters too, as the last case shows.
  auto name = NSRegularExpression::regularExpressionWithPattern("^[\\w\u4e00-\u9fa5]{3,24}$");
  ASSERT_TRUE(name);
  struct Case {
    const char* text;
    bool whole;
  } cases[] = {{"abc", true},
               {"ab", false},
               {"ab_c", true},
               {"ab-c", false},
               {"\u5f20\u4e09\u4e30", true},
               {"abc\n", false},
               {"", false},
               {"a b c", false},
               {"\u00e9t\u00e9", true}};
  // matchesWhole needs the match to cover all the text: "abc\n" fails even though the pattern ends
  // in $.
  for (const auto& c : cases) EXPECT_EQ(name->matchesWhole(c.text), c.whole) << c.text;

  auto digits = NSRegularExpression::regularExpressionWithPattern("[0-9]+");
  ASSERT_TRUE(digits);
  EXPECT_EQ(digits->numberOfMatchesInString("a1b22c333"), 3u);
  // A character outside the basic plane counts two units.
  EXPECT_EQ(digits->rangeOfFirstMatchInString("\U0001F600x42"), (NSRange{3, 2}));
  EXPECT_EQ(digits->rangeOfFirstMatchInString("none").location, NSNotFound);
  // A pattern that fails to compile gives an empty result.
  EXPECT_FALSE(NSRegularExpression::regularExpressionWithPattern("[unclosed"));
  auto ci = NSRegularExpression::regularExpressionWithPattern("^abc$",
                                                              NSRegularExpressionCaseInsensitive);
  EXPECT_TRUE(ci->matchesWhole("ABC"));
}
