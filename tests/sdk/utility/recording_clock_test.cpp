// The recording's time line against the clocks that stamp its frames: the
// files of sane clocks stay as they were, and a camera clock that jumps
// costs no frame, no length and no seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/device/sim_live_feed.h"
#include "tests/sdk/utility/playback_helpers.h"
#include "tests/support/h264_stream.h"

namespace {

using qvtest::bytes_t;
using rectest::T0;

// One frame handed to the writer.
struct clip_frame {
  uint16_t frame_type;
  uint64_t stamp;
  bytes_t payload;  // after the frame information
};

// Writes `frames` to a new file as a device delivers them (a frame the
// writer refuses is left out); the seconds reported after the last frame
// go to *seconds.
void write_clip(const std::string& path, const std::vector<clip_frame>& frames,
                uint32_t* seconds = nullptr) {
  local_record_r w;
  ASSERT_TRUE(w.create());
  ASSERT_EQ(w.init(rectest::make_param(path)), 0u);
  uint32_t secs = 0;
  for (const clip_frame& c : frames) {
    rectest::frame_t f(c.frame_type, c.stamp,
                       qvtest::qvv_device_frame(c.frame_type, c.stamp, c.payload));
    w.record(&f.rec, &secs);
  }
  if (seconds) *seconds = secs;
  ASSERT_EQ(w.uninit(), 0u);
  w.release();
}

// 20 s made by rule: 25 pictures a second with a key run (parameter sets
// and key picture at one stamp) every second, and an audio frame for each
// picture, `audio_offset` ms off the pictures' clock (audio stamped by the
// phone), a few ms late or early, one in 100 older than the one before.
std::vector<clip_frame> ruled_clip(int64_t audio_offset) {
  std::vector<clip_frame> out;
  for (uint64_t i = 0; i < 500; ++i) {
    const uint64_t v = T0 + 40 * i;
    const auto fill = static_cast<uint8_t>(i);
    if (i % 25 == 0) {
      out.push_back({1, v, bytes_t(10, 0x67)});
      out.push_back({1, v, bytes_t(5, 0x68)});
      out.push_back({1, v, bytes_t(1500 + i, fill)});
    } else {
      out.push_back({0, v, bytes_t(200 + (i * 37) % 300, fill)});
    }
    uint64_t a = v + 20 + static_cast<uint64_t>(audio_offset) + (i * 7) % 13 - 6;
    if (i % 100 == 50) a -= 70;
    out.push_back({6, a, bytes_t(320, static_cast<uint8_t>(0xFF - fill))});
  }
  return out;
}

// Files of sane clocks are written byte for byte as before the writer
// learnt clock jumps. The sizes and FNV-1a hashes were taken from the
// files that writer made of these very clips (the clip is made by rule,
// so its files never change). Audio 2 s behind the pictures begins before
// the first frame: its first 2 s are refused, as they always were.
TEST(RecordingClockSane, FilesAreWrittenAsBefore) {
  struct sane_case {
    const char* what;
    int64_t audio_offset;
    size_t size;
    uint64_t hash;
  };
  for (const sane_case& c :
       {sane_case{"audio with the pictures", 0, 397736, 0xfd9915d419166b34},
        sane_case{"audio 2 s ahead of the pictures", 2000, 397740, 0xd6fa081bc8ea66f9},
        sane_case{"audio 2 s behind the pictures", -2000, 379784, 0xc3fa90e9210f91f0}}) {
    SCOPED_TRACE(c.what);
    const std::string path = rectest::test_file("sane.qvv");
    write_clip(path, ruled_clip(c.audio_offset));
    const bytes_t got = qvtest::read_file_bytes(path);
    EXPECT_EQ(got.size(), c.size);
    EXPECT_EQ(qvtest::fnv1a64(got), c.hash) << std::hex << qvtest::fnv1a64(got);
  }
}

// A real clip, 10 s of libx264 pictures as the simulated camera sends them
// (parameter sets and a key picture every second, stamps 40 ms apart), and
// from 2 s on an audio frame behind each picture, 20 ms later and
// `audio_offset` ms off the pictures' clock.
std::vector<clip_frame> camera_clip(int64_t audio_offset) {
  static const std::vector<qvsim::media_frame_t> media = [] {
    qvtest::h264_stream_spec spec;
    spec.frames = 250;
    spec.gop = spec.fps;
    std::string error;
    const bytes_t stream = qvtest::make_h264_stream(spec, &error);
    EXPECT_FALSE(stream.empty()) << error;
    return qvsim::camera_media(qvtest::camera_frames(stream), spec.fps);
  }();
  std::vector<clip_frame> out;
  const uint64_t first = media.empty() ? 0 : media.front().timestamp;
  uint64_t last = first;
  for (const qvsim::media_frame_t& m : media) {
    const uint64_t ms = m.timestamp - first;
    out.push_back({m.frame_type, T0 + ms, bytes_t(m.payload.begin(), m.payload.end())});
    // Parameter sets carry the stamp of the picture before them.
    const bool picture = m.timestamp > last;
    last = m.timestamp;
    if (picture && ms >= 2000)
      out.push_back({6, T0 + ms + 20 + static_cast<uint64_t>(audio_offset),
                     bytes_t(320, static_cast<uint8_t>(ms / 40))});
  }
  return out;
}

constexpr uint64_t k_day = 24ull * 3600 * 1000;

// Which frames of the clip get another stamp.
enum class hit { none, first, picture, key_picture, audio, from_on, run };

struct jump_case {
  const char* name;
  hit where;
  uint64_t delta;           // added to their stamps, modulo 2^64
  uint64_t from_ms = 3500;  // on the pictures' clock: where the hit frames begin
  int64_t audio_offset = 0;
  int64_t ref_offset = 0;  // the audio offset of the sane clip to compare with
  bool gap = false;        // the frames from there on lie `delta` later than in it
  bool index_taken = true;
  bool then_a_day = false;  // and the second picture from there on a day more
};

void PrintTo(const jump_case& c, std::ostream* os) { *os << c.name; }

struct read_clip {
  std::vector<pbtest::frame_v> frames;
  uint64_t duration = 0;
  std::vector<uint32_t> index;
  size_t seek_50 = 0, seek_90 = 0;  // the clip's frame that a seek finds first
};

// Reads the file back; seeks name the handed-in frame whose bytes come first.
void read_back(const std::string& path, const std::vector<clip_frame>& in, read_clip* out) {
  playback_file_info_t info{};
  uint32_t err = 0;
  auto r = pbtest::open_reader(path, &info, &err);
  ASSERT_TRUE(r) << std::hex << err;
  out->duration = info.duration;
  out->frames = pbtest::read_forward(*r);
  auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
  ASSERT_NE(v3, nullptr);
  out->index = v3->index();
  std::map<bytes_t, size_t> which;
  for (size_t i = in.size(); i-- > 0;)
    which[qvtest::qvv_device_frame(in[i].frame_type, in[i].stamp, in[i].payload)] = i;
  for (auto [percent, at] : {std::pair{50.0, &out->seek_50}, std::pair{90.0, &out->seek_90}}) {
    ASSERT_TRUE(r->seek(percent));
    playback_frame_info_ f{};
    ASSERT_TRUE(r->next_frame(&f, true));
    const pbtest::frame_v v = pbtest::take(f);
    ASSERT_EQ(v.type, 1) << percent << "%: a seek lands on a key run";
    ASSERT_TRUE(which.count(v.data)) << percent;
    *at = which[v.data];
  }
}

class RecordingClockJump : public ::testing::TestWithParam<jump_case> {};

// Every frame handed in is kept, in order; each lies where the same frame
// of the sane clip lies (give or take the frames around a jump), but for a
// real gap, kept; the length is the frames' span; a seek lands on the key
// run that it finds in the sane clip; and the recording timer shows the
// length.
TEST_P(RecordingClockJump, TheTimeLineFollowsTheFrames) {
  const jump_case& c = GetParam();
  const std::vector<clip_frame> ref_in = camera_clip(c.ref_offset);
  std::vector<clip_frame> in = camera_clip(c.audio_offset);
  ASSERT_EQ(in.size(), ref_in.size());
  size_t from = 0;
  while (from < in.size() && (in[from].frame_type == 6 || in[from].stamp < T0 + c.from_ms)) ++from;
  ASSERT_LT(from, in.size());
  if (c.from_ms > 0) {
    ASSERT_EQ(in[from].frame_type, 0) << "the hit frames begin at a picture";
  }
  // Parameter sets carry the stamp of the picture before them: a key
  // picture is a key frame with a later stamp than the frame before it.
  auto is_key_picture = [&](size_t i) {
    return in[i].frame_type == 1 && i > 0 && in[i].stamp > in[i - 1].stamp;
  };
  size_t one = from;  // the frame hit alone
  if (c.where == hit::first) one = 0;
  if (c.where == hit::key_picture)
    while (one < in.size() && !is_key_picture(one)) ++one;
  if (c.where == hit::audio)
    while (one < in.size() && in[one].frame_type != 6) ++one;
  ASSERT_LT(one, in.size());
  size_t hits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const bool hit_here = c.where == hit::from_on ? i >= from
                          : c.where == hit::run   ? i >= from && i < from + 60
                          : c.where == hit::none  ? false
                                                  : i == one;
    if (hit_here) in[i].stamp += c.delta, ++hits;
  }
  if (c.then_a_day) {
    size_t second = from + 1;
    while (second < in.size() && in[second].frame_type == 6) ++second;
    ASSERT_LT(second, in.size());
    in[second].stamp += k_day;
  }
  ASSERT_EQ(hits > 0, c.where != hit::none);

