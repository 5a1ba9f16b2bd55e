// Versions 1 and 2, durations, trailers, and reading across the windows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "sdk/utility/utility_result_codes.h"
#include "tests/sdk/utility/playback_helpers.h"

namespace {

using pbtest::frame_v;
using qvtest::bytes_t;
using qvtest::qvv_record;
using qvtest::qvv_video_data;

uint64_t duration_of(const std::string& path, uint32_t* err = nullptr) {
  playback_file_info_t info{};
  auto r = pbtest::open_reader(path, &info, err);
  return r ? info.duration : ~0ull;
}

qvtest::qvv_v1_layout v1_file() {
  qvtest::qvv_v1_layout l;
  l.desc.duration_s = 7;
  l.records = {{1, 1000, qvv_video_data(30, 1), {}},
               {2, 1010, bytes_t(12, 0x22), {}},
               {0, 1040, qvv_video_data(20, 2), {}},
               {0, 1080, qvv_video_data(20, 3), {}}};
  return l;
}

TEST(ReaderVersion1, DurationFromTheDateTexts) {
  struct date_case {
    const char* tz;
    const char* start;
    const char* end;
    uint64_t duration;
  };
  for (const date_case& c : {
           date_case{"UTC", "2014-05-06 10:00:00", "2014-05-06 10:01:30", 90000},
           // Local time: the clocks went forward an hour that night.
           date_case{"America/New_York", "2014-03-09 01:30:00", "2014-03-09 03:30:00", 3600000},
           // Not the date pattern, or not in order: the duration field.
           date_case{"UTC", "2014-5-06 10:00:00", "2014-05-06 10:01:30", 7000},
           date_case{"UTC", "2014-05-06 10:00:00 ", "2014-05-06 10:01:30", 7000},
           date_case{"UTC", "2014-05-06 10:01:30", "2014-05-06 10:00:00", 7000},
       }) {
    qvtest::scoped_tz tz(c.tz);
    auto l = v1_file();
    l.start_date = c.start;
    l.end_date = c.end;
    EXPECT_EQ(duration_of(pbtest::put_file("v1.qvv", qvtest::build_qvv_v1(l))), c.duration)
        << c.tz << " " << c.start << " .. " << c.end;
  }
}

TEST(ReaderVersion1, FramesAndTheFirstFrameTime) {
  auto l = v1_file();
  l.desc.device_name = "door";
  playback_file_info_t info{};
  auto r = pbtest::open_reader(pbtest::put_file("v1.qvv", qvtest::build_qvv_v1(l)), &info);
  ASSERT_TRUE(r);
  EXPECT_EQ(info.version, 1u);
  EXPECT_STREQ(info.device_name, "door");
  EXPECT_STREQ(info.device_sn, "SN0123456789");
  EXPECT_EQ(r->first_frame_time(), 1000u);
  const auto frames = pbtest::read_forward(*r);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1], (frame_v{2, 12, 1010, bytes_t(12, 0x22), 1}));
  EXPECT_EQ(frames[3].data, qvv_video_data(20, 3));
}

TEST(ReaderVersion1, SeekIntoAPictureGoesBackToAPictureFollowedByAPicture) {
  auto l = v1_file();
  const auto offsets = qvtest::qvv_record_offsets(1, l.records);
  const bytes_t file = qvtest::build_qvv_v1(l);
  auto r = pbtest::open_reader(pbtest::put_file("v1.qvv", file));
  ASSERT_TRUE(r);
  const double data = static_cast<double>(file.size() - 256);
  struct seek_case {
    uint32_t byte;  // a data byte the seek lands on
    uint64_t time;  // the record read next
  };
  for (const seek_case& c : {
           // Inside the third record: the key picture is followed by audio,
           // so the third record's own head is the nearest good one.
           seek_case{offsets[2] + 20, 1040},
           seek_case{offsets[3] + 20, 1040},  // the last record has no successor
           seek_case{offsets[1] + 4, 1000},   // nothing earlier fits: the start
       }) {
    ASSERT_TRUE(r->seek((c.byte - 256 + 0.5) * 100.0 / data));
    playback_frame_info_ f{};
    ASSERT_TRUE(r->next_frame(&f, false)) << c.byte;
    EXPECT_EQ(f.time, c.time) << c.byte;
  }
}

