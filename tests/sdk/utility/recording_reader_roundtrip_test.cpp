// Files written by the record writer, read back by the version 3 reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "sdk/utility/utility_result_codes.h"
#include "tests/sdk/utility/playback_helpers.h"

namespace {

using pbtest::frame_v;
using pbtest::written;
using qvtest::bytes_t;
using rectest::T0;

class ReaderRoundTrip : public rectest::writer_fixture {
 protected:
  // Frames of every kind the writer takes, including a key-picture run of
  // three frames, audio of both kinds and a picture of 5 payload bytes.
  void write_recording() {
    path = rectest::test_file("round.qvv");
    ASSERT_EQ(rec.init(rectest::make_param(path)), 0u);
    frames = {
        {1, 0, pbtest::v3_picture(1, T0, 6, 0x11)},   // key run: record type 1
        {1, 0, pbtest::v3_picture(1, T0, 3, 0x12)},   // type 2
        {1, 0, pbtest::v3_picture(1, T0, 40, 0x13)},  // type 2
        {5, 20, qvtest::qvv_device_frame(5, T0 + 20, bytes_t(33, 0x55))},
        {0, 40, pbtest::v3_picture(0, T0 + 40, 24, 0x14)},
        {6, 60, qvtest::qvv_device_frame(6, T0 + 60, bytes_t(32, 0x66))},
        {0, 80, qvtest::qvv_device_frame(0, T0 + 80, bytes_t{0, 0, 0, 1, 9})},  // 21 bytes
        {1, 3200, pbtest::v3_picture(1, T0 + 3200, 50, 0x15)},
        {0, 3240, pbtest::v3_picture(0, T0 + 3240, 30, 0x16)},
    };
    for (auto& w : frames) {
      rectest::frame_t f(w.frame_type, T0 + w.rel, w.bytes);
      uint32_t s = 0;
      ASSERT_EQ(rec.record(&f.rec, &s), 0u);
    }
    ASSERT_EQ(rec.uninit(), 0u);
  }

  std::vector<frame_v> expected() const {
    std::vector<frame_v> out;
    for (const auto& w : frames) out.push_back(pbtest::read_back(w));
    return out;
  }

  std::string path;
  std::vector<written> frames;
};

TEST_F(ReaderRoundTrip, EveryRecordTypeComesBackInOrder) {
  write_recording();
  playback_file_info_t info{};
  uint32_t err = 0;
  auto r = pbtest::open_reader(path, &info, &err);
  ASSERT_TRUE(r) << std::hex << err;
  EXPECT_EQ(info.version, 3u);
  const uint64_t duration = info.duration;  // packed: no reference to it
  EXPECT_EQ(duration, 3240u);
  EXPECT_EQ(info.video_format, 1u);
  EXPECT_EQ(info.video_width, 704u);
  EXPECT_EQ(info.video_height, 576u);
  EXPECT_EQ(info.video_fps, 25u);
  EXPECT_EQ(info.audio_format, 5u);
  EXPECT_EQ(info.audio_channels, 1u);
  EXPECT_EQ(info.audio_sample_rate, 8000u);
  EXPECT_STREQ(info.device_sn, "SN-1");
  EXPECT_STREQ(info.device_name, "cam");
  EXPECT_EQ(r->first_frame_time(), 0u);

  // The last record carries the end time and is returned as well.
  EXPECT_EQ(pbtest::read_forward(*r), expected());
  playback_frame_info_ f{};
  EXPECT_FALSE(r->next_frame(&f, true));
  EXPECT_FALSE(r->next_frame(&f, true)) << "the end stays the end";
}

TEST_F(ReaderRoundTrip, DataBlocksIncludeThePadding) {
  write_recording();
  auto r = pbtest::open_reader(path);
  ASSERT_TRUE(r);
  playback_frame_info_ f{};
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(r->next_frame(&f, true));
    if (i < 6) mem_free(f.data);
  }
  // 21 data bytes: a block of 24, its last three bytes the zero padding
  // (an overread here is what the sanitizer catches).
  ASSERT_EQ(f.length, 21);
  EXPECT_EQ(f.data[20], 9);
  EXPECT_EQ(f.data[21] | f.data[22] | f.data[23], 0);
  mem_free(f.data);
}

