#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sdk/runtime/times.h"
#include "tests/support/slow_load_run.h"
#include "tests/support/test_support.h"

namespace {

// Central European time with daylight saving, written as a POSIX rule so
// the test does not depend on installed zone data.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

struct parse_case {
  const char* text;
  const char* expect_as;  // the canonical text it must equal, or nullptr for expect_value
  int64_t expect_value_utc;
};

int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  qvtest::scoped_tz tz("UTC0");
  return times_r::string2time((std::to_string(y) + "-" + std::to_string(mo) + "-" +
                               std::to_string(d) + " " + std::to_string(h) + ":" +
                               std::to_string(mi) + ":" + std::to_string(s))
                                  .c_str());
}

TEST(Times, String2TimeUnderUtc) {
  qvtest::scoped_tz tz("UTC0");
  const int64_t base = 1457161689;  // 2016-03-05 07:08:09 UTC
  struct {
    const char* text;
    int64_t expect;
  } cases[] = {
      {"2016-03-05 07:08:09", base},
      {"2016-03-05T07:08:09", base},
      {"2016/03/05 07.08.09", base},
      {"2016-3-5 7:8:9", base},
      {"  2016--03//05   07::08..09  ", base},  // adjacent separators count as one
      {"2016-03-05 07:08:09 trailing 99", base},
      {"2016-03-05", base - (7 * 3600 + 8 * 60 + 9)},  // date only: midnight
      {"2016-03-05 07", base - (8 * 60 + 9)},          // short fields keep 0
      {"2016-02-30 00:00:00", 1456790400},             // rolls over to 1 March
      {"2016-03-00 00:00:00", 1456704000},             // day 0 is the last of February
      {"2016", 1451520000},                            // day 0: 31 December 2015
      {"1970-01-01 00:00:00", 0},
      {"2016-03-05 07:08:75", base + 66},  // seconds roll over
  };
  for (const auto& c : cases) EXPECT_EQ(times_r::string2time(c.text), c.expect) << c.text;
}

TEST(Times, EmptyOrSeparatorOnlyTextIsTheDayBefore1900) {
  qvtest::scoped_tz tz("UTC0");
  // 1900-01-00 is 31 December 1899, midnight.
  const int64_t expect = -2209075200LL;
  EXPECT_EQ(times_r::string2time(""), expect);
  EXPECT_EQ(times_r::string2time("- :T./"), expect);
  EXPECT_EQ(times_r::string2time("abc"), times_r::string2time("0000"));
}

TEST(Times, HugeTokensDoNotOverflow) {
  qvtest::scoped_tz tz("UTC0");
  // Tokens saturate at INT_MAX instead of overflowing ('-' separates, so
  // no token is negative): year 2147483647, 1 January, midnight UTC.
  constexpr int64_t k_last_year = 67767976201996800LL;
  EXPECT_EQ(times_r::string2time("99999999999999999999-1-1"), k_last_year);
  EXPECT_EQ(times_r::string2time("2147483647-1-1"), k_last_year);
  EXPECT_EQ(times_r::string2time("99999999999999999999"), times_r::string2time("2147483647"));
  // Months beyond that carry the year past what the system can represent,
  // which mktime reports as -1.
  EXPECT_EQ(times_r::string2time("99999999999999999999-99999999999999-1"), -1);
}

TEST(Times, String2TimeWithDaylightSaving) {
  qvtest::scoped_tz tz(kBerlin);
  // Winter: UTC+1. Summer: UTC+2.
  EXPECT_EQ(times_r::string2time("2016-01-15 12:00:00"), utc(2016, 1, 15, 11, 0, 0));
  EXPECT_EQ(times_r::string2time("2016-07-15 12:00:00"), utc(2016, 7, 15, 10, 0, 0));
  EXPECT_EQ(times_r::string2time("2016-07-15"), utc(2016, 7, 14, 22, 0, 0));
}

