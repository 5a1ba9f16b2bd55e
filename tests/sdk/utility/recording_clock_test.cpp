// The recording's time line against the clocks that stamp its frames: the
// files of sane clocks stay as they were, and a camera clock that jumps
// costs no frame, no length and no seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sdk/runtime/virtual_clock.h"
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
  // When it reaches the phone, in ms on the clip's time line: fed in real
  // time, the phone's clock is stepped to it before the frame is handed.
  uint64_t at = 0;
};

enum class feed { at_once, real_time };

// Writes `frames` to a new file as a device delivers them (a frame the
// writer refuses is left out); the seconds reported after the last frame
// go to *seconds. In real time the writer reads a virtual clock that moves
// to each frame's arrival (never back).
void write_clip(const std::string& path, const std::vector<clip_frame>& frames,
                uint32_t* seconds = nullptr, feed how = feed::real_time) {
  local_record_r w;
  ASSERT_TRUE(w.create());
  const retained<bas::virtual_clock_t*> clock = bas::virtual_clock_t::make(0);
  if (how == feed::real_time) w.set_clock(clock.get());
  ASSERT_EQ(w.init(rectest::make_param(path)), 0u);
  uint32_t secs = 0;
  for (const clip_frame& c : frames) {
    if (how == feed::real_time) clock->advance(static_cast<int64_t>(c.at) - clock->now_ms());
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
// Each frame reaches the phone at its time on the pictures' clock.
std::vector<clip_frame> ruled_clip(int64_t audio_offset) {
  std::vector<clip_frame> out;
  for (uint64_t i = 0; i < 500; ++i) {
    const uint64_t v = T0 + 40 * i;
    const auto fill = static_cast<uint8_t>(i);
    if (i % 25 == 0) {
      out.push_back({1, v, bytes_t(10, 0x67), v - T0});
      out.push_back({1, v, bytes_t(5, 0x68), v - T0});
      out.push_back({1, v, bytes_t(1500 + i, fill), v - T0});
    } else {
      out.push_back({0, v, bytes_t(200 + (i * 37) % 300, fill), v - T0});
    }
    uint64_t a = v + 20 + (i * 7) % 13 - 6;
    if (i % 100 == 50) a -= 70;
    out.push_back({6, a + static_cast<uint64_t>(audio_offset),
                   bytes_t(320, static_cast<uint8_t>(0xFF - fill)), a - T0});
  }
  return out;
}

// Files of sane clocks are written byte for byte as before the writer
// learnt clock jumps, handed in real time and all at once. The sizes and
// FNV-1a hashes were taken from the files that writer made of these very
// clips (the clip is made by rule, so its files never change). Audio
// behind the pictures begins before the first frame: its first seconds
// are refused, as they always were. A picture a few seconds off, or a run
// of them, keeps its own time.
TEST(RecordingClockSane, FilesAreWrittenAsBefore) {
  struct sane_case {
    const char* what;
    int64_t audio_offset;
    size_t size;
    uint64_t hash;
    uint64_t pictures_off = 0;  // added to the stamps of the pictures hit
    uint64_t hit_ms = 0;        // how long a span of pictures from 4.4 s is hit
  };
  constexpr uint64_t k_back_4_s = uint64_t{0} - 4000;
  for (const sane_case& c :
       {sane_case{"audio with the pictures", 0, 397736, 0xfd9915d419166b34},
        sane_case{"audio 2 s ahead of the pictures", 2000, 397740, 0xd6fa081bc8ea66f9},
        sane_case{"audio 2 s behind the pictures", -2000, 379784, 0xc3fa90e9210f91f0},
        sane_case{"audio 4 s ahead of the pictures", 4000, 397740, 0x143b5c5255637d80},
        sane_case{"audio 4 s behind the pictures", -4000, 362536, 0xec55b2edb8bcb9e7},
        sane_case{"a picture 3 s ahead", 0, 397736, 0x4c22545256e16108, 3000, 1},
        sane_case{"a picture 4 s back", 0, 397736, 0xe682deb241762594, k_back_4_s, 1},
        sane_case{"a run of pictures 4 s back", 0, 397736, 0xf4cf88b3858f6b9c, k_back_4_s,
                  1000}}) {
    std::vector<clip_frame> clip = ruled_clip(c.audio_offset);
    for (clip_frame& f : clip)
      if (f.frame_type != 6 && f.at >= 4400 && f.at < 4400 + c.hit_ms) f.stamp += c.pictures_off;
    for (feed how : {feed::real_time, feed::at_once}) {
      SCOPED_TRACE(std::string(c.what) + (how == feed::real_time ? ", real time" : ", at once"));
      const std::string path = rectest::test_file("sane.qvv");
      write_clip(path, clip, nullptr, how);
      const bytes_t got = qvtest::read_file_bytes(path);
      EXPECT_EQ(got.size(), c.size);
      EXPECT_EQ(qvtest::fnv1a64(got), c.hash) << std::hex << qvtest::fnv1a64(got);
    }
  }
}

// Frames handed faster than real time (a stored stream) keep each step up
// to the tolerance; a longer step is taken for a jump.
TEST(RecordingClockAtOnce, StepsUpToTheToleranceAreKept) {
  using utility::RECORD_AHEAD_TOLERANCE_MS;
  for (auto [step, kept] : {std::pair{RECORD_AHEAD_TOLERANCE_MS - 40, true},
                            std::pair{RECORD_AHEAD_TOLERANCE_MS + 40, false}}) {
    SCOPED_TRACE(step);
    std::vector<clip_frame> clip = ruled_clip(0);
    for (clip_frame& f : clip)
      if (f.at >= 8000) f.stamp += step;
    const std::string path = rectest::test_file("at_once.qvv");
    uint32_t seconds = 0;
    write_clip(path, clip, &seconds, feed::at_once);
    qvtest::qvv_v3_parsed p;
    std::string why;
    ASSERT_TRUE(qvtest::parse_qvv_v3(qvtest::read_file_bytes(path), &p, &why)) << why;
    EXPECT_EQ(p.records.size(), clip.size());
    // The last picture lies at 19960 ms, its sound a few ms after it.
    const uint64_t length = p.end_time - p.start_time;
    const uint64_t want = 19960 + (kept ? step : 0);
    EXPECT_GE(length, want);
    EXPECT_LE(length, want + 40);
  }
}

// 16 s of libx264 pictures as the simulated camera sends them (parameter
// sets and a key picture every second, stamps 40 ms apart), encoded once
// for every case.
const std::vector<qvsim::media_frame_t>& camera_media() {
  static const std::vector<qvsim::media_frame_t> media = [] {
    qvtest::h264_stream_spec spec;
    spec.frames = 400;
    spec.gop = spec.fps;
    std::string error;
    const bytes_t stream = qvtest::make_h264_stream(spec, &error);
    EXPECT_FALSE(stream.empty()) << error;
    return qvsim::camera_media(qvtest::camera_frames(stream), spec.fps);
  }();
  return media;
}

// The first 10 s of the camera's clip, and from 2 s on an audio frame
// behind each picture, 20 ms later and `audio_offset` ms off the pictures'
// clock. Each frame reaches the phone at its time on the pictures' clock.
std::vector<clip_frame> camera_clip(int64_t audio_offset) {
  const std::vector<qvsim::media_frame_t>& media = camera_media();
  std::vector<clip_frame> out;
  const uint64_t first = media.empty() ? 0 : media.front().timestamp;
  uint64_t last = first;
  for (const qvsim::media_frame_t& m : media) {
    const uint64_t ms = m.timestamp - first;
    if (ms >= 10000) {
      // without the parameter sets of the key picture left out
      while (!out.empty() && out.back().frame_type == 1) out.pop_back();
      break;
    }
    out.push_back({m.frame_type, T0 + ms, bytes_t(m.payload.begin(), m.payload.end()), ms});
    // Parameter sets carry the stamp of the picture before them.
    const bool picture = m.timestamp > last;
    last = m.timestamp;
    if (picture && ms >= 2000)
      out.push_back({6, T0 + ms + 20 + static_cast<uint64_t>(audio_offset),
                     bytes_t(320, static_cast<uint8_t>(ms / 40)), ms + 20});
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
  std::map<double, size_t> seeks;  // percent -> the clip's frame a seek finds first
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
  for (double percent : {10.0, 50.0, 90.0}) {
    ASSERT_TRUE(r->seek(percent));
    playback_frame_info_ f{};
    ASSERT_TRUE(r->next_frame(&f, true));
    pbtest::frame_v v = pbtest::take(f);
    // A seek before the first index entry's time starts at the first
    // record, which may be sound: the key run is the first picture then.
    if (v.type == PLAYBACK_FRAME_AUDIO && !out->frames.empty() && v == out->frames.front()) {
      while (v.type == PLAYBACK_FRAME_AUDIO && r->next_frame(&f, true)) v = pbtest::take(f);
    }
    ASSERT_EQ(v.type, 1) << percent << "%: a seek lands on a key run";
    ASSERT_TRUE(which.count(v.data)) << percent;
    out->seeks[percent] = which[v.data];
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
  // A real gap is a stall of the link: its frames reach the phone that
  // much later.
  if (c.gap && static_cast<int64_t>(c.delta) > 0)
    for (size_t i = from; i < in.size(); ++i) in[i].at += c.delta;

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
    EXPECT_EQ(got.seeks, ref.seeks);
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


// The camera's whole clip as the app records it: an A-law frame with every
// picture, stamped by the camera's clock. Pictures first: the sound 20 ms
// after its picture; sound first: the sound of the 40 ms before a picture,
// handed before it. Each frame reaches the phone at its stamp's time.
std::vector<clip_frame> live_clip(bool sound_first) {
  const std::vector<qvsim::media_frame_t>& media = camera_media();
  std::vector<clip_frame> out;
  const uint64_t first = media.empty() ? 0 : media.front().timestamp;
  uint64_t last = first;
  std::vector<clip_frame> group;  // a picture with the parameter sets before it
  for (const qvsim::media_frame_t& m : media) {
    const uint64_t ms = m.timestamp - first;
    group.push_back({m.frame_type, T0 + ms, bytes_t(m.payload.begin(), m.payload.end()), ms});
    // Parameter sets carry the stamp of the picture before them.
    const bool picture = m.timestamp > last;
    last = m.timestamp;
    if (!picture) continue;
    const uint64_t a = sound_first ? ms - 40 : ms + 20;
    const clip_frame sound{6, T0 + a, bytes_t(320, static_cast<uint8_t>(ms / 40)), a};
    if (sound_first) out.push_back(sound);
    out.insert(out.end(), group.begin(), group.end());
    if (!sound_first) out.push_back(sound);
    group.clear();
  }
  return out;
}

// What happens to the clip on its way to the phone.
enum class trip {
  one_picture,    // one picture stamped `delta` off
  run,            // the pictures of 2.4 s stamped `delta` off
  five_pictures,  // five single pictures, 2 s apart, stamped `delta` off
  first_picture,  // the first key run stamped `delta` off
  all_pictures,   // the pictures' clock `delta` off the sound's from the start
  stepped,        // the camera's clock stepped by `delta` for good
  one_sound,      // one audio frame stamped `delta` off
  stall,          // no frame arrives for `delta`: the camera's time runs on
  held,           // the frames of `delta` held, then handed at once
  late,           // the frames `delta` late for `span` ms, then the backlog dropped
};

struct excursion_case {
  const char* name;
  trip what;
  uint64_t delta;            // modulo 2^64
  bool keeps_own_time = false;  // the frames stamped off lie at their stamps
  uint64_t span = 0;
  uint64_t stall_at = 0;  // and from here on the link stalled for 30 s
};

void PrintTo(const excursion_case& c, std::ostream* os) { *os << c.name; }

class RecordingClockExcursion
    : public ::testing::TestWithParam<std::tuple<excursion_case, bool>> {};

constexpr uint64_t k_at = 6000;  // where the trip begins on the clip's time line

// Every frame handed in reads back in order, each within 1 s of its time
// on the clip's true time line (its stamp without the clock's excursion,
// later by a real stall; a frame that keeps its own time at its stamp),
// so that the length is the true one and pictures and sound stay
// together; and a seek lands on the key run that the true time line puts
// there.
TEST_P(RecordingClockExcursion, CostsNoTime) {
  const excursion_case& c = std::get<0>(GetParam());
  const bool sound_first = std::get<1>(GetParam());
  const std::vector<clip_frame> clip = live_clip(sound_first);
  ASSERT_GT(clip.size(), 700u);
  auto is_picture = [&](size_t i) { return clip[i].frame_type != 6; };
  // The first frame in handing order at or after `ms` on the time line,
  // of the kinds `pick` takes.
  auto first_from = [&](uint64_t ms, auto pick) {
    size_t i = 0;
    while (i < clip.size() && (clip[i].at < ms || !pick(i))) ++i;
    return i;
  };
  auto any = [](size_t) { return true; };
  auto single_picture = [&](size_t i) { return clip[i].frame_type == 0; };
  auto sound = [&](size_t i) { return clip[i].frame_type == 6; };

  // Which frames get another stamp, and the true times.
  std::vector<bool> hit(clip.size(), false), dropped(clip.size(), false);
  std::vector<uint64_t> truth(clip.size());
  std::vector<clip_frame> in = clip;
  for (size_t i = 0; i < clip.size(); ++i) truth[i] = clip[i].at;
  const size_t from = first_from(k_at, any);
  ASSERT_LT(from, clip.size());
  switch (c.what) {
    case trip::one_picture:
      hit[first_from(k_at, single_picture)] = true;
      break;
    case trip::run:
      for (size_t i = first_from(k_at, is_picture); i < first_from(k_at + 2400, any); ++i)
        hit[i] = is_picture(i);
      break;
    case trip::five_pictures:
      for (uint64_t ms = 3000; ms <= 11000; ms += 2000) hit[first_from(ms, single_picture)] = true;
      break;
    case trip::first_picture:  // up to the first key picture, behind its parameter sets
      for (size_t i = 0; i < clip.size(); ++i) {
        hit[i] = is_picture(i);
        if (clip[i].frame_type == 1 && clip[i].at > 0) break;
      }
      break;
    case trip::all_pictures:
      for (size_t i = 0; i < clip.size(); ++i) hit[i] = is_picture(i);
      break;
    case trip::stepped:
    case trip::stall:
      for (size_t i = from; i < clip.size(); ++i) hit[i] = true;
      break;
    case trip::one_sound:
      hit[first_from(k_at, sound)] = true;
      break;
    case trip::held:
      for (size_t i = from; i < clip.size() && clip[i].at < k_at + c.delta; ++i)
        in[i].at = k_at + c.delta;
      break;
    case trip::late:
      for (size_t i = from; i < clip.size() && clip[i].at < k_at + c.span; ++i) {
        in[i].at += c.delta;
        dropped[i] = clip[i].at >= k_at + c.span - c.delta;
      }
      break;
  }
  size_t hits = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    if (!hit[i]) continue;
    ++hits;
    in[i].stamp += c.delta;
    if (c.what == trip::stall) in[i].at += c.delta, truth[i] += c.delta;
    if (c.keeps_own_time) truth[i] += c.delta;
  }
  ASSERT_EQ(hits > 0, c.what != trip::held && c.what != trip::late);
  if (c.stall_at > 0) {
    for (size_t i = first_from(c.stall_at, any); i < clip.size(); ++i) {
      in[i].stamp += 30000;
      in[i].at += 30000;
      truth[i] += 30000;
    }
  }

  // What is handed in, and a file of the same frames stamped by the true
  // time line, handed at their times.
  std::vector<clip_frame> handed, ref_in;
  std::vector<uint64_t> want;
  for (size_t i = 0; i < clip.size(); ++i) {
    if (dropped[i]) continue;
    handed.push_back(in[i]);
    ref_in.push_back(clip[i]);
    ref_in.back().stamp = T0 + truth[i];
    ref_in.back().at = truth[i];
    want.push_back(truth[i]);
  }
  // Most cases share their true time line: its file is read once.
  static std::map<std::pair<bool, std::vector<uint64_t>>, read_clip> true_files;
  std::vector<uint64_t> key = truth;
  for (size_t i = 0; i < clip.size(); ++i)
    if (dropped[i]) key[i] = UINT64_MAX;
  read_clip& ref = true_files[{sound_first, key}];
  if (ref.frames.empty()) {
    const std::string ref_path = rectest::test_file("true.qvv");
    write_clip(ref_path, ref_in);
    read_back(ref_path, ref_in, &ref);
  }
  ASSERT_EQ(ref.frames.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(ref.frames[i].time, want[i]) << i;

  const std::string path = rectest::test_file("trip.qvv");
  uint32_t seconds = 0;
  write_clip(path, handed, &seconds);
  read_clip got;
  read_back(path, handed, &got);

  ASSERT_EQ(got.frames.size(), handed.size());
  uint64_t span = 0;
  for (size_t i = 0; i < handed.size(); ++i) {
    ASSERT_EQ(got.frames[i].data, qvtest::qvv_device_frame(handed[i].frame_type, handed[i].stamp,
                                                           handed[i].payload))
        << i;
    const int64_t off = static_cast<int64_t>(got.frames[i].time - want[i]);
    EXPECT_LE(std::abs(off), 1000) << "frame " << i << " lies " << off << " ms off";
    span = std::max(span, got.frames[i].time);
  }
  EXPECT_EQ(got.duration, span);
  EXPECT_LE(std::abs(static_cast<int64_t>(got.duration - ref.duration)), 1000)
      << got.duration << " ms for " << ref.duration;
  EXPECT_EQ(seconds, span / 1000) << "the recording timer";
  EXPECT_EQ(got.seeks, ref.seeks);
}

constexpr uint64_t k_min = 60 * 1000;

INSTANTIATE_TEST_SUITE_P(
    Clip, RecordingClockExcursion,
    ::testing::Combine(
        ::testing::Values(
            excursion_case{"a_picture_6_s_back", trip::one_picture, back(6000)},
            excursion_case{"a_picture_60_s_back", trip::one_picture, back(k_min)},
            excursion_case{"a_picture_9_min_back", trip::one_picture, back(9 * k_min)},
            excursion_case{"a_run_6_s_back", trip::run, back(6000)},
            excursion_case{"a_run_60_s_back", trip::run, back(k_min)},
            excursion_case{"a_run_9_min_back", trip::run, back(9 * k_min)},
            excursion_case{"five_pictures_6_s_back", trip::five_pictures, back(6000)},
            excursion_case{"five_pictures_60_s_back", trip::five_pictures, back(k_min)},
            excursion_case{"five_pictures_9_min_back", trip::five_pictures, back(9 * k_min)},
            excursion_case{"a_picture_60_s_ahead", trip::one_picture, k_min},
            excursion_case{"a_picture_9_min_ahead", trip::one_picture, 9 * k_min},
            excursion_case{"a_run_60_s_ahead", trip::run, k_min},
            excursion_case{"a_run_9_min_ahead", trip::run, 9 * k_min},
            excursion_case{"five_pictures_60_s_ahead", trip::five_pictures, k_min},
            excursion_case{"five_pictures_9_min_ahead", trip::five_pictures, 9 * k_min},
            excursion_case{"a_run_60_s_back_that_returns_after_a_stall", trip::run, back(k_min),
                           false, 0, k_at + 2400},
            excursion_case{"a_run_60_s_ahead_that_returns_after_a_stall", trip::run, k_min, false,
                           0, k_at + 2400},
            excursion_case{"a_picture_3_s_ahead_keeps_its_time", trip::one_picture, 3000, true},
            excursion_case{"a_picture_4_s_back_keeps_its_time", trip::one_picture, back(4000),
                           true},
            excursion_case{"a_run_4_s_back_keeps_its_time", trip::run, back(4000), true},
            excursion_case{"the_first_picture_60_s_back", trip::first_picture, back(k_min)},
            excursion_case{"the_first_picture_60_s_ahead", trip::first_picture, k_min},
            excursion_case{"the_pictures_3_min_ahead_of_the_sound", trip::all_pictures,
                           3 * k_min},
            excursion_case{"the_pictures_3_min_behind_the_sound", trip::all_pictures,
                           back(3 * k_min)},
            excursion_case{"the_clock_stepped_60_s_back", trip::stepped, back(k_min)},
            excursion_case{"the_clock_stepped_60_s_ahead", trip::stepped, k_min},
            excursion_case{"a_sound_frame_9_min_ahead", trip::one_sound, 9 * k_min},
            excursion_case{"a_sound_frame_60_s_back", trip::one_sound, back(k_min)},
            excursion_case{"a_stall_of_60_s", trip::stall, k_min},
            excursion_case{"a_stall_of_9_min", trip::stall, 9 * k_min},
            excursion_case{"5_s_held_then_handed_at_once", trip::held, 5000},
            excursion_case{"3_s_late_for_10_s_then_the_backlog_dropped", trip::late, 3000, false,
                           10000},
            excursion_case{"6_s_late_for_8_s_then_the_backlog_dropped", trip::late, 6000, false,
                           8000}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<excursion_case, bool>>& i) {
      return std::string(std::get<0>(i.param).name) +
             (std::get<1>(i.param) ? "_sound_first" : "_pictures_first");
    });

}  // namespace