TEST_F(ReaderRoundTrip, BackwardsFindsThePicturesAsWritten) {
  write_recording();
  auto r = pbtest::open_reader(path);
  ASSERT_TRUE(r);
  playback_frame_info_ f{};
  EXPECT_FALSE(r->prev_frame(&f, false)) << "nothing before the first record";

  const std::vector<frame_v> all = pbtest::read_forward(*r);
  ASSERT_EQ(all.size(), frames.size());
  std::vector<frame_v> pictures;
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->type != 2 && it->data.size() > 16 && it->data[16] == 0 && it->data[19] == 1)
      pictures.push_back(*it);
  // The 21-byte picture's start code sits right behind its frame
  // information too; every picture comes back, newest first.
  EXPECT_EQ(pbtest::read_backward(*r), pictures);
  EXPECT_EQ(pictures.size(), 7u);

  // After stepping back, reading forwards again starts at the found head.
  ASSERT_TRUE(r->next_frame(&f, true));
  EXPECT_EQ(pbtest::take(f), all.front());
}

TEST_F(ReaderRoundTrip, SeekGoesThroughTheIndex) {
  write_recording();
  auto r = pbtest::open_reader(path);
  ASSERT_TRUE(r);
  auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
  ASSERT_NE(v3, nullptr);
  playback_frame_info_ f{};

  // The second entry (3000 ms on) names the key run at 3200.
  ASSERT_TRUE(r->seek(100));
  ASSERT_TRUE(r->next_frame(&f, false));
  EXPECT_EQ(f.time, 3200u);
  EXPECT_EQ(f.type, 1);
  const uint64_t there = r->position();

  EXPECT_FALSE(r->seek(101));
  EXPECT_FALSE(r->seek(-0.5));
  EXPECT_EQ(r->position(), there) << "a refused seek changes nothing";

  ASSERT_TRUE(r->seek(50));  // 1620 ms: the first entry
  ASSERT_TRUE(r->next_frame(&f, false));
  EXPECT_EQ(f.time, 0u);
}