TEST(ReaderVersion2, DurationFromTheRecordsInFullWidth) {
  qvtest::qvv_v2_layout l;
  const uint64_t t0 = 0x123400000000ull;
  bytes_t key = qvv_video_data(40, 5);
  key[20] = 0, key[21] = 0, key[22] = 0, key[23] = 1;  // a second start code in the picture
  l.records = {{1, t0, qvv_video_data(10, 1), {}},
               {0, t0 + 40, qvv_video_data(10, 2), {}},
               {1, t0 + 5000, key, {}},
               {2, t0 + 5010, bytes_t(9, 0x22), {}}};
  EXPECT_EQ(duration_of(pbtest::put_file("v2.qvv", qvtest::build_qvv_v2(l))), 5000u);

  l.desc.duration_s = 3;  // the field comes before the records
  EXPECT_EQ(duration_of(pbtest::put_file("v2.qvv", qvtest::build_qvv_v2(l))), 3000u);

  l.start_time = t0;  // and the header times before the field
  l.end_time = t0 + 4321;
  EXPECT_EQ(duration_of(pbtest::put_file("v2.qvv", qvtest::build_qvv_v2(l))), 4321u);

  // Audio only: no picture to find from the end.
  qvtest::qvv_v2_layout audio;
  audio.records = {{2, t0, bytes_t(9, 0x22), {}}, {2, t0 + 20, bytes_t(9, 0x22), {}}};
  uint32_t err = 0;
  EXPECT_EQ(duration_of(pbtest::put_file("v2.qvv", qvtest::build_qvv_v2(audio)), &err), ~0ull);
  EXPECT_EQ(err, static_cast<uint32_t>(LOCAL_ERR_NOT_RECORDING));
}

TEST(ReaderTrailer, EndsTheDataWhereItSays) {
  auto l = v1_file();
  l.start_date = "2014-05-06 10:00:00";
  l.end_date = "2014-05-06 10:01:30";
  qvtest::qvv_trailer t;
  t.junk = qvtest::build_qvv_v1(v1_file());  // records-like bytes behind the data
  l.trailer = t;
  auto r = pbtest::open_reader(pbtest::put_file("trailer.qvv", qvtest::build_qvv_v1(l)));
  ASSERT_TRUE(r);
  EXPECT_EQ(pbtest::read_forward(*r).size(), 4u);
  const auto back = pbtest::read_backward(*r);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back.front().time, 1080u);

  qvtest::qvv_v2_layout v2;
  v2.desc.duration_s = 1;
  v2.records = {{0, 10, qvv_video_data(10, 1), {}}};
  for (uint32_t bad : {0u, 224u, 100000u}) {
    v2.trailer = qvtest::qvv_trailer{"qvv", {}, bad};
    uint32_t err = 0;
    EXPECT_EQ(duration_of(pbtest::put_file("trailer.qvv", qvtest::build_qvv_v2(v2)), &err), ~0ull)
        << bad;
    EXPECT_EQ(err, static_cast<uint32_t>(LOCAL_ERR_NOT_RECORDING));
  }
}