  const std::string ref_path = rectest::test_file("sane.qvv"),
                    path = rectest::test_file("jump.qvv");
  write_clip(ref_path, ref_in);
  uint32_t seconds = 0;
  write_clip(path, in, &seconds);
  read_clip ref, got;
  read_back(ref_path, ref_in, &ref);
  read_back(path, in, &got);
  ASSERT_EQ(ref.frames.size(), ref_in.size());

  ASSERT_EQ(got.frames.size(), in.size());
  uint64_t span = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(got.frames[i].data,
              qvtest::qvv_device_frame(in[i].frame_type, in[i].stamp, in[i].payload))
        << i;
    const int64_t shift = c.gap && i >= from ? static_cast<int64_t>(c.delta) : 0;
    const int64_t off = static_cast<int64_t>(got.frames[i].time - ref.frames[i].time) - shift;
    EXPECT_LE(std::abs(off), 40) << "frame " << i << " lies " << off << " ms off";
    span = std::max(span, got.frames[i].time);
  }
  EXPECT_EQ(got.duration, span);
  if (!c.gap || static_cast<int64_t>(c.delta) > 0) {
    const int64_t kept_gap = c.gap ? static_cast<int64_t>(c.delta) : 0;
    EXPECT_LE(std::abs(static_cast<int64_t>(got.duration - ref.duration) - kept_gap), 1000);
  }
  EXPECT_EQ(seconds, span / 1000) << "the recording timer";
  if (!c.gap) {
    EXPECT_EQ(got.seek_50, ref.seek_50);
    EXPECT_EQ(got.seek_90, ref.seek_90);
  }
  if (c.index_taken) {
    qvtest::qvv_v3_parsed parsed;
    std::string why;
    ASSERT_TRUE(qvtest::parse_qvv_v3(qvtest::read_file_bytes(path), &parsed, &why)) << why;
    EXPECT_EQ(got.index, parsed.index) << "the reader takes the writer's index";
  }
}