// A key picture of several MiB (4K at a high bit rate) is recorded with the
// rest of its group, and read back forwards, backwards and through the
// index, although it is longer than a read window.
TEST_F(ReaderRoundTrip, LargeKeyPictureAndItsGroupAreKept) {
  path = rectest::test_file("large_key.qvv");
  ASSERT_EQ(rec.init(rectest::make_param(path)), 0u);
  const size_t big = 3 * utility::QVV_READ_CHUNK + 5;
  frames = {
      {1, 0, pbtest::v3_picture(1, T0, 200, 0x21)},
      {0, 40, pbtest::v3_picture(0, T0 + 40, 300, 0x22)},
      {1, 3000, pbtest::v3_picture(1, T0 + 3000, big, 0x23)},
      {1, 3000, pbtest::v3_picture(1, T0 + 3000, utility::QVV_READ_CHUNK, 0x24)},
      {5, 3010, qvtest::qvv_device_frame(5, T0 + 3010, bytes_t(160, 0x55))},
      {0, 3040, pbtest::v3_picture(0, T0 + 3040, 900, 0x25)},
      {0, 3080, pbtest::v3_picture(0, T0 + 3080, 800, 0x26)},
  };
  for (auto& w : frames) {
    rectest::frame_t f(w.frame_type, T0 + w.rel, w.bytes);
    uint32_t s = 0;
    ASSERT_EQ(rec.record(&f.rec, &s), 0u) << w.rel;
  }
  ASSERT_EQ(rec.uninit(), 0u);

  auto r = pbtest::open_reader(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(pbtest::read_forward(*r), expected());

  std::vector<frame_v> pictures;
  for (const frame_v& f : expected())
    if (f.type != 2) pictures.insert(pictures.begin(), f);
  EXPECT_EQ(pbtest::read_backward(*r), pictures);

  // The second index entry names the large key run.
  ASSERT_TRUE(r->seek(100));
  playback_frame_info_ f{};
  ASSERT_TRUE(r->next_frame(&f, true));
  EXPECT_EQ(pbtest::take(f), expected()[2]);
  ASSERT_TRUE(r->next_frame(&f, true));
  EXPECT_EQ(pbtest::take(f), expected()[3]);
  r.reset();
  std::filesystem::remove(path);
}

// One frame stamped past the longest duration a reader takes (a device
// clock that jumped, a damaged stamp), whatever its kind, is a jump: it
// comes at its kind's pace after the last frame of its kind (a picture
// 1000 ms on; audio, which has no pace yet, at once), and the frames of
// its kind behind it follow it. Every frame is played, from the finished
// file and from one never finished, through the index too, and the
// duration is the time of the latest frame.
TEST(ReaderBadStamp, OneStampPastTheBoundLosesNoFrame) {
  constexpr uint64_t bound = utility::QVV_MAX_DURATION_MS;
  const std::vector<written> before = {
      {1, 0, pbtest::v3_picture(1, T0, 30, 0x21)},
      {1, 0, pbtest::v3_picture(1, T0, 12, 0x22)},
      {5, 20, qvtest::qvv_device_frame(5, T0 + 20, bytes_t(32, 0x55))},
      {0, 1040, pbtest::v3_picture(0, T0 + 1040, 24, 0x23)},
      {0, 2040, pbtest::v3_picture(0, T0 + 2040, 25, 0x24)},
  };
  const std::vector<written> after = {
      {5, 3000, qvtest::qvv_device_frame(5, T0 + 3000, bytes_t(33, 0x56))},
      {1, 3200, pbtest::v3_picture(1, T0 + 3200, 40, 0x25)},
      {1, 3200, pbtest::v3_picture(1, T0 + 3200, 13, 0x26)},
      {0, 3240, pbtest::v3_picture(0, T0 + 3240, 26, 0x27)},
      {6, 6400, qvtest::qvv_device_frame(6, T0 + 6400, bytes_t(31, 0x66))},
  };
  // The times written, the bad frame's sixth, for a bad picture and for
  // bad audio: the frames behind it are back on the first clock.
  const std::vector<uint64_t> picture_times = {0,    0,    20,   1040, 2040, 3040,
                                               3000, 3200, 3200, 3240, 6400};
  const std::vector<uint64_t> audio_times = {0,    0,    20,   1040, 2040, 20,
                                             3000, 3200, 3200, 3240, 6400};

  struct stamp_t {
    const char* what;
    uint64_t ts;
  };
  for (const uint16_t bad_type : {uint16_t{0}, uint16_t{1}, uint16_t{5}}) {
    for (const stamp_t& bad : {stamp_t{"1 ms past 2^53 ms", T0 + bound + 1},
                               stamp_t{"2^62 ms on", T0 + (uint64_t{1} << 62)},
                               stamp_t{"the top of 64 bits", ~uint64_t{0}}}) {
      SCOPED_TRACE(std::string(bad.what) + ", frame type " + std::to_string(bad_type));
      const std::vector<uint64_t>& times = bad_type == 5 ? audio_times : picture_times;
      // The key run behind the bad stamp, record 7; a bad key frame begins
      // it, as record 5.
      const size_t key_after = bad_type == 1 ? 5 : 7;
      const uint64_t latest = *std::max_element(times.begin(), times.end());
      std::vector<frame_v> expected;
      for (const written& w : before) expected.push_back(pbtest::read_back(w));
      const written jumped_in{bad_type, 0,
                              qvtest::qvv_device_frame(bad_type, bad.ts, bytes_t(20, 0xAB))};
      expected.push_back(pbtest::read_back(jumped_in));
      for (const written& w : after) expected.push_back(pbtest::read_back(w));
      for (size_t i = 0; i < expected.size(); ++i) expected[i].time = times[i];

      const std::string path = rectest::test_file("bad_stamp.qvv");
      local_record_r w;
      ASSERT_TRUE(w.create());
      ASSERT_EQ(w.init(rectest::make_param(path)), 0u);
      uint32_t secs = 0;
      for (const written& in : before) {
        rectest::frame_t f(in.frame_type, T0 + in.rel, in.bytes);
        ASSERT_EQ(w.record(&f.rec, &secs), 0u) << in.rel;
      }
      rectest::frame_t jumped(bad_type, bad.ts, 20);
      secs = 77;
      EXPECT_EQ(w.record(&jumped.rec, &secs), 0u);
      EXPECT_EQ(secs, *std::max_element(times.begin(), times.begin() + 6) / 1000)
          << "the seconds recorded so far";
      for (const written& in : after) {
        rectest::frame_t f(in.frame_type, T0 + in.rel, in.bytes);
        ASSERT_EQ(w.record(&f.rec, &secs), 0u) << in.rel;
      }
      EXPECT_EQ(secs, latest / 1000);
      // What a kill leaves: every record is in the file as it comes.
      const bytes_t never_finished = qvtest::read_file_bytes(path);
      ASSERT_EQ(w.uninit(), 0u);
      w.release();

      qvtest::qvv_v3_parsed parsed;
      std::string why;
      ASSERT_TRUE(qvtest::parse_qvv_v3(qvtest::read_file_bytes(path), &parsed, &why)) << why;
      ASSERT_EQ(parsed.records.size(), expected.size());
      EXPECT_EQ(parsed.end_time, T0 + latest);
      EXPECT_EQ(parsed.duration_s, latest / 1000);
      EXPECT_EQ(parsed.records[key_after].type, utility::QVV_V3_KEY_RUN_FIRST);
      // The first entry names the first key run; the last one the key run
      // behind the bad stamp. The first frame at 3000 ms or later (the bad
      // picture, or the audio behind bad audio) makes an entry too, which
      // names the first run, or the one a bad key frame begins.
      const std::vector<uint32_t> index = {0, parsed.offsets[key_after == 5 ? 5 : 0],
                                           parsed.offsets[key_after]};
      EXPECT_EQ(parsed.index, index);

      using read_t = std::pair<const char*, std::string>;
      for (const auto& [what, file] :
           {read_t{"finished", path},
            read_t{"never finished", pbtest::put_file("cut.qvv", never_finished)}}) {
        SCOPED_TRACE(what);
        playback_file_info_t info{};
        uint32_t err = 0;
        auto r = pbtest::open_reader(file, &info, &err);
        ASSERT_TRUE(r) << std::hex << err;
        const uint64_t duration = info.duration;
        EXPECT_EQ(duration, latest);
        auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
        ASSERT_NE(v3, nullptr);
        EXPECT_EQ(v3->index(), index);
        EXPECT_EQ(pbtest::read_forward(*r), expected);
        ASSERT_TRUE(r->seek(100));
        playback_frame_info_ f{};
        ASSERT_TRUE(r->next_frame(&f, true));
        EXPECT_EQ(pbtest::take(f), expected[key_after]);
      }

      // The player shows the same duration and plays every frame.
      local_playback_r pb;
      ASSERT_TRUE(pb.create());
      uint64_t duration = 0;
      ASSERT_EQ(pbtest::init_pull(pb, path, &duration), 0u);
      EXPECT_EQ(duration, latest);
      std::vector<std::pair<int32_t, uint64_t>> played, want;
      playback_frame_info_ f{};
      while (played.size() < 100 && pb.get_one_frame(&f)) {
        const frame_v v = pbtest::take(f);
        played.emplace_back(v.type, v.time);
      }
      for (const frame_v& v : expected) want.emplace_back(v.type, v.time);
      // The player plays in time order.
      std::stable_sort(want.begin(), want.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
      EXPECT_EQ(played, want);
      pb.uninit();
      pb.release();
    }
  }
}

TEST(ReaderIndex, BadEntriesAreNeverFollowed) {
  // Entry 1 is replaced by each bad value in turn. The writer's index for
  // these records names the key run at 3100 there: a file with another
  // entry is read by the index its records give.
  const auto make = [](uint32_t entry) {
    auto l = pbtest::v3_file({{1, 0}, {0, 40}, {1, 3100}, {0, 3200}});
    const auto offsets = qvtest::qvv_record_offsets(3, l.records);
    l.index = {0, entry};
    return std::make_pair(l, offsets);
  };
  const auto good = make(0);
  const uint32_t third = good.second[2] - 224;
  const bytes_t file = qvtest::build_qvv_v3(good.first);
  const uint32_t data_end = static_cast<uint32_t>(file.size()) - 12 - 224;

  for (const auto& [what, entry] : std::initializer_list<std::pair<const char*, uint32_t>>{
           {"good entry", third},
           {"beyond the file", 0xFFFFFF00u},
           {"inside the index", data_end + 4},
           {"not a multiple of four", third + 2},
           {"inside a record's data", third + 16},
           {"the first record", 0},
       }) {
    SCOPED_TRACE(what);
    const std::string path = pbtest::put_file("index.qvv", qvtest::build_qvv_v3(make(entry).first));
    auto r = pbtest::open_reader(path);
    ASSERT_TRUE(r);
    auto* v3 = dynamic_cast<utility::playback_manage_v3_t*>(r.get());
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(v3->index(), (std::vector<uint32_t>{0, third}));
    ASSERT_TRUE(r->seek(100));
    playback_frame_info_ f{};
    ASSERT_TRUE(r->next_frame(&f, false));
    EXPECT_EQ(f.time, 3100u);
  }
}

TEST(ReaderRefusals, CodesOfTheFactory) {
  // Records cut short give no whole record to go by.
  bytes_t torn_head = qvtest::build_qvv_v3(pbtest::v3_file({{1, 0}, {0, 40}}));
  torn_head.resize(224 + 10);
  bytes_t torn_data = qvtest::build_qvv_v3(pbtest::v3_file({{1, 0}, {0, 40}}));
  torn_data.resize(224 + 16 + 20);
  qvtest::qvv_v2_layout v4;
  v4.version_text = "qvv v4.0";
  v4.records = {{1, 0, qvtest::qvv_video_data(8, 1), {}}};
  qvtest::qvv_v2_layout nomark = v4;
  nomark.version_text = "qvv3.0";
  bytes_t header_only = qvtest::build_qvv_v2(qvtest::qvv_v2_layout{});
  header_only.resize(224);
  bytes_t short_header = header_only;
  short_header.resize(100);

  struct refusal {
    const char* what;
    bytes_t bytes;
    uint32_t code;
  };
  for (const refusal& c : {
           refusal{"ten bytes", bytes_t(10, 'q'), LOCAL_ERR_SHORT},
           refusal{"the first record head torn", torn_head, LOCAL_ERR_NOT_RECORDING},
           refusal{"the first record's data torn", torn_data, LOCAL_ERR_NOT_RECORDING},
           refusal{"major version 4", qvtest::build_qvv_v2(v4), LOCAL_ERR_NOT_RECORDING},
           refusal{"no version mark", qvtest::build_qvv_v2(nomark), LOCAL_ERR_NOT_RECORDING},
           refusal{"header only", header_only, LOCAL_ERR_NOT_RECORDING},
           refusal{"header cut short", short_header, LOCAL_ERR_NOT_RECORDING},
       }) {
    const std::string path = pbtest::put_file("refused.qvv", c.bytes);
    uint32_t err = 0;
    EXPECT_FALSE(pbtest::open_reader(path, nullptr, &err)) << c.what;
    EXPECT_EQ(err, c.code) << c.what;
  }
  uint32_t err = 0;
  EXPECT_FALSE(pbtest::open_reader(rectest::test_file("missing.qvv"), nullptr, &err));
  EXPECT_EQ(err, static_cast<uint32_t>(LOCAL_ERR_OPEN));
}

TEST(ReaderRefusals, CodesOfTheVersionThreeOpen) {
  playback_file_info_t info{};
  utility::playback_manage_v3_t r;
  EXPECT_EQ(r.open(nullptr, &info), static_cast<uint32_t>(LOCAL_ERR_ARGUMENT));

  // No valid times, no index and no whole record.
  qvtest::qvv_v3_layout unfinished = pbtest::v3_file({{1, 0}, {0, 40}});
  unfinished.start_time = unfinished.end_time = 0;
  bytes_t torn = qvtest::build_qvv_v3(unfinished);
  torn.resize(224 + 16 + 20);
  const std::string path = pbtest::put_file("torn.qvv", torn);
  utility::playback_manage_v3_t r2;
  EXPECT_EQ(r2.open(path.c_str(), &info), static_cast<uint32_t>(LOCAL_ERR_NOT_RECORDING));
  playback_frame_info_ f{};
  EXPECT_FALSE(r2.next_frame(&f, false));
  EXPECT_EQ(r2.first_frame_time(), 0u);
}

}  // namespace
