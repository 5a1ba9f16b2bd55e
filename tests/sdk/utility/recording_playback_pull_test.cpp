// Local playback in pull mode: time order across the two queues, positions,
// and queues that belong to their own playback.
#include <gtest/gtest.h>

#include "sdk/utility/local_playback.h"
#include "tests/sdk/utility/playback_helpers.h"

namespace {

using qvtest::bytes_t;
using qvtest::qvv_video_data;

struct pull_playback {
  explicit pull_playback(const std::string& path) {
    EXPECT_TRUE(pb.create());
    EXPECT_EQ(pb.init(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, PLAYBACK_MODE_PULL),
              0u);
  }
  ~pull_playback() {
    pb.uninit();
    pb.release();
  }
  // "K0", "V40", "A20", "T90" for the next frame, "" when there is none.
  std::string next() {
    playback_frame_info_ f{};
    if (!pb.get_one_frame(&f)) return "";
    const auto v = pbtest::take(f);
    const char* kind = v.type == 1 ? "K" : v.type == 0 ? "V" : v.type == 2 ? "A" : "T";
    return kind + std::to_string(v.time);
  }
  std::vector<std::string> rest() {
    std::vector<std::string> out;
    for (std::string s = next(); !s.empty() && out.size() < 1000; s = next()) out.push_back(s);
    return out;
  }
  local_playback_r pb;
};

std::string v2_file(uint64_t t0) {
  qvtest::qvv_v2_layout l;
  l.start_time = t0;
  l.end_time = t0 + 90;
  l.records = {{1, t0, qvv_video_data(10, 1), {}},       {2, t0, bytes_t(8, 2), {}},
               {0, t0 + 40, qvv_video_data(10, 3), {}},  {2, t0 + 20, bytes_t(8, 2), {}},
               {2, t0 + 60, bytes_t(8, 2), {}},          {0, t0 + 80, qvv_video_data(10, 4), {}},
               {9, t0 + 90, bytes_t{'o', 's', 'd'}, {}}, {2, t0 + 95, bytes_t(8, 2), {}}};
  return pbtest::put_file("pull" + std::to_string(t0) + ".qvv", qvtest::build_qvv_v2(l));
}

// Times come relative to the first frame; audio goes first only when it
// is strictly older than the front picture.
TEST(PlaybackPull, FramesComeInTimeOrder) {
  pull_playback p(v2_file(1000000000000ull));
  EXPECT_EQ(p.rest(),
            (std::vector<std::string>{"K0", "A0", "A20", "V40", "A60", "V80", "T90", "A95"}));
  EXPECT_EQ(p.next(), "") << "dry after the end";
  EXPECT_TRUE(p.pb.start()) << "start answers in pull mode, and does nothing";
  p.pb.set_position(0);
  EXPECT_EQ(p.next(), "K0") << "positioning starts the refill again";
}

TEST(PlaybackPull, EachPlaybackHasItsOwnQueues) {
  pull_playback a(v2_file(5000));
  pull_playback b(v2_file(7000));
  EXPECT_EQ(a.next(), "K0");
  EXPECT_EQ(b.next(), "K0");
  b.pb.set_position(50);  // empties b's queues only
  EXPECT_EQ(a.next(), "A0");
  EXPECT_EQ(a.next(), "A20");
}

TEST(PlaybackPull, PositionFollowsThePictures) {
  auto l = pbtest::v3_file({{1, 0}, {0, 30000}, {0, 120000}});
  pull_playback p(pbtest::put_file("position.qvv", qvtest::build_qvv_v3(l)));
  EXPECT_EQ(p.next(), "K0");
  EXPECT_EQ(p.next(), "V30000");
  EXPECT_DOUBLE_EQ(p.pb.get_position(), 25.0);
}

// The index lands behind the target: back to a picture before it, then on
// to the next key picture, which is played and not skipped.
TEST(PlaybackPull, PositioningBackwardsThenForwardToAKeyPicture) {
  auto l = pbtest::v3_file({{1, 0}, {0, 4000}, {0, 8000}, {1, 12000}, {0, 16000}, {0, 20000}});
  const auto offsets = qvtest::qvv_record_offsets(3, l.records);
  // The writer's index: the key run at 0 until the run at 12000 comes.
  const uint32_t run = offsets[3] - 224;
  l.index = {0, 0, 0, run, run, run};
  pull_playback p(pbtest::put_file("backwards.qvv", qvtest::build_qvv_v3(l)));
  p.pb.set_position(50);  // 10000 ms; the fourth entry names the key at 12000
  EXPECT_DOUBLE_EQ(p.pb.get_position(), 60.0);
  EXPECT_EQ(p.rest(), (std::vector<std::string>{"K12000", "V16000", "V20000"}));
}

// A recording whose only picture time is the first one has no duration.
TEST(PlaybackPull, NoDurationMeansPositionZero) {
  qvtest::qvv_v2_layout l;
  l.records = {{1, 500, qvv_video_data(10, 1), {}}, {0, 500, qvv_video_data(10, 2), {}}};
  pull_playback p(pbtest::put_file("flat.qvv", qvtest::build_qvv_v2(l)));
  EXPECT_EQ(p.next(), "K0");
  EXPECT_EQ(p.pb.get_position(), 0.0);
}

// An end time near the top of 64 bits gives a duration whose seek target
// (duration times percent) fits no integer: the reader bounds the duration
// it reports, and positioning stays defined and plays on from the file.
TEST(PlaybackPull, AHugeEndTimeIsBounded) {
  qvtest::qvv_v2_layout v2;
  v2.start_time = 1000;
  v2.end_time = ~0ull;
  v2.records = {{1, 1000, qvv_video_data(10, 1), {}}, {0, 1040, qvv_video_data(10, 2), {}}};
  // Version 3 takes its end time only from a record at that time, which
  // lies beyond the bounded duration and is not played.
  auto v3 = pbtest::v3_file({{1, 0}, {0, 40}, {0, ~0ull - 1 - 5000}});
  ASSERT_EQ(v3.end_time, ~0ull - 1);
  const std::vector<std::pair<std::string, bytes_t>> files = {
      {"huge2.qvv", qvtest::build_qvv_v2(v2)}, {"huge3.qvv", qvtest::build_qvv_v3(v3)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = pbtest::put_file(name, bytes);
    playback_file_info_t info{};
    ASSERT_TRUE(pbtest::open_reader(path, &info));
    const uint64_t duration = info.duration;
    EXPECT_EQ(duration, utility::QVV_MAX_DURATION_MS);
    pull_playback p(path);
    // Both frames lie before 1 % of the duration: every position past 0
    // lands at the end.
    for (double percent : {100.0, 99.9, 50.0, 1.0}) {
      p.pb.set_position(percent);
      EXPECT_DOUBLE_EQ(p.pb.get_position(), 100.0) << percent;
    }
    p.pb.set_position(0);
    EXPECT_EQ(p.rest(), (std::vector<std::string>{"K0", "V40"}));
  }
}

}  // namespace