TEST(Times, Time2StringAndTimeInfoAgree) {
  for (const char* zone : {"UTC0", kBerlin}) {
    qvtest::scoped_tz tz(zone);
    for (uint64_t t :
         {uint64_t{0}, uint64_t{1457161689}, uint64_t{1468584000}, uint64_t{4102444799}}) {
      char* text = times_r::time2string(t);
      time_info_t info = times_r::get_time_info(t);
      char expect[32];
      std::snprintf(expect, sizeof expect, "%04d-%02d-%02d %02d:%02d:%02d", info.year, info.month,
                    info.day, info.hour, info.minute, info.second);
      EXPECT_STREQ(text, expect) << zone << " " << t;
      // Reading the text back gives the same instant, in summer too.
      EXPECT_EQ(times_r::string2time(text), static_cast<int64_t>(t)) << zone << " " << text;
      mem_free(text);
    }
  }
}

TEST(Times, Time2StringExamples) {
  {
    qvtest::scoped_tz tz("UTC0");
    char* t = times_r::time2string(1457161689);
    EXPECT_STREQ(t, "2016-03-05 07:08:09");
    mem_free(t);
  }
  {
    qvtest::scoped_tz tz(kBerlin);
    char* t = times_r::time2string(0);
    EXPECT_STREQ(t, "1970-01-01 01:00:00");
    mem_free(t);
  }
}

TEST(Times, Time2StringStaysInsideItsBlockForAnyYear) {
  qvtest::scoped_tz tz("UTC0");
  // Year 33658 and a time far beyond anything the calendar can hold.
  for (uint64_t t : {uint64_t{1000000000000ULL}, uint64_t{0x7fffffffffffffffULL}, ~uint64_t{0}}) {
    char* text = times_r::time2string(t);
    EXPECT_LT(std::strlen(text), 20u);
    mem_free(text);
  }
}

TEST(Times, ClocksRead) {
  int64_t s = times_r::get_local_time();
  int64_t ms = times_r::get_sys_millseconds();
  EXPECT_GT(s, 1600000000);
  EXPECT_LE(std::llabs(ms / 1000 - s), 2);
  int64_t a = bio_steady_ms();
  int64_t b = bio_steady_ms();
  EXPECT_LE(a, b);
}

}  // namespace

namespace {
// The conversion as it was first written: a copy split with strtok_r,
// atoi-like pieces, mktime with daylight saving left to the system.
int64_t reference_string2time(const char* text) {
  std::string copy(text);
  int v[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(copy.data(), "- :T./", &save); tok && count < 6;
       tok = strtok_r(nullptr, "- :T./", &save)) {
    long long x = std::strtoll(tok, nullptr, 10);
    v[count++] = static_cast<int>(std::min<long long>(std::max<long long>(x, INT_MIN), INT_MAX));
  }
  tm f{};
  f.tm_year = count > 0 ? v[0] - 1900 : 0;
  f.tm_mon = count > 1 ? v[1] - 1 : 0;
  f.tm_mday = v[2];
  f.tm_hour = v[3];
  f.tm_min = v[4];
  f.tm_sec = v[5];
  f.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&f));
}

