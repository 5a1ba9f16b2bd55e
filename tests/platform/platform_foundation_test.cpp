// Property lists, defaults, the bundle, calendar components, NSString's
// number rules and MD5.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/core/shared.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/files.h"
#include "platform/foundation/md5.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/regex.h"
#include "platform/foundation/strings.h"
#include "platform/harness/harness.h"

namespace {

using platform_test::Harness;

PlistValue sample() {
  using P = PlistValue;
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const PlistValue back = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  EXPECT_EQ(back, sample());
  EXPECT_EQ(back["negative"].asInteger(), -5);
  EXPECT_EQ(back["when"].asDate().timeIntervalSince1970(), 1420077600);
  EXPECT_EQ(back["nested"].at(2)["inner"].asBool(), true);
  // No temporary file is left beside it.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(h.root())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(Plist, NonAtomicWriteTightensAnOpenFile) {
  Harness h;
  const std::string path = h.root() + "/y.plist";
  { std::ofstream(path) << "old"; }
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(NSPropertyListSerialization::writeToFile(PlistValue::array(), path, false));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Plist, WrongTypeReadsGiveEmptyAndBadFilesGiveNone) {
  Harness h;
  const PlistValue v = sample();
  EXPECT_EQ(v["name"].asInteger(), 0);
  EXPECT_EQ(v["negative"].asString(), "");
  EXPECT_TRUE(v["missing"].isNone());
  EXPECT_TRUE(v["nested"].at(9).isNone());
  EXPECT_TRUE(v["yes"].asArray().empty());
  EXPECT_EQ(v.at(0).type(), PlistValue::Type::None);
  EXPECT_TRUE(
      NSPropertyListSerialization::propertyListWithContentsOfFile(h.root() + "/none").isNone());
  { std::ofstream(h.root() + "/bad.plist") << "<plist><dict><key>a"; }
  EXPECT_TRUE(NSPropertyListSerialization::propertyListWithContentsOfFile(h.root() + "/bad.plist")
                  .isNone());
  EXPECT_FALSE(NSPropertyListSerialization::writeToFile(v, h.root() + "/no/such/dir.plist", true));
}

TEST(Defaults, SavedOnEverySetAndReadByANewRun) {
  Harness h;
  NSUserDefaults::standardUserDefaults().setObject("remoteRecordModeStatus",
                                                   PlistValue::string("7"));
  NSUserDefaults::standardUserDefaults().setObject("PTZSpeed", PlistValue::integer(4));
  platform_test::resetShared();
  auto& d = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(d.stringForKey("remoteRecordModeStatus"), "7");
  EXPECT_EQ(d.integerForKey("remoteRecordModeStatus"), 7);
  EXPECT_EQ(d.integerForKey("PTZSpeed"), 4);
  EXPECT_TRUE(d.objectForKey("absent").isNone());
  d.removeObjectForKey("PTZSpeed");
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
  h.setInfo("OMEServiceUrl", PlistValue::string("127.0.0.1:9"));
  auto& b = NSBundle::mainBundle();
  EXPECT_EQ(b.objectForInfoDictionaryKey("OMEServiceUrl").asString(), "127.0.0.1:9");
  EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleVersion").asString(), "1.0");
  EXPECT_NE(b.pathForResource("snapshot", "caf"), "");
  EXPECT_EQ(b.pathForResource("missing", "caf"), "");
  EXPECT_EQ(b.pathForResource("../home/secret", "txt"), "");
  std::filesystem::create_symlink(h.root() + "/secret.txt", h.bundle() + "/link.txt");
  EXPECT_EQ(b.pathForResource("link", "txt"), "");
}

struct day_row {
  int month, day, hour;
  long year, weekOfYear, weekday, weekdayOrdinal;
};

TEST(Calendar, YearTurnWithSundayFirstAndOneDay) {
  Harness h;  // Asia/Shanghai, first weekday 1, minimum days 1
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
    EXPECT_EQ(c.hour, NSDateComponentUndefined);  // not asked for
  }
  EXPECT_EQ(NSTimeZone::systemTimeZone().secondsFromGMT(), 8 * 3600);
}

TEST(Calendar, WeekRulesAreSettings) {
  Harness::Options o;
  o.firstWeekday = 2;
  o.minimumDaysInFirstWeek = 4;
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
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(intValue(r.text), r.i);
    EXPECT_EQ(longLongValue(r.text), r.ll);
    EXPECT_EQ(integerValue(r.text), r.ll);
    EXPECT_EQ(boolValue(r.text), r.b);
  }
  EXPECT_DOUBLE_EQ(doubleValue("3.5x"), 3.5);
  EXPECT_DOUBLE_EQ(doubleValue(" -2e3"), -2000);
  EXPECT_DOUBLE_EQ(doubleValue("0x10"), 0);
  EXPECT_DOUBLE_EQ(doubleValue("inf"), 0);
  EXPECT_DOUBLE_EQ(doubleValue(".5"), 0.5);
}

TEST(Strings, LengthSplitTrim) {
  EXPECT_EQ(length("abc"), 3u);
  EXPECT_EQ(length("中文"), 2u);
  EXPECT_EQ(length("a😀"), 3u);
  EXPECT_EQ(componentsSeparatedByString("a:b", ":"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(componentsSeparatedByString("a::b:", ":"),
            (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(componentsSeparatedByString("", ":"), (std::vector<std::string>{""}));
  EXPECT_EQ(stringByTrimmingWhitespace(" \t x y \n"), "x y");
  EXPECT_EQ(stringByTrimmingWhitespace("  "), "");
}

TEST(Strings, XmlEscaping) {
  EXPECT_EQ(stringByEscapingXML("a&b<c>d\"e'f 中"), "a&amp;b&lt;c&gt;d&quot;e&apos;f 中");
  EXPECT_EQ(stringByEscapingXML("&amp;"), "&amp;amp;");
  EXPECT_EQ(stringByEscapingXML(""), "");
}

TEST(Md5, KnownDigests) {
  unsigned char md[CC_MD5_DIGEST_LENGTH];
  ASSERT_NE(CC_MD5("abc", 3, md), nullptr);
  char hex[33];
  for (size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace

TEST(Regex, IcuSyntaxAndUtf16Ranges) {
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
  for (const auto& c : cases) EXPECT_EQ(name->matchesWhole(c.text), c.whole) << c.text;

  auto digits = NSRegularExpression::regularExpressionWithPattern("[0-9]+");
  ASSERT_TRUE(digits);
  EXPECT_EQ(digits->numberOfMatchesInString("a1b22c333"), 3u);
  // A character outside the basic plane counts two units.
  EXPECT_EQ(digits->rangeOfFirstMatchInString("\U0001F600x42"), (NSRange{3, 2}));
  EXPECT_EQ(digits->rangeOfFirstMatchInString("none").location, NSNotFound);
  EXPECT_FALSE(NSRegularExpression::regularExpressionWithPattern("[unclosed"));
  auto ci = NSRegularExpression::regularExpressionWithPattern("^abc$",
                                                              NSRegularExpressionCaseInsensitive);
  EXPECT_TRUE(ci->matchesWhole("ABC"));
}
