#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/utility/qvv_format.h"
#include "tests/support/qvv_generator.h"

namespace {

using qvtest::bytes_t;
using qvtest::get_u32;
using qvtest::get_u64;

struct version_case {
  std::string text;  // placed at `at` in a zero-filled 32-byte field
  size_t at;
  int major;
  int minor;
};

TEST(Format, VersionMark) {
  for (const version_case& c : {
           version_case{"qvv v3.0", 0, 3, 0},
           version_case{"qvv v2.1", 0, 2, 1},
           version_case{"qvv v1.0", 0, 1, 0},
           version_case{"abc v4.0", 0, 4, 0},  // found; the reader refuses the digit
           version_case{"qvv3.0", 0, 0, 0},     // no blank before the v
           version_case{"qvv V3.0", 0, 0, 0},
           version_case{"x v1.2 v3", 0, 1, 2},  // the first mark counts
           version_case{" v2", 29, 2, 0},       // major digit in the last byte
           version_case{" v", 30, 0, 0},        // a blank at 30 begins no mark
           version_case{" ", 31, 0, 0},
       }) {
    char field[utility::QVV_VERSION_TEXT_SIZE] = {};
    memcpy(field + c.at, c.text.data(), c.text.size());
    int minor = -1;
    EXPECT_EQ(utility::qvv_major_version(field, &minor), c.major) << c.text << " at " << c.at;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
}

// The index rule compares times from a file or a device's clock, anywhere
// in 64 bits: a note at most `span` before the record counts, and so does
// one after it (audio and video stamps interleave); one further back does
// not.
TEST(Format, IndexRuleComparesTimesAnywhereIn64Bits) {
  constexpr uint64_t q = uint64_t{1} << 62;
  constexpr uint64_t top = ~uint64_t{0};
  struct rule_case {
    const char* what;
    uint64_t key, video, audio;  // the latest of each kind, at offsets 100, 300, 200
    uint64_t span, r;
    uint32_t entry;
  };
  for (const rule_case& c : {
           rule_case{"a key run within the span", 1000, 2000, 1500, 3000, 4000, 100},
           rule_case{"pictures after the record", 5000, 5000, 0, 3000, 4000, 100},
           rule_case{"only audio within the span", 0, 0, 2000, 3000, 4000, 200},
           rule_case{"nothing within the span", 0, 0, 0, 3000, 4000, 0},
           rule_case{"a record 2^63 ms on, the notes at 10 ms", 10, 10, 10, q, 2 * q, 0},
           rule_case{"a record at the top of 64 bits, the notes at 0", 0, 0, 0, q, top, 0},
           rule_case{"audio at the top of 64 bits, after the record", 0, 0, top, q, 2 * q - 1, 200},
           rule_case{"a key run at 3 * 2^62 ms, after the record", 3 * q, 0, 0, 3000, q + 1, 100},
           rule_case{"the first entry, the record at the top", 0, 0, 0, top, top, 100},
       }) {
    SCOPED_TRACE(c.what);
    utility::qvv_index_rule_t rule;
    rule.note(utility::QVV_V3_KEY_RUN_FIRST, c.key, 100);
    rule.note(utility::QVV_V3_AUDIO_ALAW, c.audio, 200);
    rule.note(utility::QVV_V3_VIDEO, c.video, 300);
    EXPECT_EQ(rule.entry(c.span, c.r), c.entry);
  }
}

TEST(Format, PaddingToFourBytes) {
  const uint32_t want[] = {0, 3, 2, 1, 0, 3};
  for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(utility::qvv_v3_padding(n), want[n]) << n;
}

// The generator lays files out as the format describes: the next issue's
// readers are tested against it.
TEST(Generator, Version1Layout) {
  qvtest::qvv_v1_layout s;
  s.desc.duration_s = 90;
  s.start_date = "2014-05-06 10:00:00";
  s.end_date = "2014-05-06 10:01:30";
  s.records = {{1, 40, qvtest::qvv_video_data(5, 7), {}}, {2, 80, {9, 9, 9}, {}}};
  s.trailer = qvtest::qvv_trailer{};
  const bytes_t f = qvtest::build_qvv_v1(s);
  ASSERT_EQ(f.size(), 256u + 12 + 9 + 12 + 3 + 36);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data())), "qvv v1.0");
  EXPECT_EQ(get_u32(f, 36), 1u);     // video format
  EXPECT_EQ(get_u32(f, 60), 8000u);  // sample rate
  EXPECT_EQ(get_u32(f, 64), 90u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[68])), s.start_date);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[92])), s.end_date);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[120])), "SN0123456789");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[188])), "camera");
  EXPECT_EQ(get_u32(f, 256), 1u);
  EXPECT_EQ(get_u32(f, 260), 40u);
  EXPECT_EQ(get_u32(f, 264), 9u);
  EXPECT_EQ(get_u32(f, 268), utility::QVV_START_CODE);
  EXPECT_EQ(qvtest::qvv_record_offsets(1, s.records), (std::vector<uint32_t>{256, 277}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[f.size() - 36]), 3), "qvv");
  EXPECT_EQ(get_u32(f, f.size() - 4), 256u + 21 + 15);  // data end
}

TEST(Generator, Version2Layout) {
  qvtest::qvv_v2_layout s;
  s.version_text = "qvv v2.1";
  s.start_time = 0x1122334455ull;
  s.end_time = 0x1122334455ull + 5000;
  s.records = {{0, 0x100000000ull, qvtest::qvv_video_data(3, 1), {}}};
  const bytes_t f = qvtest::build_qvv_v2(s);
  ASSERT_EQ(f.size(), 224u + 16 + 7);
  EXPECT_EQ(get_u32(f, 32), 224u);
  EXPECT_EQ(get_u64(f, 68), s.start_time);
  EXPECT_EQ(get_u64(f, 76), s.end_time);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[88])), "SN0123456789");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[156])), "camera");
  EXPECT_EQ(get_u64(f, 228), 0x100000000ull);
  EXPECT_EQ(get_u32(f, 236), 7u);
  EXPECT_EQ(get_u32(f, 240), utility::QVV_START_CODE);
}

TEST(Generator, Version3RoundTripsThroughTheStrictParser) {
  qvtest::qvv_v3_layout s;
  s.start_time = 1000;
  s.end_time = 4000;
  s.records = {{1, 0, {1, 2, 3, 4, 5}, {}}, {0, 3000, {6}, {}}};
  s.index = {0, 24};
  const bytes_t f = qvtest::build_qvv_v3(s);
  qvtest::qvv_v3_parsed p;
  std::string why;
  ASSERT_TRUE(qvtest::parse_qvv_v3(f, &p, &why)) << why;
  EXPECT_EQ(p.offsets, (std::vector<uint32_t>{0, 24}));
  EXPECT_EQ(p.records[1].data, (bytes_t{6}));
  EXPECT_EQ(p.index, (std::vector<uint32_t>{0, 24}));

  // What the strict parser refuses.
  s.index = {4};
  EXPECT_FALSE(qvtest::parse_qvv_v3(qvtest::build_qvv_v3(s), &p, &why));
  s.index = {};
  s.records[0].length = 40;
  EXPECT_FALSE(qvtest::parse_qvv_v3(qvtest::build_qvv_v3(s), &p, &why));
  s.records[0].length.reset();
  bytes_t bad_pad = qvtest::build_qvv_v3(s);
  bad_pad[224 + 16 + 6] = 1;
  EXPECT_FALSE(qvtest::parse_qvv_v3(bad_pad, &p, &why));
}

}  // namespace