// Every time of the table, in zones with and without daylight saving (one
// with a half-hour change), reads exactly as the first conversion read it:
// around each change (the hour that is skipped, the hour that comes twice,
// the hours beside them) and far from it, twice over so that the second
// round meets what the first one kept.
TEST(Times, String2TimeEqualsTheFirstConversionAcrossDaylightSavingChanges) {
  // The last zone's TZ is too long for a thread's kept zone name.
  const std::string zones[] = {
      "UTC0",
      kBerlin,
      "EST5EDT,M3.2.0,M11.1.0",
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
      "<-03>3",
      "<" + std::string(300, 'A') + ">-1<" + std::string(300, 'B') + ">,M3.5.0,M10.5.0/3"};
  std::vector<std::string> table = {
      "2016-01-15 12:00:00", "2016-07-15 12:34:56", "2016-07-15",   "1970-01-01 00:00:00",
      "2038-01-19 03:14:07", "2099-12-31 23:59:59", "2016-02-30 10:00:00", "2016-13-01",
      "2016-03-05 07:08:75", "1969-12-31 23:59:59", "2016",         "",
      "2016-03-05T07:08:09", "2016/03/05 07.08.09", "2016-03-05 25:61:61"};
  // Every quarter hour of the days around each change of these zones in
  // 2016 (and the days before and after).
  const char* days[] = {"2016-03-12", "2016-03-13", "2016-03-14", "2016-03-26",
                        "2016-03-27", "2016-03-28", "2016-04-02", "2016-04-03",
                        "2016-04-04", "2016-10-01", "2016-10-02", "2016-10-03",
                        "2016-10-29", "2016-10-30", "2016-10-31", "2016-11-05",
                        "2016-11-06", "2016-11-07"};
  for (const char* day : days)
    for (int m = 0; m < 24 * 60; m += 15) {
      char t[32];
      std::snprintf(t, sizeof t, "%s %02d:%02d:%02d", day, m / 60, m % 60, m % 7);
      table.push_back(t);
    }
  for (const std::string& zone : zones) {
    qvtest::scoped_tz tz(zone.c_str());
    for (int round = 0; round < 2; ++round)
      for (const std::string& text : table) {
        const int64_t want = reference_string2time(text.c_str());
        EXPECT_EQ(times_r::string2time(text.c_str()), want)
            << zone.substr(0, 40) << " '" << text << "'";
      }
  }
}

// Threads converting at once, with TZ unset (the C library then takes in
// the zone setting anew on every conversion): every answer is the one a
// lone thread gets, and ThreadSanitizer sees the conversions ordered.
// Times before 1970 are always converted by the library itself.
TEST(Times, ThreadsConvertAtOnceWithoutTz) {
  const char* tz = std::getenv("TZ");
  const bool had_tz = tz != nullptr;
  const std::string saved = had_tz ? tz : "";
  unsetenv("TZ");
  tzset();
  const char* texts[] = {"1969-07-20 20:17:40", "1960-01-01 00:00:00", "2016-07-15 12:34:56"};
  std::vector<int64_t> want;
  for (const char* t : texts) want.push_back(times_r::string2time(t));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round)
        for (size_t k = 0; k < std::size(texts); ++k)
          EXPECT_EQ(times_r::string2time(texts[k]), want[k]) << texts[k];
    });
  for (auto& t : threads) t.join();
  if (had_tz) setenv("TZ", saved.c_str(), 1);
  tzset();
}

// Two zones whose TZ values are too long to keep and differ only past what
// could be kept: each conversion is its own zone's, one after the other.
TEST(Times, LongZonesThatBeginAlikeAreToldApart) {
  const std::string zones[] = {
      "<" + std::string(300, 'A') + ">-1<" + std::string(300, 'B') + ">,M3.5.0,M10.5.0/3",
      "<" + std::string(300, 'A') + ">5"};
  const char* text = "2016-07-15 12:34:56";
  for (int round = 0; round < 4; ++round)
    for (const std::string& zone : zones) {
      qvtest::scoped_tz tz(zone.c_str());
      EXPECT_EQ(times_r::string2time(text), reference_string2time(text))
          << "round " << round << ", zone " << zone.substr(301, 10);
    }
}

// SDK workers convert times while the GL driver may still be loading: its
// long constructors run under the loader's own lock. A thread's first
// conversion does not wait for that lock (a thread_local with a
// destructor would, to register it).
TEST(Times, AThreadsFirstConversionDoesNotWaitForALoadsConstructors) {
  qvtest::scoped_tz tz(kBerlin);
  const int64_t want = reference_string2time("2016-07-15 12:34:56");
  qvtest::SlowLoad load(QV_SLOW_LOAD_LIB, "0", "5000");
  ASSERT_TRUE(load.waitConstructs());
  bool constructor_ended_first = true;
  int64_t got = 0;
  std::thread first([&] {
    got = times_r::string2time("2016-07-15 12:34:56");
    constructor_ended_first = load.constructorEnded();
  });
  first.join();
  load.join();
  EXPECT_EQ(got, want);
  EXPECT_FALSE(constructor_ended_first) << "the conversion waited for the loader";
}
}  // namespace