// Records of a few hundred KiB each, so that records straddle both the
// edge between the two windows and the edges of later chunks.
TEST(ReaderWindows, RecordsAcrossTheWindowEdgesComeBackWhole) {
  std::vector<qvv_record> recs;
  uint32_t seed = 7;
  const size_t sizes[] = {300000, 700000, 1048576 - 16 - 4, 5, 650000, 123457, 900001, 77};
  uint64_t t = 0;
  for (size_t n : sizes) {
    qvv_record q;
    q.type = recs.empty() ? 1 : 0;
    q.time = t += 40;
    q.data = qvv_video_data(n - 4, 0);
    // No zero bytes: no start code but the record's own.
    for (size_t i = 4; i < q.data.size(); ++i)
      q.data[i] = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16) | 1;
    recs.push_back(q);
  }
  qvtest::qvv_v3_layout l;
  l.start_time = 1;
  l.end_time = 1 + t;
  l.records = recs;
  l.index = {0};
  auto r = pbtest::open_reader(pbtest::put_file("big.qvv", qvtest::build_qvv_v3(l)));
  ASSERT_TRUE(r);

  const auto fwd = pbtest::read_forward(*r);
  ASSERT_EQ(fwd.size(), recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(fwd[i].time, recs[i].time) << i;
    EXPECT_TRUE(fwd[i].data == recs[i].data) << "record " << i << " differs";
  }
  const auto back = pbtest::read_backward(*r);
  ASSERT_EQ(back.size(), recs.size());
  for (size_t i = 0; i < recs.size(); ++i)
    EXPECT_TRUE(back[i].data == recs[recs.size() - 1 - i].data) << "record " << i << " differs";
}

// A record as long as the device link's largest frame is read by growing
// the read block for it; a longer one ends the data although the file
// holds its bytes.
TEST(ReaderWindows, RecordsUpToTheLinkFrameSizeAreRead) {
  const size_t cap = utility::QVV_MAX_RECORD_DATA;
  std::vector<qvv_record> recs;
  for (size_t n : {size_t{20}, cap, size_t{30}, cap + 4, size_t{40}}) {
    qvv_record q;
    q.type = recs.empty() ? 1 : 0;
    q.time = 40 * (recs.size() + 1);
    q.data = qvv_video_data(n - 4, static_cast<uint8_t>(recs.size() + 1));
    recs.push_back(std::move(q));
  }
  qvtest::qvv_v3_layout l;
  l.start_time = 1;
  l.end_time = 1 + recs.back().time;
  l.records = recs;
  l.index = {0};
  const std::string path = pbtest::put_file("link_cap.qvv", qvtest::build_qvv_v3(l));
  l.records.clear();
  auto r = pbtest::open_reader(path);
  ASSERT_TRUE(r);
  const auto fwd = pbtest::read_forward(*r);
  ASSERT_EQ(fwd.size(), 3u);
  for (size_t i = 0; i < fwd.size(); ++i) {
    EXPECT_EQ(fwd[i].time, recs[i].time) << i;
    EXPECT_TRUE(fwd[i].data == recs[i].data) << "record " << i << " differs";
  }
  // Backwards from there: the two records before it, the large one whole.
  const auto back = pbtest::read_backward(*r);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(back[1].data == recs[1].data);
  r.reset();
  std::filesystem::remove(path);
}

TEST(ReaderWindows, LengthsThatDoNotFitEndTheData) {
  struct length_case {
    const char* what;
    uint32_t length;
  };
  for (const length_case& c : {
           length_case{"beyond the file", 5000},
           length_case{"longer than a window", 0x100000},
           length_case{"wraps when padded", 0xFFFFFFFF},
           length_case{"zero", 0},
       }) {
    auto l = pbtest::v3_file({{1, 0}, {0, 40}, {0, 80}});
    l.records[1].length = c.length;
    auto r = pbtest::open_reader(pbtest::put_file("bad_length.qvv", qvtest::build_qvv_v3(l)));
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(pbtest::read_forward(*r).size(), 1u) << c.what;
    EXPECT_EQ(pbtest::read_forward(*r).size(), 0u) << c.what << ": the end stays the end";
  }
  // Version 1: a negative length as well.
  auto l = v1_file();
  l.desc.duration_s = 1;
  bytes_t file = qvtest::build_qvv_v1(l);
  const uint32_t second = qvtest::qvv_record_offsets(1, l.records)[1];
  const uint32_t negative = 0x80000000u;
  memcpy(&file[second + 8], &negative, 4);
  auto r = pbtest::open_reader(pbtest::put_file("negative.qvv", file));
  ASSERT_TRUE(r);
  EXPECT_EQ(pbtest::read_forward(*r).size(), 1u);
}

}  // namespace