constexpr uint64_t back(uint64_t ms) { return uint64_t{0} - ms; }
using utility::RECORD_JUMP_AHEAD_MS;
using utility::RECORD_JUMP_BACK_MS;

INSTANTIATE_TEST_SUITE_P(
    Clip, RecordingClockJump,
    ::testing::Values(
        jump_case{"first_frame_a_day_ahead", hit::first, k_day},
        jump_case{"first_frame_2p40_ms_ahead", hit::first, uint64_t{1} << 40},
        jump_case{"first_frame_past_the_longest_duration", hit::first,
                  utility::QVV_MAX_DURATION_MS + 1},
        jump_case{"a_picture_a_day_ahead", hit::picture, k_day},
        jump_case{"a_picture_half_the_64_bits_away", hit::picture, uint64_t{1} << 63},
        jump_case{"a_key_picture_2p40_ms_ahead", hit::key_picture, uint64_t{1} << 40},
        jump_case{"an_audio_frame_2p53_ms_ahead", hit::audio, utility::QVV_MAX_DURATION_MS},
        jump_case{"clock_set_back_60_s_before_the_start", hit::from_on, back(60000)},
        jump_case{"clock_set_back_60_s_audio_2_s_ahead", hit::from_on, back(60000), 3500, 2000,
                  2000},
        jump_case{"a_run_of_stamps_a_day_ahead", hit::run, k_day},
        jump_case{"a_stall_of_60_s", hit::from_on, 60000, 3500, 0, 0, true},
        jump_case{"a_stall_as_long_as_the_forward_bound", hit::from_on, RECORD_JUMP_AHEAD_MS - 40,
                  3500, 0, 0, true},
        jump_case{"a_stall_of_60_s_then_a_picture_a_day_ahead", hit::from_on, 60000, 3500, 0, 0,
                  true, true, true},
        jump_case{"a_step_just_past_the_forward_bound", hit::from_on, RECORD_JUMP_AHEAD_MS - 39},
        jump_case{"a_step_back_as_long_as_the_back_bound", hit::from_on,
                  back(RECORD_JUMP_BACK_MS + 40), 7990, 0, 0, true},
        jump_case{"a_step_just_past_the_back_bound", hit::from_on, back(RECORD_JUMP_BACK_MS + 41),
                  7990},
        jump_case{"audio_8_s_behind_the_pictures", hit::none, 0, 3500, -8000},
        jump_case{"audio_30_min_ahead_of_the_pictures", hit::none, 0, 3500, 30 * 60 * 1000},
        jump_case{"a_clock_that_wraps_past_2p64", hit::from_on, back(T0 + 5000), 0, 0, 0, false,
                  false}),
    [](const ::testing::TestParamInfo<jump_case>& i) { return std::string(i.param.name); });

}  // namespace
